import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, plain, CHECK_SCRIPTS } from "./load.mjs";

const T = loadPage([...CHECK_SCRIPTS, "technician.js"]).TovaliTechnician;
const P = (text) => plain(T.planToolRequest(text));

// The native allow-list; every id the page proposes must be one of these.
const CATALOGUE = [
  "audio_devices_query", "clear_tovali_cache", "display_modes_query", "driver_update_query", "flush_dns",
  "network_ping", "open_app", "open_display_settings", "open_network_settings", "open_power_settings",
  "open_sound_settings", "open_startup_settings", "open_task_manager", "open_update_settings", "power_plan_query",
  "restart_watcher", "set_brightness", "set_display_resolution", "set_mute", "set_power_plan", "set_refresh_rate",
  "set_theme", "set_volume", "volume_query",
];

const SNAP = {
  topProcesses: [{ name: "chrome", cpu: 40 }, { name: "code" }],
  ramUsedMb: 6656,
  ramTotalMb: 16384,
  diskFreeMb: 51712,
  networkConnectMs: 38,
  displays: ["DP-1 2560x1440 @ 144Hz", "HDMI-1 1920x1080 @ 60Hz"],
  gpuModel: "Radeon RX 6600",
};

test("the knowledge base, modes and fixed lists", () => {
  assert.deepEqual(plain(T.KB.map((k) => k.id)), ["fps", "slow", "wifi", "audio", "update", "storage", "heat", "crash", "display", "battery"]);
  assert.deepEqual(plain(T.MODES), ["conversation", "diagnostic", "guided", "automatic", "autopilot"]);
  assert.deepEqual(plain(T.OPENABLE_APPS), ["notepad", "calculator", "calc", "file explorer", "explorer", "finder", "paint", "settings"]);
  assert.deepEqual(plain(T.SCREEN_STATES), ["off", "consent", "capturing", "preview", "sending"]);
  for (const k of T.KB) {
    assert.equal(k.match.flags, "", k.id);
    for (const a of k.actions) assert.ok(CATALOGUE.includes(a), `${k.id}: ${a}`);
  }
  assert.ok(T.KB[0].steps[0].includes("monitor\u2019s"));
});

test("intent detection", () => {
  const rows = [
    ["", []],
    [null, []],
    ["my game stutters and the fan is loud", ["fps", "heat"]],
    ["My PC is SLOW and freezing", ["slow"]],
    ["change my refresh rate", ["display"]], // "change" is not a hang
    ["the app hangs", ["slow"]],
    ["wifi keeps disconnecting", ["wifi"]],
    ["no sound from my headphones", ["audio"]],
    ["my mic is quiet", ["audio"]],
    ["the windows update is stuck at 40%", ["update"]],
    ["disk full, out of space", ["storage"]],
    ["blue screen after a crash", ["crash", "display"]], // "screen" is a display word too
    ["it keeps crashing", ["crash"]],
    ["monitor flicker and games stutter", ["fps", "display"]],
    ["battery drains overnight", ["battery"]],
  ];
  for (const [text, ids] of rows) assert.deepEqual(plain(T.detectIntents(text)), ids, String(text));
});

test("readings belong to their topic and are never invented", () => {
  const rows = [
    [null, "slow", []],
    [SNAP, "slow", ["Top process: chrome", "RAM: 7 / 16 GB used", "Disk free: 51 GB"]],
    [SNAP, "heat", ["Top process: chrome", "RAM: 7 / 16 GB used"]],
    [SNAP, "storage", ["Disk free: 51 GB"]],
    [SNAP, "update", ["Disk free: 51 GB"]],
    [SNAP, "wifi", ["Tovali server connect: 38 ms"]],
    [SNAP, "display", ["Display: DP-1 2560x1440 @ 144Hz, HDMI-1 1920x1080 @ 60Hz", "GPU: Radeon RX 6600"]],
    [SNAP, "fps", ["Display: DP-1 2560x1440 @ 144Hz, HDMI-1 1920x1080 @ 60Hz", "GPU: Radeon RX 6600"]],
    [SNAP, "audio", []],
    [SNAP, "battery", []],
    [{ diskFreeMb: 0 }, "storage", ["Disk free: 0 GB"]],
    [{ ramTotalMb: 0, ramUsedMb: 10 }, "crash", []],
    [{ ramTotalMb: 2048 }, "crash", ["RAM: 0 / 2 GB used"]],
    [{ ramTotalMb: 1536, ramUsedMb: 512 }, "slow", ["RAM: 1 / 2 GB used"]], // halves round upward
    [{ topProcesses: [], displays: [], gpuModel: "" }, "fps", []],
    [{ networkConnectMs: null }, "wifi", []],
  ];
  for (const [snap, id, want] of rows) assert.deepEqual(plain(T.snapshotEvidence(snap, id)), want, `${id} ${JSON.stringify(snap)}`);
});

test("diagnosis", () => {
  const none = plain(T.diagnose("", null, []));
  assert.equal(none.intent, null);
  assert.equal(none.confidence, "low");
  assert.deepEqual([none.evidence, none.causes, none.checks, none.steps, none.actions], [[], [], [], [], []]);
  assert.equal(
    none.reply,
    "I can help diagnose that. Tell me a bit more: what exactly happens, when did it start, and does it affect one app or the whole computer? Run a diagnostic check and I will use your real system readings \u2014 I will not guess them.",
  );
  assert.equal(none.followUp, "What changed recently \u2014 update, new app, new hardware?");

  const slow = plain(T.diagnose("my laptop is slow", SNAP, []));
  assert.equal(slow.intent, "slow");
  assert.equal(slow.confidence, "medium");
  assert.deepEqual(slow.evidence, ["Top process: chrome", "RAM: 7 / 16 GB used", "Disk free: 51 GB"]);
  assert.equal(
    slow.reply,
    "Slow computer \u2014 here is what most likely causes it, and the fastest checks. On your computer right now: Top process: chrome; RAM: 7 / 16 GB used; Disk free: 51 GB.",
  );
  assert.deepEqual(slow.actions, ["open_startup_settings", "open_task_manager"]);
  assert.equal(slow.followUp, "Slow all the time, or only in one app / after waking from sleep?");

  const audio = plain(T.diagnose("no sound", SNAP, []));
  assert.deepEqual([audio.intent, audio.confidence, audio.evidence], ["audio", "low", []]);

  const two = plain(T.diagnose("monitor flicker and games stutter", null, []));
  assert.equal(two.intent, "fps");
  assert.equal(
    two.reply,
    "Low FPS / game lag \u2014 here is what most likely causes it, and the fastest checks. I also noticed signs of: Display / monitor problems \u2014 we can tackle those next.",
  );

  const history = [
    { role: "user", text: "wifi drops" },
    { role: "assistant", text: "...", intent: "wifi" },
    { role: "user", text: "ok" },
  ];
  assert.equal(T.diagnose("it still happens", null, history).intent, "wifi");
  assert.equal(T.diagnose("it still happens", null, [{ role: "user", text: "x" }]).intent, null);
  assert.equal(T.diagnose("it still happens", null, [...history, { role: "assistant", intent: "gone-topic" }]).intent, "wifi");
  assert.equal(T.diagnose("it still happens", null, [{ intent: "slow" }, { intent: "audio" }]).intent, "audio");
  assert.equal(T.diagnose(undefined).intent, null);
});

test("removing repeated steps", () => {
  const steps = [
    { actionId: "set_volume", param: "30" },
    { actionId: "set_volume", param: "30" },
    { actionId: "set_volume", param: "40" },
  ];
  assert.equal(T.dedupeActions(steps).length, 2);
  assert.deepEqual(plain(T.dedupeActions(["flush_dns", "flush_dns", { actionId: "flush_dns" }, { actionId: "flush_dns", param: "" }])), [
    "flush_dns",
    { actionId: "flush_dns" },
  ]);
  assert.deepEqual(plain(T.dedupeActions(undefined)), []);
});

test("tool planning", () => {
  const rows = [
    ["", null],
    ["set refresh rate to 144hz", { kind: "refresh_rate", hz: 144, ids: ["display_modes_query", "set_refresh_rate"], params: [undefined, "144"] }],
    ["my 144hz monitor", null],
    ["is 144hz a setting I can use?", { kind: "refresh_rate", hz: 144 }],
    ["1440hz max", { kind: "refresh_rate", hz: 440 }],
    ["switch to 2560 x 1440", { kind: "resolution", ids: ["display_modes_query", "set_display_resolution"], params: [undefined, "2560x1440"] }],
    ["set volume to 150", { kind: "set_volume", params: ["100"], labels: ["Set volume to 100%"] }],
    ["turn the volume up to 40%", { kind: "set_volume", params: ["40"] }],
    ["unmute", { kind: "mute", params: ["unmute"], labels: ["Unmute audio"] }],
    ["please mute", { kind: "mute", params: ["mute"] }],
    ["is it muted", { kind: "volume", ids: ["audio_devices_query", "volume_query", "open_sound_settings"] }],
    ["set brightness 70", { kind: "brightness", params: ["70"] }],
    ["use power saver", { kind: "power_plan", params: [undefined, "power_saver"], labels: ["Check current power plan", "Switch to power saver plan"] }],
    ["switch to performance mode", { kind: "power_plan", params: [undefined, "performance"] }],
    ["switch from dark mode to light mode", { kind: "theme", params: ["dark"] }],
    ["enable light theme", { kind: "theme", params: ["light"], labels: ["Switch system to light theme"] }],
    ["open calculator app", { kind: "open_app", param: "calculator", labels: ["Open calculator"] }],
    ["launch the file explorer", { kind: "open_app", param: "file_explorer" }],
    ["open the calculator app please", { kind: "open_app_refused", ids: [] }],
    ["open spotify", { kind: "open_app_refused", ids: [] }],
    ["open display settings", null],
    ["why do I get lag spikes", { kind: "ping", ids: ["network_ping"] }],
    ["my driver is old", { kind: "driver", ids: ["driver_update_query", "open_update_settings"] }],
  ];
  for (const [text, want] of rows) {
    const got = P(text);
    if (want === null) {
      assert.equal(got, null, text);
      continue;
    }
    assert.equal(got.kind, want.kind, text);
    if (want.hz !== undefined) assert.equal(got.requestedHz, want.hz, text);
    if (want.param !== undefined) assert.equal(got.param, want.param, text);
    if (want.ids) assert.deepEqual(got.steps.map((s) => s.actionId), want.ids, text);
    if (want.params) assert.deepEqual(got.steps.map((s) => s.param), want.params, text);
    if (want.labels) assert.deepEqual(got.steps.map((s) => s.label), want.labels, text);
    for (const s of got.steps) assert.ok(CATALOGUE.includes(s.actionId), `${text}: ${s.actionId}`);
  }
  assert.equal(
    P("open spotify").summary,
    'I cannot open arbitrary apps like "spotify" yet \u2014 only allowlisted ones (notepad, calculator, file explorer, paint, settings). That boundary stops malicious instructions from launching programs. Open it from Start/Launchpad and I will help from there.',
  );
  assert.match(P("open the calculator app please").summary, /like "calculator app" yet/);
  assert.equal(P("set refresh rate to 144hz").steps[1].label, "Set refresh rate to 144Hz");
  assert.equal(P("set 1920x1080 resolution").steps[1].label, "Set resolution 1920x1080");
});

test("screen-share states: every state and event", () => {
  const NEXT = {
    "off request": "consent",
    "consent approve": "capturing",
    "consent cancel": "off",
    "capturing captured": "preview",
    "capturing cancel": "off",
    "capturing error": "off",
    "preview send": "sending",
    "preview cancel": "off",
    "sending done": "off",
    "sending error": "off",
    "sending cancel": "off",
  };
  const events = ["request", "approve", "cancel", "captured", "error", "send", "done", "toString", "__proto__"];
  for (const state of T.SCREEN_STATES) {
    for (const event of events) {
      assert.equal(T.screenTransition(state, event), NEXT[`${state} ${event}`] || state, `${state} + ${event}`);
    }
    assert.equal(T.screenCanCapture(state), state === "capturing");
    assert.equal(T.screenCanSend(state), state === "sending");
  }
});

test("plan summaries name the facility of the desktop they run on, Windows wording kept elsewhere", () => {
  const rows = [
    ["set refresh rate to 144hz", "apply through Windows, then", "apply through the X display, then"],
    ["set brightness to 40%", "On Windows laptops I can set brightness directly and verify.",
      "On laptops I can set the backlight directly and verify."],
    ["switch power plan to balanced", "verify which plan Windows reports afterwards.",
      "verify which plan this Linux system reports afterwards."],
    ["how loud is my volume", "on Windows volume read is next-phase native API",
      "I can check audio devices and volume through the sound server; if it does not answer, I will say so instead of guessing."],
    ["open spotify", "Open it from Start/Launchpad and I will help from there.",
      "programs. Open it from your desktop's app menu and I will help from there."],
  ];
  for (const [ask, windows, linux] of rows) {
    const w = T.planToolRequest(ask).summary;
    const l = T.planToolRequest(ask, "linux").summary;
    assert.ok(w.includes(windows), ask + ": " + w);
    assert.equal(T.planToolRequest(ask, "other").summary, w, ask);
    assert.ok(l.includes(linux), ask + ": " + l);
    assert.doesNotMatch(l, /Windows/, ask);
    // The steps are the same on both desktops.
    assert.deepEqual(plain(T.planToolRequest(ask, "linux").steps), plain(T.planToolRequest(ask).steps), ask);
  }
});

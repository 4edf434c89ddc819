// The Technician view's on-device diagnostic logic: the knowledge base, intent
// detection, diagnosis from real snapshot readings, the screen-share steps and
// the planner that turns a plain request into proposed allow-listed steps.
// Everything here is pure and only proposes: whether a step runs is decided
// by the view's mode and approval checks and by the native gate.
(function (root) {
  "use strict";

  const KB = [
    {
      id: "fps",
      title: "Low FPS / game lag",
      match: /(fps|frame|stutter|laggy game|game.*(lag|slow|choppy)|choppy)/,
      causes: [
        "Monitor refresh-rate cap (game/display set to 60Hz)",
        "Game using integrated GPU instead of discrete GPU",
        "CPU bottleneck or single-channel RAM",
        "Thermal throttling",
        "Frame generation on a weak base frame rate",
        "Background apps eating CPU",
      ],
      checks: [
        "Confirm display Hz in display settings matches your monitor",
        "Check GPU use vs per-core CPU use while playing",
        "Note 1% lows, not just average FPS",
        "Laptop: plugged in, performance power mode",
      ],
      steps: [
        "Set display refresh rate to your monitor\u2019s maximum",
        "Set the game to High performance graphics preference",
        "Close heavy background apps",
        "Lower shadows/reflections first; keep resolution",
        "Cap FPS slightly below refresh rate for steadier frame time",
      ],
      actions: ["display_modes_query", "open_display_settings", "open_task_manager", "power_plan_query"],
      follow: "Which game, and is it low FPS all the time or sudden drops/stutter?",
    },
    {
      id: "slow",
      title: "Slow computer",
      // "hang" as a word start, so "change" does not read as a slow computer.
      match: /(slow|sluggish|freez|\bhang|not responding|beachball|spinning)/,
      causes: [
        "Startup/background apps consuming CPU or RAM",
        "Nearly full storage",
        "Memory pressure / swapping",
        "Thermal throttling",
        "Failing drive or pending update",
      ],
      checks: [
        "Top processes by CPU/memory (Tovali snapshot)",
        "Free disk space",
        "RAM used vs total",
        "Uptime \u2014 a restart clears stuck processes",
      ],
      steps: [
        "Restart once if uptime is many days",
        "Disable unneeded startup apps",
        "Free disk space to at least 10-15%",
        "Check for OS updates",
      ],
      actions: ["open_startup_settings", "open_task_manager"],
      follow: "Slow all the time, or only in one app / after waking from sleep?",
    },
    {
      id: "wifi",
      title: "Wi-Fi / internet problems",
      match: /(wi-?fi|internet|network|disconnect|no connection|ping|latency|packet)/,
      causes: [
        "Router/modem issue or weak signal",
        "DNS cache stale",
        "Driver or power-saving turning adapter off",
        "ISP outage",
        "VPN interference",
      ],
      checks: [
        "Other devices online?",
        "Tovali server connect time in snapshot",
        "Wired vs Wi-Fi difference",
        "Restart router once, wait 2 minutes",
      ],
      steps: [
        "Toggle Wi-Fi off/on",
        "Forget and rejoin the network",
        "Flush DNS (Tovali can do this with approval)",
        "Update network driver from manufacturer",
      ],
      actions: ["network_ping", "open_network_settings", "flush_dns"],
      follow: "Is it no connection at all, drops, or just slow/high ping in games?",
    },
    {
      id: "audio",
      title: "Audio problems",
      match: /(audio|sound|speaker|headphone|microphone|mic\b|no sound)/,
      causes: [
        "Wrong output/input device selected",
        "App-level mute or permission",
        "Driver conflict after update",
        "Bluetooth device connected elsewhere",
      ],
      checks: [
        "Selected output device matches where sound should go",
        "Test another app",
        "Check mic privacy permission",
      ],
      steps: [
        "Reselect the correct output device",
        "Unplug/replug or reconnect Bluetooth",
        "Restart the audio service/app",
      ],
      actions: ["audio_devices_query", "volume_query", "open_sound_settings"],
      follow: "No sound at all, or only in one app / only the microphone?",
    },
    {
      id: "update",
      title: "Update problems",
      match: /(update|upgrade|install.*fail|stuck.*%|windows update|macos update)/,
      causes: ["Low disk space", "Interrupted download", "Driver conflict", "Update service stuck"],
      checks: ["Free disk space (snapshot)", "Exact error code if shown", "Plugged into power"],
      steps: [
        "Free at least 20 GB before major updates",
        "Restart, then retry once",
        "Note the error code before searching it",
      ],
      actions: ["driver_update_query", "open_update_settings"],
      follow: "What exact error code or message does it show, if any?",
    },
    {
      id: "storage",
      title: "Storage full",
      match: /(storage|disk full|no space|out of space|drive full)/,
      causes: [
        "Downloads/installers accumulating",
        "System data / update caches",
        "Large videos, games, backups",
        "Quarantine or temp files",
      ],
      checks: [
        "Free space in snapshot",
        "Largest folders in Downloads/Documents",
        "Empty recycle bin/trash",
      ],
      steps: [
        "Delete old installers in Downloads",
        "Uninstall unused large apps/games",
        "Move archives to external/cloud storage",
      ],
      actions: ["clear_tovali_cache"],
      follow: "Do you know what is taking the space, or should we hunt the biggest folders?",
    },
    {
      id: "heat",
      title: "Overheating / fans loud",
      match: /(hot|overheat|fan|thermal|throttl|temperature)/,
      causes: [
        "Dust-blocked vents",
        "Thermal paste aged (older machines)",
        "Background process pinning CPU",
        "Laptop on soft surface / blocked intake",
      ],
      checks: [
        "Top CPU process in snapshot",
        "Fans loud at idle or only under load?",
        "Vents clear, hard flat surface",
      ],
      steps: [
        "Raise the laptop rear / clear vents",
        "Close the runaway process",
        "Performance drops after minutes = likely throttling",
      ],
      actions: ["open_task_manager", "power_plan_query"],
      follow: "Loud/hot at idle too, or only while gaming/working hard?",
    },
    {
      id: "crash",
      title: "Crashes / blue screen",
      match: /(crash|blue screen|bsod|restart.*itself|kernel panic|shut.*down)/,
      causes: [
        "Driver conflict (GPU most common)",
        "RAM instability / XMP-EXPO",
        "Overheating",
        "Corrupt system files",
        "Failing storage",
      ],
      checks: [
        "Exact stop code / error name",
        "Started after an update or new hardware?",
        "One app or whole system?",
      ],
      steps: [
        "Note the stop code exactly",
        "Roll back the most recent driver if it started then",
        "Run built-in memory diagnostic",
      ],
      actions: ["open_task_manager"],
      follow: "What is the exact error/stop code, and when did it start?",
    },
    {
      id: "display",
      title: "Display / monitor problems",
      match: /(monitor|display|screen|resolution|refresh|second screen|dual|blurry|flicker)/,
      causes: [
        "Refresh rate left at 60Hz default",
        "Cable/port bandwidth limit",
        "Wrong scaling percentage",
        "Dock/hub mirroring instead of extending",
      ],
      checks: [
        "Display list + resolution in snapshot",
        "Extend vs duplicate mode",
        "Cable rated for your resolution/Hz",
      ],
      steps: [
        "Set refresh rate to monitor maximum",
        "Use DisplayPort or HDMI 2.1 for high Hz",
        "Set scaling to recommended, sign out/in",
      ],
      actions: ["display_modes_query", "open_display_settings"],
      follow: "One monitor or two, and is it blurry, flickering, or not detected?",
    },
    {
      id: "battery",
      title: "Battery drain",
      match: /(battery|drain|charging|power)/,
      causes: [
        "Background apps / high brightness",
        "Battery health worn",
        "Power mode set to performance",
        "Peripherals drawing power",
      ],
      checks: [
        "Battery health/cycle count in OS settings",
        "Top energy apps",
        "Power plan (Tovali can query it)",
      ],
      steps: [
        "Lower brightness, use balanced power mode",
        "Close background hogs",
        "Check battery health before blaming software",
      ],
      actions: ["open_power_settings", "power_plan_query"],
      follow: "Draining fast while using it, or losing charge while asleep/closed?",
    },
  ];

  const MODES = ["conversation", "diagnostic", "guided", "automatic", "autopilot"];

  const OPENABLE = [
    ["notepad", "notepad"],
    ["calculator", "calculator"],
    ["calc", "calculator"],
    ["file explorer", "file_explorer"],
    ["explorer", "file_explorer"],
    ["finder", "file_explorer"],
    ["paint", "paint"],
    ["settings", "settings"],
  ];
  const OPENABLE_APPS = OPENABLE.map(([name]) => name);

  const SCREEN_STATES = ["off", "consent", "capturing", "preview", "sending"];
  // Approval is the only way into "capturing" and "send" the only way into
  // "sending"; any other pair leaves the state as it is.
  const SCREEN_NEXT = {
    off: { request: "consent" },
    consent: { approve: "capturing", cancel: "off" },
    capturing: { captured: "preview", cancel: "off", error: "off" },
    preview: { send: "sending", cancel: "off" },
    sending: { done: "off", error: "off", cancel: "off" },
  };

  const NO_TOPIC_REPLY =
    "I can help diagnose that. Tell me a bit more: what exactly happens, when did it start, and does it affect one app or the whole computer? " +
    "Run a diagnostic check and I will use your real system readings \u2014 I will not guess them.";
  const NO_TOPIC_FOLLOW = "What changed recently \u2014 update, new app, new hardware?";

  const text = (t) => (t === undefined || t === null ? "" : String(t));
  const has = (o, k) => o && o[k] !== undefined && o[k] !== null;
  const topic = (id) => KB.find((t) => t.id === id) || null;
  const any = (s, words) => words.some((w) => s.includes(w));

  function detectIntents(t) {
    const s = text(t).toLowerCase();
    return KB.filter((k) => k.match.test(s)).map((k) => k.id);
  }

  function snapshotEvidence(snap, id) {
    if (!snap) return [];
    const out = [];
    if (id === "slow" || id === "heat" || id === "crash") {
      if (Array.isArray(snap.topProcesses) && snap.topProcesses.length > 0) {
        const first = snap.topProcesses[0];
        out.push("Top process: " + (first && typeof first === "object" ? text(first.name) : text(first)));
      }
      if (has(snap, "ramTotalMb") && Number(snap.ramTotalMb) !== 0) {
        const used = Math.round((has(snap, "ramUsedMb") ? Number(snap.ramUsedMb) : 0) / 1024);
        const total = Math.round(Number(snap.ramTotalMb) / 1024);
        out.push("RAM: " + used + " / " + total + " GB used");
      }
    }
    if ((id === "storage" || id === "update" || id === "slow") && has(snap, "diskFreeMb")) {
      out.push("Disk free: " + Math.round(Number(snap.diskFreeMb) / 1024) + " GB");
    }
    if (id === "wifi" && has(snap, "networkConnectMs")) {
      out.push("Tovali server connect: " + snap.networkConnectMs + " ms");
    }
    if (id === "display" || id === "fps") {
      if (Array.isArray(snap.displays) && snap.displays.length > 0) out.push("Display: " + snap.displays.map(text).join(", "));
      if (has(snap, "gpuModel") && text(snap.gpuModel) !== "") out.push("GPU: " + snap.gpuModel);
    }
    return out;
  }

  function dedupeActions(list) {
    const seen = new Set();
    const out = [];
    for (const entry of Array.isArray(list) ? list : []) {
      const key =
        entry && typeof entry === "object" ? text(entry.actionId) + ":" + text(entry.param) : text(entry);
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(entry);
    }
    return out;
  }

  function diagnose(t, snap, history) {
    let ids = detectIntents(t);
    if (ids.length === 0 && Array.isArray(history)) {
      // Newest entry last: a follow-up continues the last diagnosed topic. An
      // intent from older memory that names no topic is skipped.
      for (let i = history.length - 1; i >= 0; i--) {
        const intent = history[i] && history[i].intent;
        if (intent && topic(intent)) {
          ids = [intent];
          break;
        }
      }
    }
    if (ids.length === 0) {
      return {
        intent: null,
        confidence: "low",
        evidence: [],
        reply: NO_TOPIC_REPLY,
        causes: [],
        checks: [],
        steps: [],
        actions: [],
        followUp: NO_TOPIC_FOLLOW,
      };
    }
    const main = topic(ids[0]);
    const evidence = snapshotEvidence(snap || null, main.id);
    let reply = main.title + " \u2014 here is what most likely causes it, and the fastest checks.";
    if (ids.length > 1) {
      reply += " I also noticed signs of: " + ids.slice(1).map((id) => topic(id).title).join(", ") + " \u2014 we can tackle those next.";
    }
    if (evidence.length > 0) reply += " On your computer right now: " + evidence.join("; ") + ".";
    return {
      intent: main.id,
      confidence: evidence.length > 0 ? "medium" : "low",
      evidence,
      reply,
      causes: main.causes.slice(),
      checks: main.checks.slice(),
      steps: main.steps.slice(),
      actions: main.actions.slice(),
      followUp: main.follow,
    };
  }

  const OPEN_REFUSED_TAIL =
    " yet \u2014 only allowlisted ones (notepad, calculator, file explorer, paint, settings). That boundary stops malicious instructions from launching programs. ";
  const OPEN_IT_YOURSELF = "Open it from Start/Launchpad and I will help from there.";
  const OPEN_IT_YOURSELF_LINUX = "Open it from your desktop's app menu and I will help from there.";

  const CHANGE_WORDS = ["set", "change", "turn", "make"];

  // A level the request names after `word` ("volume to 40"), capped at 100.
  function levelAfter(s, word) {
    const m = s.match(new RegExp(word + "\\D{0,12}(\\d{1,3})\\s*%?"));
    return m && any(s, CHANGE_WORDS) ? String(Math.min(100, Number(m[1]))) : null;
  }

  // What the user asked the computer to do, tried in order: the first
  // planner that recognises the request plans it.
  const PLANNERS = [
    function refreshRate(s, linux) {
      const m = s.match(/(\d{2,3})\s*(hz|hertz)/);
      if (!m || !any(s, ["change", "set", "switch", "make", "put", "max", "highest"])) return null;
      return {
        kind: "refresh_rate",
        requestedHz: Number(m[1]),
        summary:
          "I can change it directly: I read what your display reports, refuse any rate it did not report, record your current rate, apply through " +
          (linux ? "the X display" : "Windows") + ", then read it back to verify. You approve before anything changes.",
        steps: [
          { actionId: "display_modes_query", label: "Check supported refresh rates" },
          { actionId: "set_refresh_rate", param: m[1], label: "Set refresh rate to " + m[1] + "Hz" },
        ],
      };
    },

    function resolution(s) {
      const m = s.match(/(\d{3,4})\s*x\s*(\d{3,4})/);
      if (!m || !any(s, ["resolution", "change", "set", "switch"])) return null;
      const wh = m[1] + "x" + m[2];
      return {
        kind: "resolution",
        summary:
          "I can change resolution directly if your display reports that exact mode at your current refresh rate. Verified by readback, original recorded.",
        steps: [
          { actionId: "display_modes_query", label: "Check display modes" },
          { actionId: "set_display_resolution", param: wh, label: "Set resolution " + wh },
        ],
      };
    },

    function setVolume(s) {
      const level = levelAfter(s, "volume");
      if (level === null) return null;
      return {
        kind: "set_volume",
        summary: "I can set the volume directly and verify it by reading it back.",
        steps: [{ actionId: "set_volume", param: level, label: "Set volume to " + level + "%" }],
      };
    },

    function mute(s) {
      const unmute = /\bunmute\b/.test(s);
      if (!unmute && !/\bmute\b/.test(s)) return null;
      return {
        kind: "mute",
        summary: unmute ? "I can unmute directly and verify." : "I can mute directly and verify.",
        steps: [unmute
          ? { actionId: "set_mute", param: "unmute", label: "Unmute audio" }
          : { actionId: "set_mute", param: "mute", label: "Mute audio" }],
      };
    },

    function brightness(s, linux) {
      const level = levelAfter(s, "brightness");
      if (level === null) return null;
      return {
        kind: "brightness",
        summary:
          (linux ? "On laptops I can set the backlight directly and verify." : "On Windows laptops I can set brightness directly and verify.") +
          " Desktop monitors usually need their own buttons \u2014 I will say so if yours does not expose control.",
        steps: [{ actionId: "set_brightness", param: level, label: "Set brightness to " + level + "%" }],
      };
    },

    function powerPlan(s, linux) {
      if (!any(s, ["power plan", "power mode", "performance mode", "balanced", "power saver"]) ||
        !any(s, ["set", "change", "switch", "turn", "make", "use"])) return null;
      const plan = s.includes("saver") ? "power_saver" : s.includes("performance") ? "performance" : "balanced";
      return {
        kind: "power_plan",
        summary: "I can switch the power plan directly and verify which plan " + (linux ? "this Linux system" : "Windows") + " reports afterwards.",
        steps: [
          { actionId: "power_plan_query", label: "Check current power plan" },
          { actionId: "set_power_plan", param: plan, label: "Switch to " + plan.replace("_", " ") + " plan" },
        ],
      };
    },

    function theme(s) {
      if (!any(s, ["dark mode", "light mode", "dark theme", "light theme"]) ||
        !any(s, ["set", "change", "switch", "turn", "make", "enable"])) return null;
      const name = s.includes("dark") ? "dark" : "light";
      return {
        kind: "theme",
        summary: "I can switch the system theme directly and verify. (Tovali\u2019s own appearance is in Settings.)",
        steps: [{ actionId: "set_theme", param: name, label: "Switch system to " + name + " theme" }],
      };
    },

    // Only allowlisted apps open; a request for another app is refused,
    // except names that a later planner or the settings shortcuts handle.
    function openApp(s, linux) {
      const m = s.match(/\b(open|launch|start)\s+(?:the\s+)?([a-z][a-z ]{1,24})/);
      if (!m) return null;
      const name = m[2].trim().replace(/\s+(please|app|for me)$/, "");
      const hit = OPENABLE.find(([n]) => n === name);
      if (hit) {
        return {
          kind: "open_app",
          param: hit[1],
          summary: "I can open " + name + " directly (allowlisted).",
          steps: [{ actionId: "open_app", param: hit[1], label: "Open " + name }],
        };
      }
      if (/(settings|task manager|display|network|sound|update)/.test(name)) return null;
      return {
        kind: "open_app_refused",
        summary: 'I cannot open arbitrary apps like "' + name + '"' + OPEN_REFUSED_TAIL +
          (linux ? OPEN_IT_YOURSELF_LINUX : OPEN_IT_YOURSELF),
        steps: [],
      };
    },

    function ping(s) {
      if (!/(ping|packet loss|rubber.?band|lag spike)/.test(s)) return null;
      return {
        kind: "ping",
        summary: "I can run a real 4-packet ping test and report average latency + packet loss.",
        steps: [{ actionId: "network_ping", label: "Test ping + packet loss" }],
      };
    },

    function volume(s, linux) {
      if (!any(s, ["volume", "how loud", "muted"])) return null;
      return {
        kind: "volume",
        summary: linux
          ? "I can check audio devices and volume through the sound server; if it does not answer, I will say so instead of guessing."
          : "I can check audio devices and volume where the OS exposes it; on Windows volume read is next-phase native API, so I will say so instead of guessing.",
        steps: [
          { actionId: "audio_devices_query", label: "List audio devices" },
          { actionId: "volume_query", label: "Check volume" },
          { actionId: "open_sound_settings", label: "Open sound settings" },
        ],
      };
    },

    function driver(s) {
      if (!any(s, ["driver", "windows update", "software update"])) return null;
      return {
        kind: "driver",
        summary: "I can read your graphics driver version/date and recent updates.",
        steps: [
          { actionId: "driver_update_query", label: "Check driver + updates" },
          { actionId: "open_update_settings", label: "Open update settings" },
        ],
      };
    },
  ];

  // `platform` "linux" words the summaries for the Linux desktop, which
  // reaches these settings through the X display, the backlight, the sound
  // server and its power profiles; anything else keeps the Windows wording.
  function planToolRequest(t, platform) {
    const s = text(t).toLowerCase();
    const linux = platform === "linux";
    for (const plan of PLANNERS) {
      const p = plan(s, linux);
      if (p) return p;
    }
    return null;
  }

  function screenTransition(state, event) {
    const row = SCREEN_NEXT[state];
    return row && Object.prototype.hasOwnProperty.call(row, event) ? row[event] : state;
  }

  const TovaliTechnician = Object.freeze({
    KB,
    MODES,
    detectIntents,
    diagnose,
    snapshotEvidence,
    planToolRequest,
    dedupeActions,
    OPENABLE_APPS,
    SCREEN_STATES,
    screenTransition,
    screenCanCapture: (state) => state === "capturing",
    screenCanSend: (state) => state === "sending",
  });

  Object.defineProperty(root, "TovaliTechnician", {
    value: TovaliTechnician, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module !== "undefined" && module && module.exports) module.exports = TovaliTechnician;
})(typeof window !== "undefined" ? window : globalThis);

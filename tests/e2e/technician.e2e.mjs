// The Technician view and its Device panel against `tovali-dev serve`. The
// technician's native replies are played through Playwright routing of
// "/__ipc" so each case is exact; every other call reaches the real native
// side.
import test from "node:test";
import assert from "node:assert/strict";
import { withServer, withPage, saveShot, shownScreen, eventually, routeCommands } from "./harness.mjs";

// The technician replies routed (harness `routeCommands`).
async function routeTechnician(page, replies) {
  const routed = await routeCommands(page, replies);
  // The page reads its technician state at load: load it again with the
  // routes in place, and wait for the device profile (which every question
  // carries) to be in: the panel leaves its first text either way.
  await page.reload();
  // The technician script loads when its view is about to open.
  await page.waitForFunction(() => window.TovaliApp && typeof window.TovaliApp.loadViews === "function");
  await page.evaluate(() => window.TovaliApp.loadViews());
  await page.waitForFunction(() => !/^Tovali can adapt/.test(document.querySelector("#techDevice").textContent));
  return routed;
}

const SNAPSHOT = {
  collectedAtSecs: 1797600000, os: "linux", osVersion: "Debian GNU/Linux 12", cpuModel: "AMD EPYC", cpuCores: 16,
  ramTotalMb: 16384, ramUsedMb: 6656, diskTotalMb: 256000, diskFreeMb: 51712, uptimeSecs: 7384, gpuModel: null,
  displays: ["1920x1080"], topProcesses: [{ name: "chrome", cpu: 812.5, memoryMb: 420 }], networkConnectMs: 12,
  protectionOn: true, unavailable: ["GPU model could not be read"], cancelled: false,
};

function logEntry(over = {}) {
  return {
    id: 1, timestampSecs: 1797600000, actionId: "set_volume", mode: "automatic", plan: "p", baseline: "volume 50",
    outcome: "Volume set to 30%. Verified by reading it back.", verification: "read back 30", rollback: "Set volume to 50%",
    success: true, ...over,
  };
}

const PROFILE = {
  osVersion: "Debian GNU/Linux 12", os: "linux", cpuModel: "AMD EPYC", ramTotalMb: 16384, diskFreeMb: 51712,
  gpuModel: "", displays: [{ name: "<b>DP-1</b>", width: 2560, height: 1440, refreshHz: 144, supportedRefreshHz: [60, 144] }],
  powerPlan: "balanced", detectedApps: ["calculator"], adaptations: ["Your display supports 144Hz."], privacyNote: "Stored only here.",
};

// The account status of a signed-in user, for the screen-share cases.
const SIGNED_IN = {
  signedIn: true, email: "ann@example.com", displayName: null, avatarUrl: null, plan: "free", deviceRegistered: true,
  queuedEvents: 0, lastSyncError: null,
};
const AI = { AI_BACKEND_BASE_URL: "http://127.0.0.1:9/api" };
const AI_AND_ACCOUNT = {
  ...AI, ACCOUNT_BASE_URL: "http://127.0.0.1:9", ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu",
};
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Every bridge command the page sends, routed or not, by name.
function sentCommands(page) {
  const sent = [];
  page.on("request", (rq) => {
    if (rq.url().endsWith("/__ipc")) sent.push(rq.postDataJSON().cmd);
  });
  return sent;
}

const tech = (page) => page.click('[data-view="technician"]');
const lastMsg = (page) => page.locator("#techChat .tech-msg").last().innerText();
const msgs = (page) => page.locator("#techChat .tech-msg").allInnerTexts();
const ask = async (page, text) => {
  await page.fill("#techInput", text);
  await page.press("#techInput", "Enter");
};

test("modes change the line under the chips and only the pressed chip is active", async () => {
  await withServer(async (server) => {
    const errors = await withPage(server, async (page) => {
      await routeTechnician(page, { get_technician_log: [], get_device_profile: PROFILE });
      await tech(page);
      const rows = [
        ["conversation", "Conversation: answers only. Nothing runs or changes."],
        ["guided", "Guided: steps for you to follow. You make the changes."],
        ["automatic", "Automatic: safe actions only, each with your approval."],
        ["autopilot", "Autopilot: still asks approval for every change."],
        ["diagnostic", "Diagnostic: read-only checks. Nothing is changed."],
      ];
      for (const [mode, line] of rows) {
        await page.click(`.mode-chip[data-mode="${mode}"]`);
        assert.equal(await page.innerText("#techModeLine"), line);
        assert.deepEqual(await page.locator(".mode-chip.active").evaluateAll((els) => els.map((e) => e.dataset.mode)), [mode]);
      }
    });
    assert.deepEqual(errors, []);
  });
});

test("signed out: the snapshot is taken first, then the on-device diagnosis under the sign-in note", async () => {
  // The two questions asked at once below are answered only once both are
  // in, so a slow machine cannot put its reply between them.
  let bothAsked;
  const bothIn = new Promise((resolve) => (bothAsked = resolve));
  const technicianAsk = (args, calls) => {
    const n = calls.filter((c) => c.cmd === "technician_ask").length;
    if (n === 3) bothAsked();
    return { fail: "AI_NOT_SIGNED_IN", delay: 400, until: n >= 2 ? bothIn : undefined };
  };
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE,
        technician_ask: technicianAsk, get_system_snapshot: SNAPSHOT,
      });
      await tech(page);
      await ask(page, "   ");
      assert.equal(await page.innerText("#techMsg"), "Describe the problem first.");
      assert.equal(r.named("technician_ask").length, 0);

      await ask(page, "my computer is slow");
      await page.waitForFunction(() => document.querySelectorAll("#techChat .tech-msg").length >= 2);
      const ordered = r.calls.map((c) => c.cmd).filter((c) => c === "technician_ask" || c === "get_system_snapshot");
      assert.deepEqual(ordered, ["technician_ask", "get_system_snapshot"]);
      const askArgs = r.named("technician_ask")[0].args;
      assert.equal(askArgs.question, "my computer is slow");
      assert.deepEqual(JSON.parse(askArgs.historyJson), []);
      assert.match(askArgs.deviceSummary, /^OS: Debian GNU\/Linux 12 \| CPU: AMD EPYC \| RAM: 16 GB \| Disk free: 51 GB \| GPU: unknown \| Displays: 2560x1440@144Hz \(supported: 60\/144Hz\) \| Power: balanced \| Adaptations: Your display supports 144Hz\.$/);
      const reply = await lastMsg(page);
      assert.match(reply, /^Sign in for the full AI technician — on-device diagnosis for now:/);
      assert.match(reply, /On your computer right now: Top process: chrome; RAM: 7 \/ 16 GB used; Disk free: 51 GB\./);
      assert.match(reply, /Possible causes \(hypotheses, not confirmed\)/);
      assert.doesNotMatch(reply, /Guided steps/);
      assert.match(reply, /Question: Slow all the time/);
      assert.equal(await page.innerText("#techMsg"), "Diagnostic complete — tap System to see readings.");
      // The System panel shows the readings, "Unavailable" where one is missing.
      await page.click("#techSystemBtn");
      const grid = await page.innerText("#techSnapshot");
      for (const want of ["16 GB used", "51 GB of 250 GB", "AMD EPYC (16 threads)", "2h 3m", "12 ms (TCP, not ping)",
        "chrome · CPU 812.5 · 420 MB", "Unavailable", "GPU model could not be read"]) assert.ok(grid.includes(want), want);
      // Two more questions at once reuse the snapshot; their identical
      // replies arrive back to back and show once.
      const before = (await msgs(page)).length;
      const memory = () => page.evaluate(() => JSON.parse(localStorage.getItem("tovali-tech-memory")).length);
      const remembered = await memory();
      await ask(page, "my computer is slow");
      await ask(page, "my computer is slow");
      // Both replies are in once memory holds both questions and both
      // answers; each is stored in the same step that shows it.
      await eventually(async () => (await memory()) === remembered + 4, "both replies");
      assert.equal((await msgs(page)).length, before + 3);
      assert.equal(r.named("get_system_snapshot").length, 1);
      assert.equal(JSON.parse(r.named("technician_ask")[1].args.historyJson).length, 2);
    });
  });
});

test("AI answers: buttons from tool calls, collapsed repeats, a bad toolCalls falls back", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      let n = 0;
      await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT,
        technician_ask: () => (++n === 1
          ? { answer: "Try this <b>now</b>\nthen tell me.", toolCalls: [{ actionId: "set_volume", param: "30" }, { actionId: "set_volume", param: 30 }, { actionId: "made_up" }] }
          : { answer: "Here.", toolCalls: "set_volume" }),
      });
      await tech(page);
      await page.click('.mode-chip[data-mode="automatic"]');
      await ask(page, "help with sound");
      await page.waitForSelector("#techChat .tech-actions");
      const html = await page.locator("#techChat .tech-msg.ai").first().innerHTML();
      assert.ok(html.startsWith("Try this &lt;b&gt;now&lt;/b&gt;<br>then tell me."), html);
      assert.deepEqual(await page.locator("#techChat .tech-actions button").allInnerTexts(), ["Set volume (30)", "made_up"]);

      await ask(page, "help again");
      await page.waitForFunction(() => /AI technician unavailable/.test(document.querySelector("#techChat").innerText));
      const texts = await msgs(page);
      assert.equal(texts[texts.length - 2], "Here.");
      assert.match(texts[texts.length - 1], /^AI technician unavailable — on-device diagnosis:/);
    });
  });
});

test("actions: conversation and diagnostic refuse a change, automatic asks, a double press runs once", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      const r = await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT,
        technician_ask: { answer: "Volume can be set.", toolCalls: [{ actionId: "set_volume", param: "30" }, { actionId: "network_ping" }] },
        run_technician_action: (args) => (args.actionId === "network_ping" ? { fail: "Action 'network_ping' is not on Tovali's allowlist and was refused." } : logEntry()),
      });
      await page.route("**/__ipc", async (route) => {
        const body = route.request().postDataJSON();
        if (body.cmd === "run_technician_action" && body.args.actionId === "set_volume") await gate;
        return route.fallback();
      });
      const dialogs = [];
      let accept = false;
      page.on("dialog", (d) => {
        dialogs.push(d.message());
        return accept ? d.accept() : d.dismiss();
      });
      await tech(page);
      await ask(page, "volume please");
      await page.waitForSelector("#techChat .tech-actions");
      const volume = page.locator("#techChat .tech-actions button", { hasText: "Set volume (30)" });

      await page.click('.mode-chip[data-mode="conversation"]');
      await volume.click();
      assert.equal(await lastMsg(page), "Conversation mode runs nothing. Switch to Diagnostic, Guided, or Automatic Repair.");
      await page.click('.mode-chip[data-mode="diagnostic"]');
      await volume.click();
      assert.equal(await lastMsg(page), "“Set volume” changes your computer, so it needs Automatic Repair mode plus your approval. Switch mode above, then tap it again.");
      await page.click('.mode-chip[data-mode="automatic"]');
      await volume.click();
      assert.equal(await lastMsg(page), "Cancelled — nothing was changed.");
      assert.equal(dialogs[0], "Allow Tovali to run: Set volume (30)?\n\nYour current setting is recorded first, the result is verified by reading it back, and the repair log keeps the original so Tovali can undo it.");
      assert.equal(r.named("run_technician_action").length, 0);

      accept = true;
      await volume.click();
      await volume.click({ force: true }); // disabled while it runs: ignored
      await page.evaluate(() => document.querySelector("#techChat .tech-actions button").click());
      assert.ok(await page.isVisible("#techStopBtn"));
      release();
      await page.waitForFunction(() => /Volume set to 30%/.test(document.querySelector("#techChat").innerText));
      const runs = r.named("run_technician_action");
      assert.equal(runs.length, 1);
      assert.deepEqual(runs[0].args, { actionId: "set_volume", mode: "automatic", approved: true, plan: "Volume can be set.", param: "30" });
      await page.waitForFunction(() => !document.querySelector("#techStopBtn").offsetParent);
      const memory = await page.evaluate(() => JSON.parse(localStorage.getItem("tovali-tech-memory")));
      assert.equal(memory[memory.length - 1].text, "Tool set_volume (30) result: Volume set to 30%. Verified by reading it back.");

      // A read-only id the native gate refuses: its sentence shows as it is.
      await page.click("#techChat .tech-actions button >> text=Test ping + packet loss");
      await page.waitForFunction(() => /not on Tovali's allowlist/.test(document.querySelector("#techChat").innerText));
      assert.equal(r.named("run_technician_action")[1].args.approved, false);
    });
  });
});

test("memory keeps the newest 30 and the AI receives at most the 12 before the question", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeTechnician(page, { get_technician_log: [], get_device_profile: null, technician_ask: { answer: "ok" } });
      await tech(page);
      await ask(page, "hello");
      await page.waitForFunction(() => /ok/.test(document.querySelector("#techChat").innerText));
      const memory = await page.evaluate(() => JSON.parse(localStorage.getItem("tovali-tech-memory")));
      assert.equal(memory.length, 30);
      assert.equal(memory[29].text, "ok");
      assert.equal(memory[28].text, "hello");
      const history = JSON.parse(r.named("technician_ask")[0].args.historyJson);
      assert.equal(history.length, 12);
      assert.deepEqual(history[11], { role: "assistant", text: "old 39" });
      assert.ok(!("intent" in history[0]));
      // No profile: the panel opened by itself with its empty text.
      assert.ok(await page.isVisible("#techDevicePanel"));
      assert.match(await page.innerText("#techDevice"), /^No device profile yet\./);
    }, {
      before: (context) => context.addInitScript(() => {
        if (localStorage.getItem("tovali-tech-memory")) return;
        const rows = [];
        for (let i = 0; i < 40; i++) rows.push({ role: i % 2 ? "tovali" : "user", text: "old " + i, intent: i % 2 ? "slow" : undefined });
        localStorage.setItem("tovali-tech-memory", JSON.stringify(rows));
      }),
    });
  });
});

test("screen share: consent first, preview, send; a capture after cancel is dropped", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const png = PNG;
      let captures = 0;
      const r = await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, cancel_technician: null, get_account_status: SIGNED_IN,
        capture_screen: () => (++captures === 1 ? { hold: true } : { imageDataUrl: png, note: "Captured 1 display.", bytes: 68 }),
        screen_ask: { fail: "AI_UNAVAILABLE_429" },
      });
      await tech(page);
      await page.click("#techScreenBtn");
      await page.waitForSelector("#techScreenModal:not(.hidden)");
      assert.equal(r.named("capture_screen").length, 0);
      await page.click("#techScreenSend", { force: true, trial: false }).catch(() => {});
      assert.equal(r.named("screen_ask").length, 0);

      await page.click("#techScreenCapture");
      await page.click("#techScreenCapture", { force: true }).catch(() => {});
      assert.equal(await page.innerText("#techScreenCapture"), "Capturing…");
      await page.click("#techScreenCancel");
      assert.equal(await page.innerText("#techMsg"), "Cancelled — nothing was captured.");
      await r.sawAll("cancel_technician", 1);
      assert.ok(r.named("cancel_technician").length >= 1);
      await r.release("capture_screen", { imageDataUrl: png, note: "late", bytes: 68 });
      // The late capture is over once its button is given back.
      await page.waitForFunction(() => document.querySelector("#techScreenCapture").textContent === "Capture screen");
      assert.ok(!(await page.isVisible("#techScreenModal")));
      assert.equal(r.named("capture_screen").length, 1);
      assert.equal(await page.getAttribute("#techScreenPreview", "src"), null);

      await page.click("#techScreenBtn");
      await page.waitForSelector("#techScreenModal:not(.hidden)");
      await page.click("#techScreenCapture");
      await page.waitForSelector("#techScreenSend:not(.hidden)");
      assert.equal(await page.innerText("#techScreenNote"), "Captured 1 display. Check it, then Send or Cancel. Nothing has been sent yet.");
      await saveShot(page, "technician-screen-preview.png");
      await page.click("#techScreenSend");
      await page.waitForFunction(() => /Screenshot deleted from this device/.test(document.querySelector("#techMsg").innerText));
      const sent = r.named("screen_ask")[0].args;
      assert.deepEqual(sent, { question: "What is this on my screen and what should I do next?", imageDataUrl: png, consent: true });
      assert.equal(await lastMsg(page), "AI_UNAVAILABLE_429");
      assert.equal(await page.getAttribute("#techScreenPreview", "src"), null);
      const stored = await page.evaluate(() => localStorage.getItem("tovali-tech-memory") || "");
      assert.ok(!stored.includes("base64"));
    });
  }, { config: AI });
});

test("signed out: “Look at my screen” says that it needs sign-in before any capture", async () => {
  const sentence = "Sign in to Tovali first — screen AI needs your account so usage stays capped. Nothing was sent.";
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      // The account status comes from the real native side: nobody signed in.
      const r = await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, cancel_technician: null,
        capture_screen: { imageDataUrl: PNG, note: "Captured 1 display.", bytes: 68 }, screen_ask: { answer: "no" },
      });
      const sent = sentCommands(page);
      await tech(page);
      await page.click("#techScreenBtn");
      await page.waitForFunction(() => document.querySelector("#techChat .tech-msg") !== null ||
        !document.querySelector("#techScreenModal").classList.contains("hidden"));
      assert.equal(await page.isVisible("#techScreenModal"), false);
      assert.equal(await lastMsg(page), sentence);
      assert.equal(await page.evaluate(() => window.TovaliApp.state.tech.screen), "off");
      assert.ok(sent.includes("get_account_status"), sent.join(" "));
      assert.deepEqual(sent.filter((c) => c === "capture_screen" || c === "screen_ask"), []);
      assert.equal(r.named("capture_screen").length, 0);
    });
  }, { config: AI });
});

test("“Explain with AI” answers about the check, never with a topic of the chat memory", async () => {
  const action = " The check’s recommended action: Pause the payment. Call the vendor or employee on a number you " +
    "already had (not one in this message) and confirm the bank details out loud before paying.";
  // technician_ask as each row answers it; null: the real native side (signed out).
  let answer = null;
  const rows = [
    ["signed out (the native side's refusal)", null,
      "Explaining a check needs the AI technician, and that needs Tovali sign-in. Sign in under Settings, then choose " +
      "“Explain with AI” again." + action],
    ["no AI service", { ok: false, error: "AI_NOT_SET_UP" },
      "Explaining a check needs an AI service that this build of Tovali does not have." + action],
    ["the AI failed", { ok: false, error: "AI_UNAVAILABLE_503" },
      "The AI technician did not answer, so this check is not explained yet. Try “Explain with AI” again later." + action],
    ["an answer without text", { ok: true, value: { answer: "" } },
      "The AI technician did not answer, so this check is not explained yet. Try “Explain with AI” again later." + action],
    ["the AI explains", { ok: true, value: { answer: "A classic bank-change scam.", toolCalls: "not a list" } },
      "A classic bank-change scam."],
  ];
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeTechnician(page, { get_technician_log: [], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT });
      await page.route("**/__ipc", (route) => {
        const body = route.request().postDataJSON();
        if (body.cmd !== "technician_ask" || answer === null) return route.fallback();
        return route.fulfill({ json: answer });
      });
      const sent = sentCommands(page);
      await page.click('[data-view="check"]');
      await page.waitForFunction(() => window.TovaliApp.viewsReady);
      await page.click("#view-check [data-example=bec]");
      await page.waitForSelector("#scanResult #explainAiBtn");
      for (const [what, reply, expected] of rows) {
        answer = reply;
        const before = await page.locator("#techChat .tech-msg").count();
        await page.click('[data-view="check"]');
        await page.click("#explainAiBtn");
        await page.waitForFunction((n) => document.querySelectorAll("#techChat .tech-msg").length >= n + 2, before);
        assert.match(await page.locator("#techChat .tech-msg").nth(before).innerText(), /^Explain this Tovali scan result/, what);
        assert.equal(await lastMsg(page), expected, what);
        assert.equal(await page.locator("#techChat .tech-msg").count(), before + 2, what);
      }
      assert.equal(r.named("technician_ask").length, 0);
      assert.equal(sent.filter((c) => c === "technician_ask").length, rows.length);
      // Nothing of the earlier topic reached the chat.
      assert.doesNotMatch(await page.innerText("#techChat"), /Slow computer|on-device diagnosis/);

      // The user's own follow-up still continues the topic of the memory.
      answer = null;
      const shown = await page.locator("#techChat .tech-msg").count();
      await ask(page, "it started yesterday");
      await page.waitForFunction((n) => document.querySelectorAll("#techChat .tech-msg").length >= n + 2, shown);
      const follow = await lastMsg(page);
      assert.match(follow, /^Sign in for the full AI technician — on-device diagnosis for now:/);
      assert.match(follow, /Slow computer — here is what most likely causes it/);
    }, {
      // A chat of an earlier run, which this run's chat does not show.
      before: (context) => context.addInitScript(() => {
        if (localStorage.getItem("tovali-tech-memory")) return;
        localStorage.setItem("tovali-tech-memory", JSON.stringify([
          { role: "user", text: "my computer is slow" },
          { role: "tovali", text: "Slow computer — here is what most likely causes it, and the fastest checks.", intent: "slow" },
        ]));
      }),
    });
  }, { config: AI_AND_ACCOUNT });
});

test("“Explain with AI” in a build with an AI service but no account service says that sign-in is not offered", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await routeTechnician(page, { get_technician_log: [], get_device_profile: PROFILE });
      await page.click('[data-view="check"]');
      await page.waitForFunction(() => window.TovaliApp.viewsReady);
      await page.click("#view-check [data-example=cra]");
      await page.click("#explainAiBtn");
      await page.waitForFunction(() => document.querySelectorAll("#techChat .tech-msg").length >= 2);
      assert.match(await lastMsg(page), /^Explaining a check needs the AI technician, and that needs Tovali sign-in, which this build of Tovali does not offer\. The check’s recommended action: /);
    });
  }, { config: AI });
});

test("no AI service in this build: the real native side says so, answers on the device, captures nothing", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT, capture_screen: null,
      });
      await tech(page);
      await ask(page, "my computer is slow");
      await page.waitForFunction(() => document.querySelectorAll("#techChat .tech-msg").length >= 2);
      const reply = await lastMsg(page);
      assert.match(reply, /^AI answers need an AI service that this build of Tovali does not have — on-device diagnosis:/);
      assert.match(reply, /Possible causes \(hypotheses, not confirmed\)/);

      // Screen sharing is not offered at all.
      assert.equal(await page.isVisible("#techScreenBtn"), false);
      assert.equal(await page.isVisible("#techScreenModal"), false);
      assert.equal(r.named("capture_screen").length, 0);

      // A scan card offers no cloud check it could not run.
      const card = await page.evaluate(() => window.TovaliApp.scanHtml({ path: "/x", fileName: "x", score: 0, flags: [],
        sha256: "ab", verdict: "No local red flags found", cloud: "not_checked", timestampSecs: 0 }, true));
      assert.doesNotMatch(card, /data-cloud/);
      assert.match(card, /data-quarantine/);
    });
  });
});

test("device panel: build with consent, show the profile as text, delete", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeTechnician(page, {
        get_technician_log: [logEntry(), logEntry({ id: 2, success: false, outcome: "Nothing was changed.", actionId: "made_up" })],
        get_device_profile: null, build_device_profile: PROFILE, delete_device_profile: false,
      });
      let accept = false;
      page.on("dialog", (d) => (accept ? d.accept() : d.dismiss()));
      await tech(page);
      await page.click("#techDeviceBuild");
      assert.equal(r.named("build_device_profile").length, 0);
      accept = true;
      await page.click("#techDeviceBuild");
      await page.waitForFunction(() => /saved locally/.test(document.querySelector("#techDeviceMsg").innerText));
      assert.deepEqual(r.named("build_device_profile")[0].args, { consent: true });
      const shown = await page.innerText("#techDevice");
      assert.ok(shown.includes("<b>DP-1</b>: 2560x1440 at 144Hz (supported: 60, 144Hz)"), shown);
      assert.ok(shown.includes("GPU: unknown"));
      assert.ok(shown.includes("Apps Tovali can open: calculator"));
      await page.click("#techLogBtn");
      await page.waitForSelector("#techLogPanel:not(.hidden)");
      await page.waitForFunction(() => /Done/.test(document.querySelector("#techLog").textContent));
      const log = await page.textContent("#techLog");
      assert.match(log, /Set volume\s*Done/);
      assert.match(log, /made_up\s*Failed/);
      // One panel at a time: the log took the Device panel's place.
      assert.equal(await page.isVisible("#techDevicePanel"), false);
      await page.click("#techDeviceBtn");
      assert.equal(await page.isVisible("#techLogPanel"), false);
      await saveShot(page, "technician-device-light.png");
      await page.click("#techDeviceDelete");
      await page.waitForFunction(() => /Device profile deleted\./.test(document.querySelector("#techDeviceMsg").innerText));
      assert.match(await page.innerText("#techDevice"), /^No device profile yet\./);
      await page.click("#techMemoryClear");
      assert.equal(await page.innerText("#techDeviceMsg"), "Chat memory cleared from this computer.");
      assert.equal(await page.evaluate(() => localStorage.getItem("tovali-tech-memory")), "[]");
    });
  });
});

// The newest chat message ends above the composer, which stays stuck to
// the bottom of the window.
const newestAboveComposer = (page) => page.evaluate(() => {
  const msgs = document.querySelectorAll("#techChat .tech-msg");
  const last = msgs[msgs.length - 1].getBoundingClientRect();
  const composer = document.querySelector(".tech-composer").getBoundingClientRect();
  return { ok: last.bottom <= composer.top + 1 && last.bottom > 0, last: last.bottom, composer: composer.top };
});

test("the newest reply is scrolled into view above the composer, in every mode and after every action result", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await routeTechnician(page, {
        get_technician_log: [], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT,
        technician_ask: { answer: "Volume can be set.", toolCalls: [{ actionId: "set_volume", param: "30" }, { actionId: "volume_query" }] },
        run_technician_action: (args) => logEntry({ actionId: args.actionId, outcome: "Result of " + args.actionId + "." }),
      });
      page.on("dialog", (d) => d.accept());
      await tech(page);
      let n = 0;
      for (const mode of ["conversation", "diagnostic", "guided", "automatic", "autopilot"]) {
        await page.click(`.mode-chip[data-mode="${mode}"]`);
        for (let i = 0; i < 3; i++) {
          await ask(page, "volume please " + mode + " " + i);
          n += 2;
          await page.waitForFunction((want) => document.querySelectorAll("#techChat .tech-msg").length >= want, n);
          const at = await newestAboveComposer(page);
          assert.ok(at.ok, mode + " " + i + ": newest ends at " + at.last + ", composer starts at " + at.composer);
        }
        if (mode === "conversation") continue;
        // Each action result lands above the composer too.
        for (const label of ["Check volume", "Set volume (30)"]) {
          const before = await page.locator("#techChat .tech-msg").count();
          await page.locator("#techChat .tech-msg:has(.tech-actions)").last().locator("button", { hasText: label }).click();
          await page.waitForFunction((c) => document.querySelectorAll("#techChat .tech-msg").length > c, before);
          const at = await newestAboveComposer(page);
          assert.ok(at.ok, mode + " " + label + ": newest ends at " + at.last + ", composer starts at " + at.composer);
          n = await page.locator("#techChat .tech-msg").count();
        }
      }
    }, { viewport: { width: 860, height: 600 } });
  });
});

test("the screen-share dialog names what a Linux desktop captures", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await routeTechnician(page, { get_technician_log: [], get_device_profile: PROFILE, get_account_status: SIGNED_IN });
      await tech(page);
      await page.click("#techScreenBtn");
      await page.waitForSelector("#techScreenModal:not(.hidden)");
      const said = await page.innerText("#techScreenModal p");
      assert.ok(said.includes("one full-screen screenshot (every monitor on this X display)"), said);
      assert.doesNotMatch(said, /Windows|Mac/);
    });
  }, { config: AI });
});

test("device panel: a display that reported no rates reads as a sentence", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const profile = { ...PROFILE, displays: [{ name: "Virtual-1", width: 1280, height: 800, refreshHz: 0, supportedRefreshHz: [] }] };
      await routeTechnician(page, { get_technician_log: [], get_device_profile: profile });
      await tech(page);
      await page.click("#techDeviceBtn");
      const shown = await page.innerText("#techDevice");
      assert.ok(shown.includes("Virtual-1: 1280x800 at 0Hz (supported: none reported)"), shown);
      assert.ok(!shown.includes("(supported: Hz)"), shown);
    });
  });
});

test("screenshots of the Technician view in both themes", async () => {
  const shots = {};
  await withServer(async (server) => {
    for (const colorScheme of ["light", "dark"]) {
      await withPage(server, async (page) => {
        await routeTechnician(page, {
          get_technician_log: [logEntry()], get_device_profile: PROFILE, get_system_snapshot: SNAPSHOT,
          technician_ask: { fail: "AI_NOT_SIGNED_IN" },
        });
        await tech(page);
        await page.click('.mode-chip[data-mode="guided"]');
        await ask(page, "wifi keeps disconnecting");
        await page.waitForSelector("#techChat .tech-actions");
        await page.click("#techSystemBtn");
        const shown = {
          ...(await shownScreen(page)),
          mode: await page.getAttribute(".mode-chip.active", "data-mode"),
          panel: await page.getAttribute("#techSystemBtn", "aria-expanded"),
        };
        assert.deepEqual(shown, { view: "view-technician", theme: colorScheme, dark: colorScheme === "dark", mode: "guided", panel: "true" });
        shots[colorScheme] = await saveShot(page, `technician-${colorScheme}.png`, { shows: "#techSystemPanel" });
      }, { colorScheme });
    }
  });
  assert.ok(!shots.light.equals(shots.dark), "the two themes gave the same picture");
});

// Technician view: the modes, the allow-listed actions run with approval,
// the emergency stop, and the set-up of the view's controls. The AI answers
// first when it can; any failure falls back to the on-device diagnosis,
// never to a made-up answer (view-tech-chat.js). Readings shown come only
// from a snapshot the native side took (view-tech-panels.js).
(function () {
  "use strict";

  // Set once technician.js has loaded (after Home has its status).
  let TT = null;

  const TECH_MODE_LINES = {
    conversation: "Conversation: answers only. Nothing runs or changes.",
    diagnostic: "Diagnostic: read-only checks. Nothing is changed.",
    guided: "Guided: steps for you to follow. You make the changes.",
    automatic: "Automatic: safe actions only, each with your approval.",
    autopilot: "Autopilot: still asks approval for every change."
  };
  const TECH_ACTION_LABELS = {
    open_display_settings: "Open display settings",
    open_network_settings: "Open network settings",
    open_startup_settings: "Open startup settings",
    open_power_settings: "Open power settings",
    open_task_manager: "Open Task Manager / Activity Monitor",
    power_plan_query: "Check power plan",
    restart_watcher: "Turn Tovali watcher on",
    clear_tovali_cache: "Clear Tovali cache",
    flush_dns: "Flush DNS cache",
    network_ping: "Test ping + packet loss",
    display_modes_query: "Check display + refresh rate",
    audio_devices_query: "List audio devices",
    volume_query: "Check volume",
    driver_update_query: "Check driver + updates",
    open_sound_settings: "Open sound settings",
    open_update_settings: "Open update settings",
    open_app: "Open app",
    set_refresh_rate: "Change refresh rate",
    set_display_resolution: "Change resolution",
    set_power_plan: "Change power plan",
    set_volume: "Set volume",
    set_mute: "Mute / unmute",
    set_brightness: "Set brightness",
    set_theme: "Switch system theme"
  };
  const TECH_MUTATING = ["restart_watcher", "clear_tovali_cache", "flush_dns", "set_refresh_rate", "set_display_resolution",
    "set_power_plan", "set_volume", "set_mute", "set_brightness", "set_theme"];

  // A native refusal is its sentence; the page's own failures (time-outs)
  // read "Error: …".
  function techErr(e) {
    if (e instanceof Error) return "Error: " + e.message;
    return PageBridge.errText(e);
  }

  function actionLabel(id) {
    return Object.prototype.hasOwnProperty.call(TECH_ACTION_LABELS, id) ? TECH_ACTION_LABELS[id] : String(id);
  }

  function paramText(p) {
    if (p === null || p === undefined) return null;
    if (typeof p === "string") return p;
    if (typeof p === "number" || typeof p === "boolean") return String(p);
    return null;
  }

  function withParam(text, param) {
    return param !== null && param !== undefined && param !== "" ? text + " (" + param + ")" : text;
  }

  function techStatus(text) { PageDom.setText("techMsg", text); }

  function techStop(visible) {
    App.state.tech.stop = visible;
    App.render("technician");
  }

  function gb(mb) { return Math.round(Number(mb) / 1024); }
  function present(v) { return v !== null && v !== undefined; }

  // The desktop the page runs on, for texts that name its facilities.
  const PAGE_PLATFORM = /linux/i.test(String(navigator.platform || "")) ? "linux" : "other";

  function listHtml(title, items) {
    if (!items || !items.length) return "";
    return "<p><strong>" + PageDom.esc(title) + "</strong></p><ul>" +
      items.map((i) => { return "<li>" + PageDom.esc(i) + "</li>"; }).join("") + "</ul>";
  }

  // `step`: the step whose button was pressed; it shows disabled while its
  // action is on its way.
  function runTechAction(id, planText, param, step) {
    const key = id + ":" + (param === null || param === undefined ? "" : param);
    const inFlight = App.state.tech.inFlight;
    if (inFlight[key]) return Promise.resolve();
    inFlight[key] = step || true;
    App.render("technician");
    const done = () => {
      delete inFlight[key];
      App.render("technician");
    };
    const label = actionLabel(id);
    const mutating = TECH_MUTATING.indexOf(id) >= 0;
    if (App.state.tech.mode === "conversation") {
      ViewTechChat.techSay("Conversation mode runs nothing. Switch to Diagnostic, Guided, or Automatic Repair.");
      done();
      return Promise.resolve();
    }
    if (mutating && App.state.tech.mode !== "automatic" && App.state.tech.mode !== "autopilot") {
      ViewTechChat.techSay("\u201c" + label + "\u201d changes your computer, so it needs Automatic Repair mode plus your approval. Switch mode above, then tap it again.");
      done();
      return Promise.resolve();
    }
    let approved = false;
    if (mutating) {
      const ok = window.confirm("Allow Tovali to run: " + withParam(label, param) + "?\n\n" +
        "Your current setting is recorded first, the result is verified by reading it back, and the repair log keeps the original so Tovali can undo it.");
      if (!ok) {
        ViewTechChat.techSay("Cancelled \u2014 nothing was changed.");
        done();
        return Promise.resolve();
      }
      approved = true;
    }
    if (!PageBridge.appMode) {
      ViewTechChat.techSay("Actions run inside the installed Tovali app.");
      done();
      return Promise.resolve();
    }
    techStop(true);
    return PageBridge.invoke("run_technician_action", {
      actionId: id,
      mode: App.state.tech.mode,
      approved: approved,
      plan: planText || label,
      param: param === undefined ? null : param
    }).then((entry) => {
      const outcome = entry && entry.outcome !== undefined && entry.outcome !== null ? String(entry.outcome) : "";
      ViewTechChat.techSay(outcome);
      ViewTechChat.remember("tovali", withParam("Tool " + id, param) + " result: " + outcome);
      ViewTechChat.saveTechMemory();
      ViewTechPanels.refreshTechLog();
      PageRefresh.refresh();
    }, (e) => {
      ViewTechChat.techSay(techErr(e));
    }).then(() => {
      techStop(false);
      done();
    });
  }

  function emergencyStop() {
    if (PageBridge.appMode) PageBridge.invoke("cancel_technician").then(null, () => {});
    if (App.state.tech.screen !== "off") {
      App.state.tech.screen = "off";
      ViewTechScreen.screenReset("Stopped \u2014 screenshot deleted, nothing sent.");
    } else {
      techStatus("Stopping\u2026");
    }
  }

  function paintTechMode() {
    const chips = document.querySelectorAll("#view-technician .mode-chip");
    for (let i = 0; i < chips.length; i++) {
      const active = chips[i].getAttribute("data-mode") === App.state.tech.mode;
      chips[i].classList.toggle("active", active);
      chips[i].setAttribute("aria-checked", active ? "true" : "false");
    }
    PageDom.setText("techModeLine", TECH_MODE_LINES[App.state.tech.mode]);
  }

  function paintTechStop() { PageDom.show(PageDom.$("techStopBtn"), App.state.tech.stop); }

  function initTechnician() {
    TT = window.TovaliTechnician || null;
    if (!TT) return;
    const chips = document.querySelectorAll("#view-technician .mode-chip");
    for (let i = 0; i < chips.length; i++) {
      (function (chip) {
        chip.addEventListener("click", () => {
          const mode = chip.getAttribute("data-mode");
          if (!Object.prototype.hasOwnProperty.call(TECH_MODE_LINES, mode)) return;
          App.state.tech.mode = mode;
          App.render("technician");
        });
      })(chips[i]);
    }
    ViewTechPanels.TECH_PANELS.forEach((pair) => {
      PageDom.on(pair[0], "click", () => { ViewTechPanels.showTechPanel(pair[1], App.state.tech.panel !== pair[1]); });
    });
    const input = PageDom.$("techInput");
    const send = () => {
      if (!input) return;
      const text = input.value;
      input.value = "";
      grow();
      ViewTechChat.askTechnician(text);
    };
    const grow = () => {
      if (!input) return;
      input.style.height = "auto";
      input.style.height = Math.min(input.scrollHeight, 160) + "px";
    };
    PageDom.on("techSendBtn", "click", send);
    if (input) {
      input.addEventListener("keydown", (ev) => {
        if (ev.key === "Enter" && !ev.shiftKey) {
          ev.preventDefault();
          send();
        }
      });
      input.addEventListener("input", grow);
    }
    const examples = document.querySelectorAll("#view-technician [data-tech-example]");
    for (let k = 0; k < examples.length; k++) {
      (function (b) {
        b.addEventListener("click", () => { ViewTechChat.askTechnician(b.getAttribute("data-tech-example")); });
      })(examples[k]);
    }
    PageDom.on("techDiagBtn", "click", () => { ViewTechPanels.runDiagnostic(); });
    PageDom.on("techStopBtn", "click", emergencyStop);
    PageDom.on("techScreenBtn", "click", ViewTechScreen.screenOpen);
    PageDom.on("techScreenCapture", "click", () => { ViewTechScreen.screenCapture(); });
    PageDom.on("techScreenSend", "click", () => { ViewTechScreen.screenSend(); });
    PageDom.on("techScreenCancel", "click", ViewTechScreen.screenCancel);
    PageDom.on("techDeviceBuild", "click", () => { ViewTechPanels.buildDeviceProfile(); });
    PageDom.on("techDeviceDelete", "click", () => { ViewTechPanels.deleteDeviceProfile(); });
    PageDom.on("techMemoryClear", "click", ViewTechChat.clearTechMemory);
    ViewTechPanels.refreshTechLog();
    ViewTechPanels.loadDeviceProfile(true);
  }

  // The view's other scripts add their painters under the same name.
  App.addView("technician", { init: initTechnician, after: "later", paint: [paintTechMode, paintTechStop] });

  Object.defineProperty(window, "ViewTechnician", {
    enumerable: true,
    value: Object.freeze({
      get TT() { return TT; }, techErr, actionLabel, paramText, withParam, techStatus, techStop, gb, present,
      PAGE_PLATFORM, listHtml, runTechAction,
    }),
  });
})();

// Technician fold-out panels: the System snapshot, the Repair log and the
// Device profile, one open at a time.
(function () {
  "use strict";

  const SNAPSHOT_MS = 20000;
  const DEVICE_BUILD_MS = 30000;

  const TECH_PANELS = [["techSystemBtn", "techSystemPanel"], ["techLogBtn", "techLogPanel"], ["techDeviceBtn", "techDevicePanel"]];

  // One fold-out panel at a time: with two or three open, a short window
  // would leave the chat no room.
  function showTechPanel(id, open) {
    if (open) App.state.tech.panel = id;
    else if (App.state.tech.panel === id) App.state.tech.panel = null;
    App.render("technician");
  }

  function paintTechPanels() {
    TECH_PANELS.forEach((pair) => {
      const panel = PageDom.$(pair[1]);
      const btn = PageDom.$(pair[0]);
      if (!panel) return;
      const shown = App.state.tech.panel === pair[1];
      PageDom.show(panel, shown);
      if (btn) btn.setAttribute("aria-expanded", shown ? "true" : "false");
    });
  }

  // ---- System snapshot

  function runDiagnostic() {
    if (!PageBridge.appMode) {
      ViewTechChat.techSay("Live diagnostics run inside the installed Tovali app. In this preview I can still explain likely causes, but I will not invent readings.");
      return Promise.resolve(null);
    }
    ViewTechnician.techStop(true);
    ViewTechnician.techStatus("Collecting real readings\u2026");
    return PageBridge.invokeTimeout("get_system_snapshot", SNAPSHOT_MS).then((snap) => {
      if (snap && typeof snap === "object") App.state.tech.snapshot = snap;
      App.render("technician");
      ViewTechnician.techStatus(snap && snap.cancelled ? "Diagnostic stopped." : "Diagnostic complete \u2014 tap System to see readings.");
      ViewTechnician.techStop(false);
      return snap;
    }, (e) => {
      ViewTechnician.techStatus("Diagnostic failed: " + ViewTechnician.techErr(e));
      ViewTechnician.techStop(false);
      return null;
    });
  }

  function snapshotTiles(s) {
    const cpu = s.cpuModel ? s.cpuModel + (ViewTechnician.present(s.cpuCores) && Number(s.cpuCores) !== 0 ? " (" + s.cpuCores + " threads)" : "") : null;
    const ram = ViewTechnician.present(s.ramTotalMb) && Number(s.ramTotalMb) !== 0
      ? ViewTechnician.gb(ViewTechnician.present(s.ramUsedMb) ? s.ramUsedMb : 0) + " / " + ViewTechnician.gb(s.ramTotalMb) + " GB used" : null;
    const disk = ViewTechnician.present(s.diskFreeMb)
      ? ViewTechnician.gb(s.diskFreeMb) + " GB" + (ViewTechnician.present(s.diskTotalMb) && Number(s.diskTotalMb) !== 0 ? " of " + ViewTechnician.gb(s.diskTotalMb) + " GB" : "") : null;
    const up = ViewTechnician.present(s.uptimeSecs)
      ? Math.floor(Number(s.uptimeSecs) / 3600) + "h " + Math.floor((Number(s.uptimeSecs) % 3600) / 60) + "m" : null;
    const procs = PageDom.list(s.topProcesses).map((p) => {
      return String(p && p.name !== undefined && p.name !== null ? p.name : "") +
        (p && ViewTechnician.present(p.cpu) ? " \u00b7 CPU " + p.cpu : "") +
        (p && ViewTechnician.present(p.memoryMb) ? " \u00b7 " + Math.round(Number(p.memoryMb)) + " MB" : "");
    });
    return [
      ["Operating system", s.osVersion || s.os],
      ["CPU", cpu],
      ["RAM", ram],
      ["Disk free", disk],
      ["GPU", s.gpuModel],
      ["Display", PageDom.list(s.displays).join(", ")],
      ["Uptime", up],
      ["Server connect", ViewTechnician.present(s.networkConnectMs) ? s.networkConnectMs + " ms (TCP, not ping)" : null],
      ["Tovali protection", s.protectionOn ? "On" : "Off"],
      ["Top processes", procs.join(" | ")]
    ];
  }

  function paintSnapshot() {
    const s = App.state.tech.snapshot;
    if (!s) return;
    PageDom.setText("techSnapshotTime", "Collected " + PageDom.fmtTime(s.collectedAtSecs) + (s.cancelled ? " (stopped early)" : ""));
    const tiles = snapshotTiles(s).map((t) => {
      const v = ViewTechnician.present(t[1]) && String(t[1]) !== "" ? String(t[1]) : "Unavailable";
      return '<div class="snapshot-tile"><span class="small muted">' + PageDom.esc(t[0]) + "</span><strong>" + PageDom.esc(v) + "</strong></div>";
    }).join("");
    PageDom.setHtml(PageDom.$("techSnapshot"), '<div class="snapshot-grid">' + tiles + "</div>" +
      ViewTechnician.listHtml("Unavailable (not guessed)", PageDom.list(s.unavailable)));
  }

  // ---- Repair log

  function refreshTechLog() {
    if (!PageBridge.appMode) return Promise.resolve();
    return PageBridge.invoke("get_technician_log").then((entries) => {
      App.state.tech.log = PageDom.list(entries);
      App.state.tech.logRead = true;
      App.render("technician");
    }, () => { /* the panel keeps what it showed */ });
  }

  // The log as the page has it until the first read.
  function paintTechLog() {
    if (!App.state.tech.logRead) return;
    const rows = App.state.tech.log;
    if (!rows.length) {
      PageDom.setHtml(PageDom.$("techLog"), '<p class="empty">No technician actions yet.</p>');
      return;
    }
    PageDom.setHtml(PageDom.$("techLog"), rows.map((e) => {
      return '<div class="' + (e.success ? "alert" : "alert high") + '">' +
        '<div class="alert-head"><strong>' + PageDom.esc(ViewTechnician.actionLabel(e.actionId)) + "</strong><span>" + (e.success ? "Done" : "Failed") + "</span></div>" +
        '<div class="small muted">' + PageDom.esc(PageDom.fmtTime(e.timestampSecs)) + "</div>" +
        "<p>" + PageDom.esc(e.outcome) + "</p>" +
        "<details><summary>Details</summary><p>Mode: " + PageDom.esc(e.mode) + "<br>Checked: " + PageDom.esc(e.verification) +
        "<br>Undo: " + PageDom.esc(e.rollback) + "</p></details></div>";
    }).join(""));
  }

  // ---- Device profile

  function deviceMsg(text) { PageDom.setText("techDeviceMsg", text); }

  // The profile read, or none; `p` undefined when the read failed.
  function deviceProfileRead(p) {
    if (p !== undefined) App.state.tech.device = p && typeof p === "object" ? p : null;
    App.state.tech.deviceRead = true;
    App.render("technician");
  }

  function loadDeviceProfile(firstRun) {
    if (!PageBridge.appMode) {
      deviceProfileRead(undefined);
      return Promise.resolve();
    }
    return PageBridge.invoke("get_device_profile").then((p) => {
      deviceProfileRead(p);
      if (!App.state.tech.device && firstRun) showTechPanel("techDevicePanel", true);
    }, () => {
      deviceProfileRead(undefined);
    });
  }

  // "60, 144Hz", or a sentence when the display reported none.
  function ratesText(rates) { return rates.length ? rates.map(PageDom.num).join(", ") + "Hz" : "none reported"; }

  // The page's own invitation until the first read.
  function paintDeviceProfile() {
    const el = PageDom.$("techDevice");
    if (!el || !App.state.tech.deviceRead) return;
    const d = App.state.tech.device;
    if (!d) {
      PageDom.setHtml(el, '<p class="empty">No device profile yet. Build one so Tovali adapts to this computer \u2014 stored only here, no serials or files, delete anytime.</p>');
      return;
    }
    const displays = PageDom.list(d.displays).map((x) => {
      return PageDom.esc(x && x.name ? x.name : "Display") + ": " + PageDom.num(x && x.width) + "x" + PageDom.num(x && x.height) + " at " +
        PageDom.num(x && x.refreshHz) + "Hz (supported: " + ratesText(PageDom.list(x && x.supportedRefreshHz)) + ")";
    });
    const apps = PageDom.list(d.detectedApps);
    PageDom.setHtml(el, '<div class="small">' +
      "<strong>" + PageDom.esc(d.osVersion || d.os || "") + "</strong> \u00b7 " + PageDom.esc(d.cpuModel || "CPU unknown") + " \u00b7 " +
      ViewTechnician.gb(PageDom.num(d.ramTotalMb)) + " GB RAM \u00b7 " + ViewTechnician.gb(PageDom.num(d.diskFreeMb)) + " GB free<br>" +
      "GPU: " + PageDom.esc(d.gpuModel || "unknown") + "<br>" +
      displays.join("<br>") + "<br>" +
      "Power: " + PageDom.esc(d.powerPlan || "unknown") + "<br>" +
      "Apps Tovali can open: " + (apps.length ? apps.map(PageDom.esc).join(", ") : "none detected") +
      ViewTechnician.listHtml("Adapted for this computer", PageDom.list(d.adaptations)) +
      '<p class="muted small">' + PageDom.esc(d.privacyNote || "") + "</p></div>");
  }

  function buildDeviceProfile() {
    if (!PageBridge.appMode) {
      deviceMsg("Device profile runs inside the installed Tovali app.");
      return Promise.resolve();
    }
    if (!window.confirm("Build a local device profile? Tovali reads OS, CPU, RAM, storage, GPU, monitors (incl. supported refresh rates), audio devices, drivers, and power plan. Stored only on this computer. No serial numbers, MAC, hostname, username, or files. Delete anytime.")) {
      return Promise.resolve();
    }
    deviceMsg("Reading this computer\u2026");
    return PageBridge.invokeTimeout("build_device_profile", DEVICE_BUILD_MS, { consent: true }).then((p) => {
      deviceProfileRead(p === undefined ? null : p);
      deviceMsg("Device profile saved locally. Tovali is now adapted to this computer.");
    }, (e) => {
      deviceMsg("Could not build profile: " + PageBridge.errText(e));
    });
  }

  function deleteDeviceProfile() {
    if (!PageBridge.appMode) return Promise.resolve();
    if (!window.confirm("Delete the local device profile?")) return Promise.resolve();
    return PageBridge.invoke("delete_device_profile").then(() => {
      deviceProfileRead(null);
      deviceMsg("Device profile deleted.");
    }, (e) => {
      deviceMsg("Delete failed: " + PageBridge.errText(e));
    });
  }

  App.addView("technician", { paint: [paintTechPanels, paintSnapshot, paintTechLog, paintDeviceProfile] });

  Object.defineProperty(window, "ViewTechPanels", {
    enumerable: true,
    value: Object.freeze({
      TECH_PANELS, showTechPanel, runDiagnostic, refreshTechLog, deviceMsg, loadDeviceProfile, buildDeviceProfile,
      deleteDeviceProfile,
    }),
  });
})();

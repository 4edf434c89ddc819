// Technician fold-out panels: the System snapshot, the Repair log and the
// Device profile, one open at a time.
"use strict";

const SNAPSHOT_MS = 20000;
const DEVICE_BUILD_MS = 30000;

const TECH_PANELS = [["techSystemBtn", "techSystemPanel"], ["techLogBtn", "techLogPanel"], ["techDeviceBtn", "techDevicePanel"]];

// One fold-out panel at a time: with two or three open, a short window
// would leave the chat no room.
function showTechPanel(id, open) {
  if (open) state.tech.panel = id;
  else if (state.tech.panel === id) state.tech.panel = null;
  render("technician");
}

function paintTechPanels() {
  TECH_PANELS.forEach((pair) => {
    const panel = $(pair[1]);
    const btn = $(pair[0]);
    if (!panel) return;
    const shown = state.tech.panel === pair[1];
    show(panel, shown);
    if (btn) btn.setAttribute("aria-expanded", shown ? "true" : "false");
  });
}

// ---- System snapshot

function runDiagnostic() {
  if (!appMode) {
    techSay("Live diagnostics run inside the installed Tovali app. In this preview I can still explain likely causes, but I will not invent readings.");
    return Promise.resolve(null);
  }
  techStop(true);
  techStatus("Collecting real readings\u2026");
  return invokeTimeout("get_system_snapshot", SNAPSHOT_MS).then((snap) => {
    if (snap && typeof snap === "object") state.tech.snapshot = snap;
    render("technician");
    techStatus(snap && snap.cancelled ? "Diagnostic stopped." : "Diagnostic complete \u2014 tap System to see readings.");
    techStop(false);
    return snap;
  }, (e) => {
    techStatus("Diagnostic failed: " + techErr(e));
    techStop(false);
    return null;
  });
}

function snapshotTiles(s) {
  const cpu = s.cpuModel ? s.cpuModel + (present(s.cpuCores) && Number(s.cpuCores) !== 0 ? " (" + s.cpuCores + " threads)" : "") : null;
  const ram = present(s.ramTotalMb) && Number(s.ramTotalMb) !== 0
    ? gb(present(s.ramUsedMb) ? s.ramUsedMb : 0) + " / " + gb(s.ramTotalMb) + " GB used" : null;
  const disk = present(s.diskFreeMb)
    ? gb(s.diskFreeMb) + " GB" + (present(s.diskTotalMb) && Number(s.diskTotalMb) !== 0 ? " of " + gb(s.diskTotalMb) + " GB" : "") : null;
  const up = present(s.uptimeSecs)
    ? Math.floor(Number(s.uptimeSecs) / 3600) + "h " + Math.floor((Number(s.uptimeSecs) % 3600) / 60) + "m" : null;
  const procs = list(s.topProcesses).map((p) => {
    return String(p && p.name !== undefined && p.name !== null ? p.name : "") +
      (p && present(p.cpu) ? " \u00b7 CPU " + p.cpu : "") +
      (p && present(p.memoryMb) ? " \u00b7 " + Math.round(Number(p.memoryMb)) + " MB" : "");
  });
  return [
    ["Operating system", s.osVersion || s.os],
    ["CPU", cpu],
    ["RAM", ram],
    ["Disk free", disk],
    ["GPU", s.gpuModel],
    ["Display", list(s.displays).join(", ")],
    ["Uptime", up],
    ["Server connect", present(s.networkConnectMs) ? s.networkConnectMs + " ms (TCP, not ping)" : null],
    ["Tovali protection", s.protectionOn ? "On" : "Off"],
    ["Top processes", procs.join(" | ")]
  ];
}

function paintSnapshot() {
  const s = state.tech.snapshot;
  if (!s) return;
  setText("techSnapshotTime", "Collected " + fmtTime(s.collectedAtSecs) + (s.cancelled ? " (stopped early)" : ""));
  const tiles = snapshotTiles(s).map((t) => {
    const v = present(t[1]) && String(t[1]) !== "" ? String(t[1]) : "Unavailable";
    return '<div class="snapshot-tile"><span class="small muted">' + esc(t[0]) + "</span><strong>" + esc(v) + "</strong></div>";
  }).join("");
  setHtml($("techSnapshot"), '<div class="snapshot-grid">' + tiles + "</div>" +
    listHtml("Unavailable (not guessed)", list(s.unavailable)));
}

// ---- Repair log

function refreshTechLog() {
  if (!appMode) return Promise.resolve();
  return invoke("get_technician_log").then((entries) => {
    state.tech.log = list(entries);
    state.tech.logRead = true;
    render("technician");
  }, () => { /* the panel keeps what it showed */ });
}

// The log as the page has it until the first read.
function paintTechLog() {
  if (!state.tech.logRead) return;
  const rows = state.tech.log;
  if (!rows.length) {
    setHtml($("techLog"), '<p class="empty">No technician actions yet.</p>');
    return;
  }
  setHtml($("techLog"), rows.map((e) => {
    return '<div class="' + (e.success ? "alert" : "alert high") + '">' +
      '<div class="alert-head"><strong>' + esc(actionLabel(e.actionId)) + "</strong><span>" + (e.success ? "Done" : "Failed") + "</span></div>" +
      '<div class="small muted">' + esc(fmtTime(e.timestampSecs)) + "</div>" +
      "<p>" + esc(e.outcome) + "</p>" +
      "<details><summary>Details</summary><p>Mode: " + esc(e.mode) + "<br>Checked: " + esc(e.verification) +
      "<br>Undo: " + esc(e.rollback) + "</p></details></div>";
  }).join(""));
}

// ---- Device profile

function deviceMsg(text) { setText("techDeviceMsg", text); }

// The profile read, or none; `p` undefined when the read failed.
function deviceProfileRead(p) {
  if (p !== undefined) state.tech.device = p && typeof p === "object" ? p : null;
  state.tech.deviceRead = true;
  render("technician");
}

function loadDeviceProfile(firstRun) {
  if (!appMode) {
    deviceProfileRead(undefined);
    return Promise.resolve();
  }
  return invoke("get_device_profile").then((p) => {
    deviceProfileRead(p);
    if (!state.tech.device && firstRun) showTechPanel("techDevicePanel", true);
  }, () => {
    deviceProfileRead(undefined);
  });
}

// "60, 144Hz", or a sentence when the display reported none.
function ratesText(rates) { return rates.length ? rates.map(num).join(", ") + "Hz" : "none reported"; }

// The page's own invitation until the first read.
function paintDeviceProfile() {
  const el = $("techDevice");
  if (!el || !state.tech.deviceRead) return;
  const d = state.tech.device;
  if (!d) {
    setHtml(el, '<p class="empty">No device profile yet. Build one so Tovali adapts to this computer \u2014 stored only here, no serials or files, delete anytime.</p>');
    return;
  }
  const displays = list(d.displays).map((x) => {
    return esc(x && x.name ? x.name : "Display") + ": " + num(x && x.width) + "x" + num(x && x.height) + " at " +
      num(x && x.refreshHz) + "Hz (supported: " + ratesText(list(x && x.supportedRefreshHz)) + ")";
  });
  const apps = list(d.detectedApps);
  setHtml(el, '<div class="small">' +
    "<strong>" + esc(d.osVersion || d.os || "") + "</strong> \u00b7 " + esc(d.cpuModel || "CPU unknown") + " \u00b7 " +
    gb(num(d.ramTotalMb)) + " GB RAM \u00b7 " + gb(num(d.diskFreeMb)) + " GB free<br>" +
    "GPU: " + esc(d.gpuModel || "unknown") + "<br>" +
    displays.join("<br>") + "<br>" +
    "Power: " + esc(d.powerPlan || "unknown") + "<br>" +
    "Apps Tovali can open: " + (apps.length ? apps.map(esc).join(", ") : "none detected") +
    listHtml("Adapted for this computer", list(d.adaptations)) +
    '<p class="muted small">' + esc(d.privacyNote || "") + "</p></div>");
}

function buildDeviceProfile() {
  if (!appMode) {
    deviceMsg("Device profile runs inside the installed Tovali app.");
    return Promise.resolve();
  }
  if (!window.confirm("Build a local device profile? Tovali reads OS, CPU, RAM, storage, GPU, monitors (incl. supported refresh rates), audio devices, drivers, and power plan. Stored only on this computer. No serial numbers, MAC, hostname, username, or files. Delete anytime.")) {
    return Promise.resolve();
  }
  deviceMsg("Reading this computer\u2026");
  return invokeTimeout("build_device_profile", DEVICE_BUILD_MS, { consent: true }).then((p) => {
    deviceProfileRead(p === undefined ? null : p);
    deviceMsg("Device profile saved locally. Tovali is now adapted to this computer.");
  }, (e) => {
    deviceMsg("Could not build profile: " + errText(e));
  });
}

function deleteDeviceProfile() {
  if (!appMode) return Promise.resolve();
  if (!window.confirm("Delete the local device profile?")) return Promise.resolve();
  return invoke("delete_device_profile").then(() => {
    deviceProfileRead(null);
    deviceMsg("Device profile deleted.");
  }, (e) => {
    deviceMsg("Delete failed: " + errText(e));
  });
}

addView("technician", { paint: [paintTechPanels, paintSnapshot, paintTechLog, paintDeviceProfile] });

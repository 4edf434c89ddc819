// Technician view and Device panel. The AI answers first when it can; any
// failure falls back to the on-device diagnosis, never to a made-up answer.
// Readings shown come only from a snapshot the native side took.
"use strict";

// Set once technician.js has loaded (after Home has its status).
let TT = null;
const TECH_MEMORY_KEY = "tovali-tech-memory";
const TECH_MEMORY_KEEP = 30;
const TECH_HISTORY_SENT = 12;
// The native side refuses a longer history; older entries go first.
const TECH_HISTORY_MAX_BYTES = 20000;
const TECH_PLAN_MAX = 200;
const DEVICE_LINE_MAX = 1800;
const SNAPSHOT_MS = 20000;
const TECH_ASK_MS = 45000;
const CAPTURE_MS = 20000;
const SCREEN_ASK_MS = 45000;
const DEVICE_BUILD_MS = 30000;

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
const NOTE_UNAVAILABLE = "AI technician unavailable \u2014 on-device diagnosis:";
const NOTE_SIGN_IN = "Sign in for the full AI technician \u2014 on-device diagnosis for now:";
const NOTE_NOT_SET_UP = "AI answers need an AI service that this build of Tovali does not have \u2014 on-device diagnosis:";

state.tech.history = loadTechMemory();

function loadTechMemory() {
  try {
    const v = JSON.parse(window.localStorage.getItem(TECH_MEMORY_KEY));
    return Array.isArray(v) ? v : [];
  } catch (e) {
    return [];
  }
}

function saveTechMemory() {
  state.tech.history = state.tech.history.slice(-TECH_MEMORY_KEEP);
  try {
    window.localStorage.setItem(TECH_MEMORY_KEY, JSON.stringify(state.tech.history));
  } catch (e) { /* the chat goes on from page memory */ }
}

function remember(role, text, intent) {
  const entry = { role: role, text: text };
  if (intent !== undefined) entry.intent = intent;
  state.tech.history.push(entry);
}

// A native refusal is its sentence; the page's own failures (time-outs)
// read "Error: …".
function techErr(e) {
  if (e instanceof Error) return "Error: " + e.message;
  return errText(e);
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

function techStatus(text) { setText("techMsg", text); }
function techStop(visible) { show($("techStopBtn"), visible); }
function answerHtml(text) { return esc(text).replace(/\r?\n/g, "<br>"); }
function gb(mb) { return Math.round(Number(mb) / 1024); }
function present(v) { return v !== null && v !== undefined; }

// The desktop the page runs on, for texts that name its facilities.
const PAGE_PLATFORM = /linux/i.test(String(navigator.platform || "")) ? "linux" : "other";

function listHtml(title, items) {
  if (!items || !items.length) return "";
  return "<p><strong>" + esc(title) + "</strong></p><ul>" +
    items.map((i) => { return "<li>" + esc(i) + "</li>"; }).join("") + "</ul>";
}

function techAdd(html, cls) {
  const chat = $("techChat");
  if (!chat) return null;
  cls = cls || "tovali";
  if (html === state.tech.lastHtml && cls !== "user" && chat.lastElementChild) {
    techReveal(chat.lastElementChild);
    return chat.lastElementChild;
  }
  state.tech.lastHtml = html;
  const empty = $("techEmpty");
  if (empty && empty.parentNode) empty.parentNode.removeChild(empty);
  const div = document.createElement("div");
  div.className = "tech-msg tech-bubble " + cls;
  div.innerHTML = html;
  chat.appendChild(div);
  techReveal(div);
  return div;
}

// The composer stays stuck to the bottom of the window, so "into view"
// means above it: the newest message ends just over the composer's top,
// or starts at the top of the window when it is taller than the room.
// The chat scrolls inside the view where the window is tall enough for
// that; otherwise the window scrolls, above the sticky composer.
function techReveal(el) {
  if (!el || typeof el.getBoundingClientRect !== "function") return;
  const r = el.getBoundingClientRect();
  if (!r.width && !r.height) return;  // the view is not showing
  const chat = $("techChat");
  const inner = chat && chat.scrollHeight > chat.clientHeight && getComputedStyle(chat).overflowY === "auto";
  let top = 8, bottom = window.innerHeight;
  if (inner) {
    const c = chat.getBoundingClientRect();
    top = Math.max(0, c.top);
    bottom = Math.min(bottom, c.bottom);
  } else {
    const composer = document.querySelector(".tech-composer");
    if (composer) bottom = Math.min(bottom, composer.getBoundingClientRect().top);
    bottom -= 8;
  }
  let delta = 0;
  if (r.bottom - r.top > bottom - top || r.top < top) delta = r.top - top;
  else if (r.bottom > bottom) delta = r.bottom - bottom;
  if (!delta) return;
  if (inner) chat.scrollTop += delta;
  else window.scrollBy(0, delta);
}

function techSay(text) { return techAdd(esc(text)); }

// The newest entries before the question, as the backend reads them.
function aiHistory() {
  const rows = state.tech.history.slice(-TECH_HISTORY_SENT).map((e) => {
    return { role: e && e.role === "user" ? "user" : "assistant", text: e && e.text !== undefined && e.text !== null ? String(e.text) : "" };
  });
  while (rows.length && utf8Bytes(JSON.stringify(rows)) > TECH_HISTORY_MAX_BYTES) rows.shift();
  return rows;
}

function utf8Bytes(s) {
  if (typeof TextEncoder !== "undefined") return new TextEncoder().encode(s).length;
  return unescape(encodeURIComponent(s)).length;
}

function deviceSummaryText() {
  const d = state.tech.device;
  if (!d) return "";
  const displays = list(d.displays).map((x) => {
    return num(x && x.width) + "x" + num(x && x.height) + "@" + num(x && x.refreshHz) + "Hz (supported: " +
      list(x && x.supportedRefreshHz).join("/") + "Hz)";
  });
  const line = "OS: " + (d.osVersion || d.os || "") +
    " | CPU: " + (d.cpuModel || "unknown") +
    " | RAM: " + gb(num(d.ramTotalMb)) + " GB" +
    " | Disk free: " + gb(num(d.diskFreeMb)) + " GB" +
    " | GPU: " + (d.gpuModel || "unknown") +
    " | Displays: " + (displays.length ? displays.join("; ") : "unknown") +
    " | Power: " + (d.powerPlan || "unknown") +
    " | Adaptations: " + list(d.adaptations).join(" ");
  return line.slice(0, DEVICE_LINE_MAX);
}

function askTechnician(text) {
  const q = String(text === null || text === undefined ? "" : text).trim();
  if (!q) {
    techStatus("Describe the problem first.");
    return Promise.resolve();
  }
  techAdd(esc(q), "user");
  const history = aiHistory();
  remember("user", q);
  saveTechMemory();
  if (!appMode) return localReply(q, "");
  techStatus("Tovali is thinking\u2026");
  return invokeTimeout("technician_ask", TECH_ASK_MS, {
    question: q,
    historyJson: JSON.stringify(history),
    deviceSummary: deviceSummaryText()
  }).then((reply) => {
    techStatus("");
    const answer = reply && typeof reply === "object" ? reply.answer : null;
    if (typeof answer !== "string" || answer === "") return localReply(q, NOTE_UNAVAILABLE);
    remember("tovali", answer);
    saveTechMemory();
    const msg = techAdd(answerHtml(answer), "tovali ai");
    let steps;
    try {
      steps = aiSteps(reply.toolCalls);
    } catch (e) {
      return localReply(q, NOTE_UNAVAILABLE);
    }
    const plan = TT.planToolRequest(q, PAGE_PLATFORM);
    if (plan && plan.steps) steps = steps.concat(plan.steps);
    renderTechSteps(msg, steps, answer);
  }, (e) => {
    techStatus("");
    const code = techErr(e);
    return localReply(q, code.indexOf("AI_NOT_SET_UP") >= 0 ? NOTE_NOT_SET_UP
      : code.indexOf("AI_NOT_SIGNED_IN") >= 0 ? NOTE_SIGN_IN : NOTE_UNAVAILABLE);
  });
}

function aiSteps(calls) {
  if (calls === undefined || calls === null) return [];
  if (!Array.isArray(calls)) throw new Error("toolCalls is not a list");
  return calls.map((c) => {
    const id = String(c && c.actionId);
    const param = paramText(c && c.param);
    const step = { actionId: id, label: withParam(actionLabel(id), param) };
    if (param !== null) step.param = param;
    return step;
  });
}

function localReply(q, note) {
  const needsSnapshot = appMode && !state.tech.snapshot &&
    (state.tech.mode === "diagnostic" || state.tech.mode === "automatic" || state.tech.mode === "autopilot");
  return (needsSnapshot ? runDiagnostic() : Promise.resolve(null)).then(() => {
    const d = TT.diagnose(q, state.tech.snapshot, state.tech.history);
    remember("tovali", d.reply, d.intent);
    saveTechMemory();
    const noteHtml = note ? '<p class="small muted">' + esc(note) + "</p>" : "";
    const showSteps = state.tech.mode === "guided" || state.tech.mode === "automatic" || state.tech.mode === "autopilot";
    let html = noteHtml + "<p>" + esc(d.reply) + "</p>" +
      listHtml("Possible causes (hypotheses, not confirmed)", d.causes) +
      listHtml("Checks", d.checks) +
      (showSteps ? listHtml("Guided steps", d.steps) : "") +
      "<p><strong>Question:</strong> " + esc(d.followUp) + "</p>";
    const plan = TT.planToolRequest(q, PAGE_PLATFORM);
    if (plan && plan.summary && !d.intent) html = noteHtml + "<p>" + esc(plan.summary) + "</p>";
    else if (plan && plan.kind === "open_app_refused") html += "<p>" + esc(plan.summary) + "</p>";
    const msg = techAdd(html);
    let steps = d.actions.map((id) => { return { actionId: id, label: actionLabel(id) }; });
    if (plan && plan.steps) steps = steps.concat(plan.steps);
    renderTechSteps(msg, steps, d.reply);
  });
}

function renderTechSteps(msg, steps, planText) {
  const unique = TT.dedupeActions(steps || []);
  if (!msg || !unique.length || state.tech.mode === "conversation") return;
  // A reply shown once for two identical answers keeps one row of buttons.
  if (msg.querySelector(".tech-actions")) return;
  const row = document.createElement("div");
  row.className = "row tech-actions";
  unique.forEach((s) => {
    const step = s && typeof s === "object" ? s : { actionId: s };
    const id = String(step.actionId);
    const b = document.createElement("button");
    b.type = "button";
    b.className = "btn btn-small";
    b.textContent = step.label || actionLabel(id);
    b.addEventListener("click", () => {
      runTechAction(id, String(planText || "").slice(0, TECH_PLAN_MAX), paramText(step.param), b);
    });
    row.appendChild(b);
  });
  msg.appendChild(row);
  if (msg === $("techChat").lastElementChild) techReveal(msg);
}

function runTechAction(id, planText, param, button) {
  const key = id + ":" + (param === null || param === undefined ? "" : param);
  const inFlight = state.tech.inFlight;
  if (inFlight[key]) return Promise.resolve();
  inFlight[key] = true;
  if (button) button.disabled = true;
  const done = () => {
    delete inFlight[key];
    if (button) button.disabled = false;
  };
  const label = actionLabel(id);
  const mutating = TECH_MUTATING.indexOf(id) >= 0;
  if (state.tech.mode === "conversation") {
    techSay("Conversation mode runs nothing. Switch to Diagnostic, Guided, or Automatic Repair.");
    done();
    return Promise.resolve();
  }
  if (mutating && state.tech.mode !== "automatic" && state.tech.mode !== "autopilot") {
    techSay("\u201c" + label + "\u201d changes your computer, so it needs Automatic Repair mode plus your approval. Switch mode above, then tap it again.");
    done();
    return Promise.resolve();
  }
  let approved = false;
  if (mutating) {
    const ok = window.confirm("Allow Tovali to run: " + withParam(label, param) + "?\n\n" +
      "Your current setting is recorded first, the result is verified by reading it back, and the repair log keeps the original so Tovali can undo it.");
    if (!ok) {
      techSay("Cancelled \u2014 nothing was changed.");
      done();
      return Promise.resolve();
    }
    approved = true;
  }
  if (!appMode) {
    techSay("Actions run inside the installed Tovali app.");
    done();
    return Promise.resolve();
  }
  techStop(true);
  return invoke("run_technician_action", {
    actionId: id,
    mode: state.tech.mode,
    approved: approved,
    plan: planText || label,
    param: param === undefined ? null : param
  }).then((entry) => {
    const outcome = entry && entry.outcome !== undefined && entry.outcome !== null ? String(entry.outcome) : "";
    techSay(outcome);
    remember("tovali", withParam("Tool " + id, param) + " result: " + outcome);
    saveTechMemory();
    refreshTechLog();
    refresh();
  }, (e) => {
    techSay(techErr(e));
  }).then(() => {
    techStop(false);
    done();
  });
}

function runDiagnostic() {
  if (!appMode) {
    techSay("Live diagnostics run inside the installed Tovali app. In this preview I can still explain likely causes, but I will not invent readings.");
    return Promise.resolve(null);
  }
  techStop(true);
  techStatus("Collecting real readings\u2026");
  return invokeTimeout("get_system_snapshot", SNAPSHOT_MS).then((snap) => {
    renderSnapshot(snap);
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

function renderSnapshot(s) {
  if (!s || typeof s !== "object") return;
  state.tech.snapshot = s;
  setText("techSnapshotTime", "Collected " + fmtTime(s.collectedAtSecs) + (s.cancelled ? " (stopped early)" : ""));
  const tiles = snapshotTiles(s).map((t) => {
    const v = present(t[1]) && String(t[1]) !== "" ? String(t[1]) : "Unavailable";
    return '<div class="snapshot-tile"><span class="small muted">' + esc(t[0]) + "</span><strong>" + esc(v) + "</strong></div>";
  }).join("");
  setHtml($("techSnapshot"), '<div class="snapshot-grid">' + tiles + "</div>" +
    listHtml("Unavailable (not guessed)", list(s.unavailable)));
}

function refreshTechLog() {
  if (!appMode) return Promise.resolve();
  return invoke("get_technician_log").then((entries) => {
    state.tech.log = list(entries);
    renderTechLog();
  }, () => { /* the panel keeps what it showed */ });
}

function renderTechLog() {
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

function emergencyStop() {
  if (appMode) invoke("cancel_technician").then(null, () => {});
  if (state.tech.screen !== "off") {
    state.tech.screen = "off";
    screenReset("Stopped \u2014 screenshot deleted, nothing sent.");
  } else {
    techStatus("Stopping\u2026");
  }
}

// The page's shell: the bridge to the native commands, the page state, the
// refresh loop, navigation and render(). Each view lives in a view-*.js file
// of its own, a plain script of the same page, so all of them share one
// scope. The scripts Home needs load after this one and the page starts once
// they have run; the others load after Home shows (loadGroup below).
//
// Each view has an init function (binds its controls once, at start-up) and
// paint functions that render() calls; a view added later hooks into both
// lists in start() below. Everything a view shows comes from `state`;
// nothing paints straight from a native reply.
"use strict";

// Filled in by the host when it serves this file.
const BACKEND = "{{TOVALI_AI_BACKEND_BASE_URL}}";
const SITE_URL = "{{TOVALI_SITE_URL}}";
const SIGN_IN_URL = "{{TOVALI_SIGN_IN_URL}}";
// An empty address: this build has no such service, so nothing is sent to it.
const HAS_AI = BACKEND !== "";
const HAS_SITE = SITE_URL !== "";

// The score from which a file counts as high risk: the native side's own.
const HIGH_RISK = Number("{{TOVALI_HIGH_RISK_SCORE}}");
const REFRESH_MS = 15000;
const READ_MS = 6000;
const ENGINE_MS = 15000;
const ENGINE_SPACING_MS = 60000;
const CLOUD_ABORT_MS = 10000;
const SCAN_CARDS = 30;
const LOAD_ERROR_MAX = 140;

// ---------------------------------------------------------------- bridge

const host = window.__TOVALI_HOST__;
const appMode = !!(host && typeof host.invoke === "function");

function invoke(cmd, args) {
  if (!appMode) return Promise.reject(new Error("Not running in the Tovali app"));
  return host.invoke(cmd, args || {});
}

// The native call is not cancelled when the timer wins; its late reply
// settles a promise nobody listens to any more.
function invokeTimeout(cmd, ms, args) {
  const limit = ms || READ_MS;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { reject(new Error(cmd + " timed out")); }, limit);
    invoke(cmd, args).then(
      (v) => { clearTimeout(timer); resolve(v); },
      (e) => { clearTimeout(timer); reject(e); });
  });
}

// The bridge rejects with the native sentence itself; the page's own
// failures are Error objects. Either way the view shows the bare sentence.
function errText(e) {
  if (e && typeof e === "object" && typeof e.message === "string") return e.message;
  return String(e);
}

// The first status, settings and account reads are asked for while the
// page's other scripts still load, so the native side answers meanwhile;
// the first refresh takes their replies.
let earlyReads = appMode ? {
  get_status: settle(invokeTimeout("get_status", READ_MS)),
  get_settings: settle(invokeTimeout("get_settings", READ_MS)),
  get_account_status: settle(invokeTimeout("get_account_status", READ_MS))
} : null;

function firstRead(cmd) {
  const early = earlyReads && earlyReads[cmd];
  if (early) {
    earlyReads[cmd] = null;
    return early;
  }
  return settle(invokeTimeout(cmd, READ_MS));
}

// ------------------------------------------------------------ page state

const state = {
  status: null,
  settings: {
    watcherEnabled: true,
    notificationsEnabled: true,
    autostartEnabled: true,
    watchDownloads: true,
    watchDesktop: true,
    watchDocuments: true,
    autoQuarantineHighRisk: true
  },
  scans: [],
  quarantine: [],
  alerts: [],
  account: null,
  engine: null,
  loading: true,
  loadErrorMsg: "",
  // The view showing.
  view: "home",
  // Message checks this session; the theme the user chose, and whether the
  // system asks for a dark look (followed when that choice is "system").
  sessionChecks: 0,
  themePref: "system",
  systemDark: false,
  // Check view: checks asked for and still running, the newest result.
  check: { asked: 0, running: 0, result: null },
  // Technician view: the mode, the chat memory (filled when the view's
  // script runs), the last snapshot, repair log and device profile the
  // native side gave, the last answer's markup, the screen-share step and
  // image, and the actions on their way (so a second tap sends none).
  tech: {
    mode: "diagnostic", history: [], snapshot: null, log: [], device: null, lastHtml: null, screen: "off",
    screenImage: null, inFlight: Object.create(null)
  }
};
let refreshing = false;
let lastEngineFetch = 0;

// ------------------------------------------------------------- helpers

function $(id) { return document.getElementById(id); }

const ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const NEEDS_ESCAPE = /[&<>"']/;

function esc(s) {
  if (s === null || s === undefined) return "";
  const text = String(s);
  // Most names and paths hold none of the five; they pass untouched.
  if (!NEEDS_ESCAPE.test(text)) return text;
  return text.replace(/[&<>"']/g, (c) => { return ESCAPES[c]; });
}

// One formatter for every card: the default locale's date, then time,
// as toLocaleString() gives them, without building a formatter per call.
// Made on the first time shown: it loads the locale's calendar data, which
// a Home without any card never needs.
let timeFormat;

function timeFormatter() {
  if (timeFormat !== undefined) return timeFormat;
  try {
    timeFormat = new Intl.DateTimeFormat(undefined, {
      year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric"
    });
  } catch (e) {
    timeFormat = null;
  }
  return timeFormat;
}

// The same time stamps come back on every refresh; formatting is the
// costliest part of a card, so each one is formatted once.
const timeCache = new Map();
const TIME_CACHE_MAX = 4096;

function fmtTime(secs) {
  if (!secs) return "";
  const known = timeCache.get(secs);
  if (known !== undefined) return known;
  let out = "";
  try {
    const d = new Date(Number(secs) * 1000);
    const format = timeFormatter();
    if (!isNaN(d.getTime())) out = format ? format.format(d) : d.toLocaleString();
  } catch (e) {
    out = "";
  }
  if (timeCache.size >= TIME_CACHE_MAX) timeCache.clear();
  timeCache.set(secs, out);
  return out;
}

// Scores and counts go into markup as numbers only.
function num(v) { return typeof v === "number" && isFinite(v) ? v : 0; }
function list(v) { return Array.isArray(v) ? v : []; }

function setText(id, text) {
  const el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

// Rebuilding a list that did not change would cost a parse and drop the
// user's focus on every 15 s tick, so unchanged markup is left in place.
function setHtml(el, html) {
  if (el && el.__html !== html) {
    el.innerHTML = html;
    el.__html = html;
  }
}

function show(el, visible) {
  if (el) el.classList.toggle("hidden", !visible);
}

function on(id, type, fn) {
  const el = $(id);
  if (el) el.addEventListener(type, fn);
}

// ------------------------------------------------------- refresh loop

// What each read puts into the state, in the page's list order. The lists
// (rows with `list`) are read only when their revision moved; apply gets
// the reply and the revisions the status gave.
const READS = [
  { command: "get_status", apply: (v) => { state.status = v; } },
  { command: "get_settings", apply: (v) => { if (v) state.settings = v; } },
  {
    command: "get_alerts", list: "alerts", read: () => invokeTimeout("get_alerts", READ_MS),
    apply: (v, revs) => { state.alerts = list(v); known.alerts = revs.alerts; }
  },
  {
    command: "get_scans", list: "scans", read: () => invokeTimeout("get_scans", READ_MS),
    apply: (v, revs) => { state.scans = list(v); known.scans = revs.scans; }
  },
  {
    command: "get_quarantine", list: "quarantine",
    // By pages where the native side can; otherwise the whole list.
    read: (status, paged) => paged ? quarantineHead(status || state.status) : invokeTimeout("get_quarantine", READ_MS),
    apply: (v, revs) => { state.quarantine = list(v); known.quarantine = revs.quarantine; }
  },
  { command: "get_account_status", apply: (v) => { if (v) state.account = v; } }
];
const LIST_READS = READS.filter((row) => row.list);
// Quarantine items read per page: the first page at each change, the
// rest as the user scrolls down to them.
const QUARANTINE_PAGE = 50;

// The revision of each list as it was last read. The status carries the
// native revisions; a list whose revision has not moved is not asked for
// again, so an unchanged list costs nothing on either side. A status
// without them (an older native side) means every list is read each time.
let known = { alerts: null, scans: null, quarantine: null };

function revisionOf(status, key) {
  return status && typeof status[key] === "number" ? status[key] : null;
}

function settle(p) {
  return p.then((v) => { return { ok: true, v: v }; }, (e) => { return { ok: false, e: e }; });
}

const SKIPPED = { ok: true, skipped: true };

// The quarantine list's first pages: as many as are held now (at least
// one), plus the files that came in since (none when the count was still
// loading), so nothing the user has scrolled to moves out of the pages held.
function quarantineHead(status) {
  const grown = quarantinePaged() && !quarantineLoading() && typeof status.quarantineCount === "number" ? status.quarantineCount - quarantineTotal() : 0;
  const n = Math.max(QUARANTINE_PAGE, state.quarantine.length + Math.max(0, grown));
  return invokeTimeout("get_quarantine", READ_MS, { offset: 0, limit: n });
}

// The first status paints Home at once; the lists follow.
function paintHomeEarly(status) {
  state.status = status;
  [renderHero, renderActivityStrip, renderTiles].forEach(paintSafely);
  markFirstStatus();
}

function refresh() {
  if (!appMode) {
    state.loading = false;
    render();
    return Promise.resolve();
  }
  if (refreshing) return Promise.resolve();
  refreshing = true;
  const statusRead = firstRead("get_status");
  const settingsRead = firstRead("get_settings");
  const accountRead = firstRead("get_account_status");
  const accountAt = state.account;  // a sign-in or sign-out applied meanwhile is newer than this read
  // The lists wait for the status: it says which of them changed.
  const listsRead = statusRead.then((st) => {
    // Without a status nothing is known to be unchanged: every list is
    // read (the quarantine still by pages when the native side can).
    const status = st.ok ? st.v : null;
    // Home's own script may have painted this status already.
    if (status && !hasStatus()) paintHomeEarly(status);
    const revs = {
      alerts: revisionOf(status, "alertsRevision"),
      scans: revisionOf(status, "scansRevision"),
      quarantine: revisionOf(status, "quarantineRevision")
    };
    function due(name) { return !stillReading(name, status) && (revs[name] === null || revs[name] !== known[name]); }
    const paged = revisionOf(status || state.status, "quarantineRevision") !== null;
    return Promise.all(LIST_READS.map((row) => due(row.list) ? settle(row.read(status, paged)) : SKIPPED))
      .then((lists) => { return { revs: revs, lists: lists }; });
  });
  return Promise.all([statusRead, settingsRead, accountRead, listsRead]).then((all) => {
    const lists = all[3].lists;
    const revs = all[3].revs;
    const replies = { get_status: all[0], get_settings: all[1], get_account_status: all[2] };
    LIST_READS.forEach((row, i) => { replies[row.command] = lists[i]; });
    if (state.account !== accountAt) replies.get_account_status = SKIPPED;
    try {
      READS.forEach((row) => {
        const r = replies[row.command];
        if (r.ok && !r.skipped) row.apply(r.v, revs);
      });
      fetchEngine();
      // In the page's list order, for the first-failure message.
      const failed = READS.map((row) => replies[row.command]).filter((x) => { return !x.ok; })[0];
      state.loadErrorMsg = failed ? errText(failed.e).slice(0, LOAD_ERROR_MAX) : "";
    } finally {
      state.loading = false;
      refreshing = false;
      render();
      refreshWhileLoading();
    }
  });
}

// Reads the next page of a paged quarantine list. The revision the held
// pages were read at goes with the request: a list that changed since
// refuses it, and the held pages are read again from the top instead, so
// the pages shown always come from one list.
let readingMore = false;

function readMoreQuarantine() {
  if (!appMode || !quarantinePaged() || readingMore) return Promise.resolve();
  if (state.quarantine.length >= quarantineTotal()) return Promise.resolve();
  readingMore = true;
  const held = state.quarantine;
  const args = { offset: held.length, limit: QUARANTINE_PAGE };
  if (known.quarantine !== null) args.revision = known.quarantine;
  return invokeTimeout("get_quarantine", READ_MS, args).then((page) => {
    // A refresh may have replaced the pages meanwhile; this page then
    // belongs to another list and is dropped.
    if (state.quarantine !== held) return;
    state.quarantine = held.concat(list(page));
  }, () => {
    if (state.quarantine !== held) return;
    return invokeTimeout("get_quarantine", READ_MS, { offset: 0, limit: held.length + QUARANTINE_PAGE }).then((v) => {
      if (state.quarantine !== held) return;
      state.quarantine = list(v);
      // Read at an unknown revision: the next refresh reads it again.
      known.quarantine = null;
    }, () => { /* the list keeps what it showed */ });
  }).then(() => {
    readingMore = false;
    paintSafely(renderShield);
  });
}

// The engine probe may take ~10 s natively, so it is read apart from the
// dashboard, at most once a minute, and never holds the Home view.
function fetchEngine() {
  if (!appMode) return;
  const now = Date.now();
  if (now - lastEngineFetch < ENGINE_SPACING_MS) return;
  lastEngineFetch = now;
  invokeTimeout("get_engine_status", ENGINE_MS).then((v) => {
    if (v) {
      const hadDefender = defenderPresent();
      state.engine = v;
      paintSafely(renderEngine);
      // The cards offer a Defender scan only where the tool is there.
      if (defenderPresent() !== hadDefender) paintSafely(renderShield);
    }
  }, () => { /* the line keeps its last text */ });
}

// ------------------------------------------------------------ navigation

const VIEWS = ["home", "check", "shield", "technician", "activity", "settings"];

// The long lists of a view are built only while it shows; go() builds
// them when the view opens.
function showing(view) { return state.view === view; }

function go(view) {
  const items = document.querySelectorAll(".nav-item[data-view]");
  for (let i = 0; i < items.length; i++) {
    const active = items[i].getAttribute("data-view") === view;
    items[i].classList.toggle("active", active);
    if (active) items[i].setAttribute("aria-current", "page"); else items[i].removeAttribute("aria-current");
  }
  for (let j = 0; j < VIEWS.length; j++) {
    const section = $("view-" + VIEWS[j]);
    if (section) section.classList.toggle("active", VIEWS[j] === view);
  }
  const again = state.view === view;
  state.view = view;
  if (LATER_VIEWS.indexOf(view) >= 0) loadLaterScripts();
  else loadViewScripts();
  // Lists of a view that was not showing were left as they were.
  if (view === "shield") paintSafely(renderShieldLists);
  if (view === "activity") paintSafely(renderActivityList);
  jumpWithin(again && $("view-" + view), () => { window.scrollTo(0, 0); });
  markDrawn(view);
}

// For the load benchmark: the first frame painted after a view opened.
function markDrawn(view) {
  if (typeof requestAnimationFrame !== "function") return;
  requestAnimationFrame(() => {
    requestAnimationFrame(() => { mark("tovali-drawn-" + view); });
  });
}

function initNavigation() {
  const targets = document.querySelectorAll("[data-view].nav-item, [data-goto]");
  for (let i = 0; i < targets.length; i++) {
    (function (el) {
      el.addEventListener("click", () => {
        go(el.getAttribute("data-view") || el.getAttribute("data-goto"));
      });
    })(targets[i]);
  }
}

function hasStatus() { return state.status !== null && state.status !== undefined; }
function isOn() { return hasStatus() && !!state.status.watcherEnabled && !!state.status.watcherRunning; }

// --------------------------------------------------------------- render

// One view's fault must not leave the others unpainted.
function paintSafely(fn) {
  try {
    fn();
  } catch (e) {
    if (window.console) console.error(e);
  }
}

// Filled at start-up, once every view's script has run.
let PAINTERS = [];

function painters() {
  return [
    renderHero,
    renderActivityStrip,
    renderTiles,
    renderSidebar,
    renderAlertLists,
    () => { paintSwitches(SWITCHES); },
    renderShield,
    renderTheme,
    () => { paintSwitches(LATER_SWITCHES); },
    renderAccount,
    renderEngine
  ];
}

function render() {
  for (let i = 0; i < PAINTERS.length; i++) paintSafely(PAINTERS[i]);
}

// ---------------------------------------------------------------- events

function subscribe() {
  if (!appMode || !host.event || typeof host.event.listen !== "function") return;
  ["tovali-alert", "tovali-account"].forEach((name) => {
    host.event.listen(name, () => { refresh(); });
  });
}

// --------------------------------------------------------------- start-up

let firstStatusMarked = false;

// Home shows the native status (or its no-answer state) from here on.
function markFirstStatus() {
  if (firstStatusMarked) return;
  firstStatusMarked = true;
  mark("tovali-first-status");
  loadViewScriptsSoon();
}

// Page scripts that Home does not need load after start-up, a group at a
// time, each group once. The other views' scripts load once Home shows its
// status, or sooner when the pointer or keyboard reaches a control that
// opens a view. The Check and Technician views' engines (the rule set and
// scorer, the technician) are a fifth of the page's memory and are needed
// by nothing else, so they load only when one of those views is about to
// open (its button reached, the view opening, or a caller asking:
// loadViews). Scripts run in page order, as tasks of their own once
// fetched; a group is set up when its scripts and the group before have run.
const SCRIPT_GROUPS = {
  views: {
    scripts: ["page-list.js", "view-check.js", "view-technician.js", "view-tech-panels.js"],
    setUp: () => {
      paintSafely(initCheck);
      render();
    }
  },
  later: {
    after: "views",
    scripts: ["rules.js", "link-text.js", "link-checks.js", "scanner.js", "technician.js"],
    setUp: () => {
      [paintRulesLine, initTechnician].forEach(paintSafely);
      viewsReady = true;
    }
  }
};
const groupLoads = Object.create(null);
let viewsReady = false;

function loadGroup(name) {
  if (groupLoads[name]) return groupLoads[name];
  const group = SCRIPT_GROUPS[name];
  // The group before is inserted first, so its scripts run first.
  const before = group.after ? loadGroup(group.after) : Promise.resolve();
  const loaded = Promise.all(group.scripts.map((src) => {
    return new Promise((resolve) => {
      const el = document.createElement("script");
      el.src = src;
      el.async = false;  // run in page order
      el.onload = resolve;
      el.onerror = resolve;
      document.body.appendChild(el);
    });
  }));
  groupLoads[name] = Promise.all([before, loaded]).then(() => { group.setUp(); });
  return groupLoads[name];
}

function loadViewScripts() { return loadGroup("views"); }
function loadLaterScripts() { return loadGroup("later"); }

// After the frame that shows Home with its status, so their fetch and
// parse do not hold that frame.
function loadViewScriptsSoon() {
  if (document.readyState === "loading") return void document.addEventListener("DOMContentLoaded", loadViewScriptsSoon);
  const later = () => { setTimeout(loadViewScripts, 0); };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(later);
  else later();
}

const LATER_VIEWS = ["check", "technician"];

// Any control that opens a view starts the scripts it needs early.
function initLaterViews() {
  const targets = document.querySelectorAll("[data-view].nav-item, [data-goto]");
  for (let i = 0; i < targets.length; i++) {
    const el = targets[i];
    const later = LATER_VIEWS.indexOf(el.getAttribute("data-view") || el.getAttribute("data-goto")) >= 0;
    ["pointerenter", "focus", "touchstart"].forEach((type) => {
      el.addEventListener(type, later ? loadLaterScripts : loadViewScripts, { passive: true });
    });
  }
}

// Start-up milestones for the load benchmark.
function mark(name) {
  try {
    if (window.performance && typeof performance.mark === "function") performance.mark(name);
  } catch (e) { /* timing is optional */ }
}

// Runs once the view scripts after this one have run.
function start() {
  PAINTERS = painters();
  initTheme();
  initNavigation();
  initLaterViews();
  setText("siteNote", SITE_URL);
  show($("siteNote"), HAS_SITE);
  show($("signInBtn2"), HAS_SITE);
  [initSettings, initHome, initActivity, initShield, initAccount].forEach(paintSafely);
  subscribe();
  render();
  mark("tovali-first-render");
  refresh().then(markFirstStatus);
  setInterval(refresh, REFRESH_MS);

  // The page's shared surface, for the views of the other page scripts and
  // for the browser tests.
  window.TovaliApp = Object.freeze({
    appMode: appMode,
    BACKEND: BACKEND,
    SITE_URL: SITE_URL,
    SIGN_IN_URL: SIGN_IN_URL,
    state: state,
    invoke: invoke,
    invokeTimeout: invokeTimeout,
    refresh: refresh,
    render: render,
    go: go,
    esc: esc,
    fmtTime: fmtTime,
    alertsHtml: alertsHtml,
    scanHtml: scanHtml,
    applyTheme: applyTheme,
    // The technician script may not have loaded yet.
    askTechnician: (text) => { return loadLaterScripts().then(() => { return askTechnician(text); }); },
    get sessionChecks() { return state.sessionChecks; },
    // The Check and Technician views are set up (their scripts loaded later).
    get viewsReady() { return viewsReady; },
    // Loads them now; resolves once they are set up.
    loadViews: loadLaterScripts,
    get themePref() { return state.themePref; }
  });
}

// Parser-inserted scripts have all run when the document is parsed.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
else start();

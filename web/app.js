// The page's shell: its configuration, the page state, navigation, render()
// and start-up. The shell's other parts are page-*.js files (the bridge to
// the native commands, the paint helpers, the refresh loop, the loading of
// later scripts). Each view lives in view-*.js files of its own, plain
// scripts of the same page. The scripts Home needs load after this one and
// the page starts once they have run; the others load after Home shows
// (page-load.js).
//
// Each script keeps its names inside one function and offers what the
// other scripts use of it as one frozen object on window, named after the
// file: page-dom.js offers PageDom, view-home.js ViewHome, this one App.
// A script names what it uses of another there, where it uses it
// (App.state, PageDom.setText), so the ties between the files are written
// out.
//
// Each view's script adds its view with App.addView(): an init that binds its
// controls once and the painters that render() calls. The views loaded at
// start are set up in start() below, a view loaded later once its scripts
// have run; render() paints every view added, render(name) one of them.
// Everything a view shows comes from `state`: a change sets the state and
// calls render, nothing paints straight from a native reply. Only what the
// build offers (once, at set-up) and the message line that answers a click
// are written in place.
(function () {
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
    // Check view: checks asked for and still running, the newest result,
    // and whether the card asks for something to check instead.
    check: { asked: 0, running: 0, result: null, prompt: false },
    // Technician view: the mode, the chat memory (filled when the view's
    // script runs), the chat shown and the last answer's markup, the last
    // snapshot, repair log and device profile the native side gave (the log
    // and profile once read), the fold-out panel open, the screen-share step,
    // image, note and capture under way, whether the stop button shows, and
    // the actions on their way (so a second tap sends none).
    tech: {
      mode: "diagnostic", history: [], chat: [], lastHtml: null, snapshot: null, log: [], logRead: false, device: null,
      deviceRead: false, panel: null, screen: "off", screenImage: null, screenNote: "", capturing: false, stop: false,
      inFlight: Object.create(null)
    }
  };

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
      const section = PageDom.$("view-" + VIEWS[j]);
      if (section) section.classList.toggle("active", VIEWS[j] === view);
    }
    const again = state.view === view;
    const left = state.view;
    state.view = view;
    // What answered a click in the view left belongs to that visit.
    if (!again) PAGE_VIEWS.forEach((v) => { if (v.name === left && v.leave) paintSafely(v.leave); });
    if (PageLoad.LATER_VIEWS.indexOf(view) >= 0) PageLoad.loadLaterScripts();
    else PageLoad.loadViewScripts();
    // Lists of a view that was not showing were left as they were.
    render(view);
    PageDom.jumpWithin(again && PageDom.$("view-" + view), () => { window.scrollTo(0, 0); });
    markDrawn(view);
  }

  // For the load benchmark: the first frame painted after a view opened.
  function markDrawn(view) {
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(() => {
      requestAnimationFrame(() => { PageLoad.mark("tovali-drawn-" + view); });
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

  // The views added, in page order. `after` names the script group the
  // view's init needs besides its own scripts (page-load.js); `leave` runs
  // when another view opens.
  const PAGE_VIEWS = [];

  function addView(name, parts) {
    PAGE_VIEWS.push({ name: name, init: parts.init || null, after: parts.after || null, paint: parts.paint || [],
      leave: parts.leave || null, set: false });
  }

  // Each view's init, once, as soon as the scripts it needs have run.
  function setUpViews() {
    PAGE_VIEWS.forEach((v) => {
      if (v.set || (v.after && !PageLoad.groupLoaded(v.after))) return;
      v.set = true;
      if (v.init) paintSafely(v.init);
    });
  }

  // The painters keep what did not change in place, so painting a view
  // again costs little and keeps the user's focus and scroll.
  function render(name) {
    PAGE_VIEWS.forEach((v) => {
      if (name === undefined || v.name === name) v.paint.forEach(paintSafely);
    });
  }

  // --------------------------------------------------------------- start-up

  function start() {
    initNavigation();
    PageLoad.initLaterViews();
    PageDom.setText("siteNote", SITE_URL);
    PageDom.show(PageDom.$("siteNote"), HAS_SITE);
    PageDom.show(PageDom.$("signInBtn2"), HAS_SITE);
    setUpViews();
    PageRefresh.subscribe();
    render();
    PageLoad.mark("tovali-first-render");
    PageRefresh.refresh().then(PageLoad.markFirstStatus);
    setInterval(PageRefresh.refresh, REFRESH_MS);

    // The page's shared surface, for the views of the other page scripts and
    // for the browser tests.
    window.TovaliApp = Object.freeze({
      appMode: PageBridge.appMode,
      BACKEND: BACKEND,
      SITE_URL: SITE_URL,
      SIGN_IN_URL: SIGN_IN_URL,
      state: state,
      invoke: PageBridge.invoke,
      invokeTimeout: PageBridge.invokeTimeout,
      refresh: PageRefresh.refresh,
      render: () => { render(); },
      go: go,
      esc: PageDom.esc,
      fmtTime: PageDom.fmtTime,
      alertsHtml: ViewActivity.alertsHtml,
      scanHtml: ViewShield.scanHtml,
      applyTheme: ViewSettings.applyTheme,
      // The technician script may not have loaded yet.
      askTechnician: (text) => { return PageLoad.loadLaterScripts().then(() => { return ViewTechChat.askTechnician(text); }); },
      get sessionChecks() { return state.sessionChecks; },
      // The Check and Technician views are set up (their scripts loaded later).
      get viewsReady() { return PageLoad.viewsReady; },
      // Loads them now; resolves once they are set up.
      loadViews: PageLoad.loadLaterScripts,
      get themePref() { return state.themePref; }
    });
  }

  Object.defineProperty(window, "App", {
    enumerable: true,
    value: Object.freeze({
      BACKEND, SITE_URL, SIGN_IN_URL, HAS_AI, HAS_SITE, HIGH_RISK, READ_MS, ENGINE_MS, ENGINE_SPACING_MS,
      CLOUD_ABORT_MS, SCAN_CARDS, LOAD_ERROR_MAX, state, showing, go, hasStatus, isOn, addView, setUpViews, render,
    }),
  });

  // The page's scripts are deferred: they run in page order once the
  // document is parsed, and have all run when DOMContentLoaded comes.
  if (document.readyState === "complete") start();
  else document.addEventListener("DOMContentLoaded", start);
})();

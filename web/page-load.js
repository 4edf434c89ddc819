// The page's later scripts, loaded a group at a time, and the start-up
// milestones of the load benchmark.
(function () {
  "use strict";

  let firstStatusMarked = false;

  // Home shows the native status (or its no-answer state) from here on.
  function markFirstStatus() {
    if (firstStatusMarked) return;
    firstStatusMarked = true;
    mark("tovali-first-status");
    loadViewScriptsSoon();
  }

  let homeCountMarked = false;

  // Home's File Shield tile gives the quarantine count (or its empty text)
  // instead of "Loading the quarantine list…" from here on.
  function markHomeCount() {
    if (homeCountMarked) return;
    homeCountMarked = true;
    mark("tovali-home-count");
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
      scripts: ["page-list.js", "view-check.js", "view-technician.js", "view-tech-chat.js", "view-tech-panels.js",
        "view-tech-screen.js"],
      setUp: () => {
        App.setUpViews();
        App.render();
      }
    },
    later: {
      after: "views",
      scripts: ["rule-reader.js", "rule-tables.js", "rule-engine.js", "rules.js", "rule-tables-saved.js", "link-text.js",
        "link-checks.js", "scanner.js", "technician.js"],
      setUp: () => {
        App.setUpViews();
        // Only the views these scripts serve: a repaint of every view here
        // would come at any moment, and undo, say, a theme whose save just
        // failed before its message has been read.
        ["check", "technician"].forEach((name) => { App.render(name); });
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
    groupLoads[name] = Promise.all([before, loaded]).then(() => {
      group.loaded = true;
      group.setUp();
    });
    return groupLoads[name];
  }

  function groupLoaded(name) { return !!SCRIPT_GROUPS[name].loaded; }

  function loadViewScripts() { return loadGroup("views"); }
  function loadLaterScripts() { return loadGroup("later"); }

  // Home's scripts are deferred and may draw its status before the
  // document's DOMContentLoaded, while it is "interactive" already.
  let parsed = document.readyState === "complete";
  document.addEventListener("DOMContentLoaded", () => { parsed = true; });

  // After the frame that shows Home with its status, so their fetch and
  // parse do not hold that frame.
  function loadViewScriptsSoon() {
    if (!parsed) return void document.addEventListener("DOMContentLoaded", loadViewScriptsSoon);
    const later = () => { setTimeout(loadViewScripts, 0); };
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(later);
    else later();
  }

  // The message check's worker starts as soon as the Check view is about
  // to open (its button reached), and builds the rule set's tables then, on
  // its own thread, while the user opens the view and pastes: the first
  // check would otherwise wait for them. Not sooner: a worker holds about
  // 40 MB, which a session without a check never needs. The scorer takes
  // it over when its scripts have loaded (takeCheckWorker); one that
  // failed to start or to load is left to the scorer's own fall-back.
  let checkWorker = null;
  let checkWorkerFailed = false;

  function startCheckWorker() {
    if (checkWorker || checkWorkerFailed || typeof Worker !== "function") return;
    try {
      checkWorker = new Worker("scanner-worker.js");
    } catch (e) {
      checkWorkerFailed = true;
      return;
    }
    checkWorker.onerror = (e) => {
      if (e && typeof e.preventDefault === "function") e.preventDefault();
      checkWorkerFailed = true;
      if (checkWorker) checkWorker.terminate();
      checkWorker = null;
    };
  }

  // The worker started early, once, to the scorer; null when there is none.
  function takeCheckWorker() {
    const w = checkWorker;
    checkWorker = null;
    if (w) w.onerror = null;
    return w;
  }

  const LATER_VIEWS = ["check", "technician"];

  // The Check view's scripts and its worker.
  function prepareCheck() {
    startCheckWorker();
    return loadLaterScripts();
  }

  // Any control that opens a view starts the scripts it needs early.
  function initLaterViews() {
    const targets = document.querySelectorAll("[data-view].nav-item, [data-goto]");
    for (let i = 0; i < targets.length; i++) {
      const el = targets[i];
      const view = el.getAttribute("data-view") || el.getAttribute("data-goto");
      const early = view === "check" ? prepareCheck : LATER_VIEWS.indexOf(view) >= 0 ? loadLaterScripts : loadViewScripts;
      ["pointerenter", "focus", "touchstart"].forEach((type) => {
        el.addEventListener(type, early, { passive: true });
      });
    }
  }

  // Start-up milestones for the load benchmark.
  function mark(name) {
    try {
      if (window.performance && typeof performance.mark === "function") performance.mark(name);
    } catch (e) { /* timing is optional */ }
  }

  Object.defineProperty(window, "PageLoad", {
    enumerable: true,
    value: Object.freeze({
      markFirstStatus, markHomeCount, get viewsReady() { return viewsReady; }, groupLoaded, loadViewScripts,
      loadLaterScripts, LATER_VIEWS, initLaterViews, mark, SCRIPT_GROUPS, prepareCheck, startCheckWorker, takeCheckWorker,
    }),
  });
})();

// The page's one controller: the bridge to the native commands, the page
// state, the refresh loop and every view's wiring. It runs once, top to
// bottom, after rules.js, scanner.js and technician.js.
//
// Each view has an init function (binds its controls once, at start-up) and
// a paint function that render() calls; a view added later hooks into both
// lists near the end of this file. Everything a view shows comes from
// `state`; nothing paints straight from a native reply.
(function () {
  "use strict";

  // Filled in by the host when it serves this file.
  var BACKEND = "{{TOVALI_AI_BACKEND_BASE_URL}}";
  var SITE_URL = "{{TOVALI_SITE_URL}}";
  var SIGN_IN_URL = "{{TOVALI_SIGN_IN_URL}}";
  // An empty address: this build has no such service, so nothing is sent to it.
  var HAS_AI = BACKEND !== "";
  var HAS_SITE = SITE_URL !== "";

  var HIGH_RISK = 60;
  var REFRESH_MS = 15000;
  var READ_MS = 6000;
  var ENGINE_MS = 15000;
  var ENGINE_SPACING_MS = 60000;
  var CLOUD_ABORT_MS = 10000;
  var SCAN_CARDS = 30;
  var LOAD_ERROR_MAX = 140;

  // ---------------------------------------------------------------- bridge

  var host = window.__TOVALI_HOST__;
  var appMode = !!(host && typeof host.invoke === "function");

  function invoke(cmd, args) {
    if (!appMode) return Promise.reject(new Error("Not running in the Tovali app"));
    return host.invoke(cmd, args || {});
  }

  // The native call is not cancelled when the timer wins; its late reply
  // settles a promise nobody listens to any more.
  function invokeTimeout(cmd, ms, args) {
    var limit = ms || READ_MS;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { reject(new Error(cmd + " timed out")); }, limit);
      invoke(cmd, args).then(
        function (v) { clearTimeout(timer); resolve(v); },
        function (e) { clearTimeout(timer); reject(e); });
    });
  }

  // The bridge rejects with the native sentence itself; the page's own
  // failures are Error objects. Either way the view shows the bare sentence.
  function errText(e) {
    if (e && typeof e === "object" && typeof e.message === "string") return e.message;
    return String(e);
  }

  // ------------------------------------------------------------ page state

  var state = {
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
    loadErrorMsg: ""
  };
  var sessionChecks = 0;
  var refreshing = false;
  var lastEngineFetch = 0;
  var themePref = "system";

  // ------------------------------------------------------------- helpers

  function $(id) { return document.getElementById(id); }

  var ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  var NEEDS_ESCAPE = /[&<>"']/;

  function esc(s) {
    if (s === null || s === undefined) return "";
    var text = String(s);
    // Most names and paths hold none of the five; they pass untouched.
    if (!NEEDS_ESCAPE.test(text)) return text;
    return text.replace(/[&<>"']/g, function (c) { return ESCAPES[c]; });
  }

  // One formatter for every card: the default locale's date, then time,
  // as toLocaleString() gives them, without building a formatter per call.
  var timeFormat = null;
  try {
    timeFormat = new Intl.DateTimeFormat(undefined, {
      year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric"
    });
  } catch (e) {
    timeFormat = null;
  }

  // The same time stamps come back on every refresh; formatting is the
  // costliest part of a card, so each one is formatted once.
  var timeCache = new Map();
  var TIME_CACHE_MAX = 4096;

  function fmtTime(secs) {
    if (!secs) return "";
    var known = timeCache.get(secs);
    if (known !== undefined) return known;
    var out = "";
    try {
      var d = new Date(Number(secs) * 1000);
      if (!isNaN(d.getTime())) out = timeFormat ? timeFormat.format(d) : d.toLocaleString();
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
    var el = $(id);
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
    var el = $(id);
    if (el) el.addEventListener(type, fn);
  }

  // ------------------------------------------------------ long lists

  // A list that draws only what fits first and the rest as the user scrolls
  // down to it (or presses "Show more"). Cards are keyed, so a repaint
  // keeps the cards that stay, adds the new ones in their place and drops
  // the gone ones: what is shown is always the first cards of the current
  // list, each once, and the user's scroll position and focus survive.
  //   opts: key(item) unique text, html(item) one card's markup, chunk,
  //   empty markup, more(): asks the holder for more items (may be absent).
  function LongList(el, opts) {
    this.el = el;
    this.opts = opts;
    this.cards = new Map();
    this.shown = 0;
    this.items = [];
    this.total = 0;
    this.empty = false;
    var self = this;
    if (!el) return;
    this.bar = document.createElement("div");
    this.bar.className = "list-more hidden";
    this.button = document.createElement("button");
    this.button.type = "button";
    this.button.className = "btn btn-small";
    this.button.textContent = "Show more";
    this.note = document.createElement("span");
    this.note.className = "small muted";
    this.bar.appendChild(this.button);
    this.bar.appendChild(this.note);
    el.parentNode.insertBefore(this.bar, el.nextSibling);
    this.button.addEventListener("click", function () { self.more(); });
    // Coming near the end of what is drawn asks for the next part.
    if (typeof IntersectionObserver === "function") {
      this.watch = new IntersectionObserver(function (entries) {
        for (var i = 0; i < entries.length; i++) if (entries[i].isIntersecting) self.more();
      }, { rootMargin: "600px 0px" });
      this.watch.observe(this.bar);
    }
  }

  // `items`: the newest cards held, in list order; `total`: how many the
  // whole list has (more than held when the holder reads it in pages).
  LongList.prototype.paint = function (items, total) {
    if (!this.el) return;
    this.items = items;
    this.total = Math.max(total, items.length);
    // Files the count has but none held yet is no empty list.
    if (!this.total) {
      this.cards.clear();
      this.shown = 0;
      setHtml(this.el, this.opts.empty);
      this.empty = true;
      this.paintBar();
      return;
    }
    if (this.empty || this.el.__html !== undefined) {
      this.el.innerHTML = "";
      this.el.__html = undefined;
      this.empty = false;
    }
    var keys = this.keysOf(items);
    // Keep the last card the user has reached in view, wherever new ones
    // came in above it.
    var want = Math.max(this.shown, this.opts.chunk);
    if (this.lastKey !== undefined) {
      var at = keys.indexOf(this.lastKey);
      if (at >= 0) want = Math.max(want, at + 1);
    }
    this.draw(items, keys, Math.min(want, items.length));
  };

  LongList.prototype.keysOf = function (items) {
    var seen = new Map();
    return items.map(function (item) {
      var k = this.opts.key(item);
      var n = seen.get(k) || 0;
      seen.set(k, n + 1);
      return n ? k + "#" + n : k;
    }, this);
  };

  LongList.prototype.draw = function (items, keys, count) {
    var keep = new Map();
    for (var i = 0; i < count; i++) keep.set(keys[i], i);
    var self = this;
    this.cards.forEach(function (card, k) {
      if (!keep.has(k)) {
        card.remove();
        self.cards.delete(k);
      }
    });
    var next = this.el.firstElementChild;
    var added = null;
    for (var j = 0; j < count; j++) {
      var card = this.cards.get(keys[j]);
      if (!card) {
        if (!added) added = document.createElement("template");
        added.innerHTML = this.opts.html(items[j]);
        card = added.content.firstElementChild;
        this.cards.set(keys[j], card);
      }
      if (card !== next) this.el.insertBefore(card, next);
      else next = next.nextElementSibling;
    }
    this.shown = count;
    this.lastKey = count ? keys[count - 1] : undefined;
    this.paintBar();
  };

  LongList.prototype.paintBar = function () {
    if (!this.bar) return;
    var rest = this.total - this.shown;
    show(this.bar, rest > 0);
    if (rest > 0) setText2(this.note, "Showing " + this.shown + " of " + this.total);
    // The observer reports only changes; looking again after each part
    // keeps the list filling while its end stays near the window.
    if (this.watch && rest > 0) {
      this.watch.unobserve(this.bar);
      this.watch.observe(this.bar);
    }
  };

  LongList.prototype.more = function () {
    if (!this.el || this.shown >= this.total || this.el.offsetParent === null) return;
    if (this.shown < this.items.length) {
      var keys = this.keysOf(this.items);
      this.draw(this.items, keys, Math.min(this.shown + this.opts.chunk, this.items.length));
    } else if (this.opts.more) {
      this.opts.more();
    }
  };

  function setText2(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  // ------------------------------------------------------- refresh loop

  var READS = ["get_status", "get_settings", "get_alerts", "get_scans", "get_quarantine", "get_account_status"];
  // Quarantine items read per page: the first page at each change, the
  // rest as the user scrolls down to them.
  var QUARANTINE_PAGE = 50;

  // The revision of each list as it was last read. The status carries the
  // native revisions; a list whose revision has not moved is not asked for
  // again, so an unchanged list costs nothing on either side. A status
  // without them (an older native side) means every list is read each time.
  var known = { alerts: null, scans: null, quarantine: null };

  function revisionOf(status, key) {
    return status && typeof status[key] === "number" ? status[key] : null;
  }

  function settle(p) {
    return p.then(function (v) { return { ok: true, v: v }; }, function (e) { return { ok: false, e: e }; });
  }

  var SKIPPED = { ok: true, skipped: true };

  // The quarantine list's first pages: as many as are held now (at least
  // one), plus the files that came in since, so nothing the user has
  // scrolled to moves out of the pages held.
  function quarantineHead(status) {
    var grown = quarantinePaged() && typeof status.quarantineCount === "number" ? status.quarantineCount - quarantineTotal() : 0;
    var n = Math.max(QUARANTINE_PAGE, state.quarantine.length + Math.max(0, grown));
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
    var statusRead = settle(invokeTimeout("get_status", READ_MS));
    var settingsRead = settle(invokeTimeout("get_settings", READ_MS));
    var accountRead = settle(invokeTimeout("get_account_status", READ_MS));
    var firstStatus = !hasStatus();
    // The lists wait for the status: it says which of them changed.
    var listsRead = statusRead.then(function (st) {
      // Without a status nothing is known to be unchanged: every list is
      // read (the quarantine still by pages when the native side can).
      var status = st.ok ? st.v : null;
      if (firstStatus && status) paintHomeEarly(status);
      var revs = {
        alerts: revisionOf(status, "alertsRevision"),
        scans: revisionOf(status, "scansRevision"),
        quarantine: revisionOf(status, "quarantineRevision")
      };
      function due(name) { return revs[name] === null || revs[name] !== known[name]; }
      var paged = revisionOf(status || state.status, "quarantineRevision") !== null;
      return Promise.all([
        due("alerts") ? settle(invokeTimeout("get_alerts", READ_MS)) : SKIPPED,
        due("scans") ? settle(invokeTimeout("get_scans", READ_MS)) : SKIPPED,
        due("quarantine") ? settle(paged ? quarantineHead(status || state.status) : invokeTimeout("get_quarantine", READ_MS)) : SKIPPED
      ]).then(function (lists) { return { revs: revs, paged: paged, lists: lists }; });
    });
    return Promise.all([statusRead, settingsRead, accountRead, listsRead]).then(function (all) {
      var lists = all[3].lists;
      var revs = all[3].revs;
      // In the page's list order, for the first-failure message.
      var r = [all[0], all[1], lists[0], lists[1], lists[2], all[2]];
      try {
        if (r[0].ok) state.status = r[0].v;
        if (r[1].ok && r[1].v) state.settings = r[1].v;
        if (r[2].ok && !r[2].skipped) {
          state.alerts = list(r[2].v);
          known.alerts = revs.alerts;
        }
        if (r[3].ok && !r[3].skipped) {
          state.scans = list(r[3].v);
          known.scans = revs.scans;
        }
        if (r[4].ok && !r[4].skipped) {
          state.quarantine = list(r[4].v);
          known.quarantine = revs.quarantine;
        }
        if (r[5].ok && r[5].v) state.account = r[5].v;
        fetchEngine();
        var failed = r.filter(function (x) { return !x.ok; })[0];
        state.loadErrorMsg = failed ? errText(failed.e).slice(0, LOAD_ERROR_MAX) : "";
      } finally {
        state.loading = false;
        refreshing = false;
        render();
      }
    });
  }

  // Reads the next page of a paged quarantine list. The revision the held
  // pages were read at goes with the request: a list that changed since
  // refuses it, and the held pages are read again from the top instead, so
  // the pages shown always come from one list.
  var readingMore = false;

  function readMoreQuarantine() {
    if (!appMode || !quarantinePaged() || readingMore) return Promise.resolve();
    if (state.quarantine.length >= quarantineTotal()) return Promise.resolve();
    readingMore = true;
    var held = state.quarantine;
    var args = { offset: held.length, limit: QUARANTINE_PAGE };
    if (known.quarantine !== null) args.revision = known.quarantine;
    return invokeTimeout("get_quarantine", READ_MS, args).then(function (page) {
      // A refresh may have replaced the pages meanwhile; this page then
      // belongs to another list and is dropped.
      if (state.quarantine !== held) return;
      state.quarantine = held.concat(list(page));
    }, function () {
      if (state.quarantine !== held) return;
      return invokeTimeout("get_quarantine", READ_MS, { offset: 0, limit: held.length + QUARANTINE_PAGE }).then(function (v) {
        if (state.quarantine !== held) return;
        state.quarantine = list(v);
        // Read at an unknown revision: the next refresh reads it again.
        known.quarantine = null;
      }, function () { /* the list keeps what it showed */ });
    }).then(function () {
      readingMore = false;
      paintSafely(renderShield);
    });
  }

  // The engine probe may take ~10 s natively, so it is read apart from the
  // dashboard, at most once a minute, and never holds the Home view.
  function fetchEngine() {
    if (!appMode) return;
    var now = Date.now();
    if (now - lastEngineFetch < ENGINE_SPACING_MS) return;
    lastEngineFetch = now;
    invokeTimeout("get_engine_status", ENGINE_MS).then(function (v) {
      if (v) {
        var hadDefender = defenderPresent();
        state.engine = v;
        paintSafely(renderEngine);
        // The cards offer a Defender scan only where the tool is there.
        if (defenderPresent() !== hadDefender) paintSafely(renderShield);
      }
    }, function () { /* the line keeps its last text */ });
  }

  // ------------------------------------------------------------ navigation

  var VIEWS = ["home", "check", "shield", "technician", "activity", "settings"];
  var currentView = "home";

  // The long lists of a view are built only while it shows; go() builds
  // them when the view opens.
  function showing(view) { return currentView === view; }

  function go(view) {
    var items = document.querySelectorAll(".nav-item[data-view]");
    for (var i = 0; i < items.length; i++) {
      var active = items[i].getAttribute("data-view") === view;
      items[i].classList.toggle("active", active);
      if (active) items[i].setAttribute("aria-current", "page");
      else items[i].removeAttribute("aria-current");
    }
    for (var j = 0; j < VIEWS.length; j++) {
      var section = $("view-" + VIEWS[j]);
      if (section) section.classList.toggle("active", VIEWS[j] === view);
    }
    currentView = view;
    // Lists of a view that was not showing were left as they were.
    if (view === "shield") paintSafely(renderShieldLists);
    if (view === "activity") paintSafely(renderActivityList);
    window.scrollTo(0, 0);
    markDrawn(view);
  }

  // For the load benchmark: the first frame painted after a view opened.
  function markDrawn(view) {
    if (typeof requestAnimationFrame !== "function") return;
    requestAnimationFrame(function () {
      requestAnimationFrame(function () { mark("tovali-drawn-" + view); });
    });
  }

  function initNavigation() {
    var targets = document.querySelectorAll("[data-view].nav-item, [data-goto]");
    for (var i = 0; i < targets.length; i++) {
      (function (el) {
        el.addEventListener("click", function () {
          go(el.getAttribute("data-view") || el.getAttribute("data-goto"));
        });
      })(targets[i]);
    }
  }

  // ---------------------------------------------------------- Home, Activity

  function hasStatus() { return state.status !== null && state.status !== undefined; }
  function isOn() { return hasStatus() && !!state.status.watcherEnabled && !!state.status.watcherRunning; }

  function watchingSentence() {
    var s = state.status;
    if (s.firstScanRunning) {
      return "First scan in progress: checked " + num(s.firstScanScanned) + " of " + num(s.firstScanTotal) +
        " existing files…";
    }
    var names = ["Downloads"];
    if (state.settings && state.settings.watchDesktop) names.push("Desktop");
    if (state.settings && state.settings.watchDocuments) names.push("Documents");
    var text = "Watching " + names.join(", ") + " (including subfolders) for risky new files.";
    if (s.autostartEnabled) text += " Tovali starts when you sign in — turn off in Settings.";
    return text;
  }

  function heroFace() {
    if (state.loading && !hasStatus()) {
      return { cls: "hero loading", eyebrow: "Tovali protection", title: "Checking protection…", detail: "One moment." };
    }
    if (!hasStatus() && appMode) {
      return {
        cls: "hero attention", eyebrow: "Action needed", title: "Couldn’t read protection status",
        detail: "Tovali is running, but its background service didn’t answer" +
          (state.loadErrorMsg ? " (" + state.loadErrorMsg + ")" : "") + ". Try reopening the app."
      };
    }
    if (!hasStatus()) {
      return {
        cls: "hero attention", eyebrow: "Preview", title: "Preview mode",
        detail: "Install the Tovali app for background protection. Checking messages still works here."
      };
    }
    if (isOn()) return { cls: "hero", eyebrow: "Protected", title: "You’re protected", detail: watchingSentence() };
    return {
      cls: "hero attention", eyebrow: "Action needed", title: "Protection is off",
      detail: "Turn the watcher on and Tovali will flag risky new files."
    };
  }

  function renderHero() {
    var face = heroFace();
    var hero = $("statusHero");
    if (hero && hero.className !== face.cls) hero.className = face.cls;
    setText("statusEyebrow", face.eyebrow);
    setText("statusTitle", face.title);
    setText("statusDetail", face.detail);
    var btn = $("statusToggleBtn");
    if (btn) {
      setText("statusToggleBtn", isOn() ? "Turn off" : "Turn on");
      btn.disabled = !hasStatus();
    }
  }

  function renderActivityStrip() {
    var dot = $("dlDot");
    if (dot) dot.className = "status-dot " + (isOn() ? "on" : "off");
    setText("dlTitle", !hasStatus() ? "Watcher unavailable" : isOn() ? "Downloads watcher is on" : "Downloads watcher is off");
    setText("dlDetail", hasStatus() && state.status.watchingPath ? "Watching " + state.status.watchingPath : "This device only.");
    var btn = $("dlToggleBtn");
    if (btn) {
      setText("dlToggleBtn", isOn() ? "Turn off" : "Turn on");
      btn.disabled = !hasStatus();
    }
  }

  function renderTiles() {
    var pillText = !hasStatus() ? "Unavailable" : isOn() ? "On" : "Off";
    var pillClass = !hasStatus() ? "pill" : isOn() ? "pill on" : "pill off";
    ["tileWatcherPill", "tileShieldPill"].forEach(function (id) {
      var pill = $(id);
      if (!pill) return;
      setText(id, pillText);
      if (pill.className !== pillClass) pill.className = pillClass;
    });
    var path = hasStatus() && state.status.watchingPath ? String(state.status.watchingPath) : "";
    // The sentence says what the pill says: an Off watcher watches nothing.
    setText("statWatcherPath", !hasStatus() ? "New risky files get flagged."
      : !isOn() ? "Not watching: turn the watcher on to check new files."
      : path ? "Watching your Downloads folder." : "New risky files get flagged.");
    var pathEl = $("statWatcherPath");
    if (pathEl) pathEl.title = path;

    var held = quarantineTotal();
    var watched = hasStatus() ? list(state.status.watchingPaths).length : 0;
    setText("tileShieldDetail", held > 0 ? held + " file(s) held in quarantine."
      : hasStatus() && !isOn() ? "Not scanning new files while the watcher is off."
      : watched > 0 ? "Scanning " + watched + " watched folder(s)."
      : "Scans new files. Holds high-risk ones.");
    setText("statChecks", String(sessionChecks));
    setText("statAlerts", String(state.alerts.length));
  }

  function renderSidebar() {
    [["alertBadge", state.alerts.length], ["quarantineBadge", quarantineTotal()]].forEach(function (b) {
      var el = $(b[0]);
      if (!el) return;
      setText(b[0], String(b[1]));
      show(el, b[1] > 0);
    });
    if (hasStatus() && state.status.version) setText("versionLine", "v" + state.status.version);
  }

  function flagsHtml(flags) {
    return "<ul>" + list(flags).map(function (f) { return "<li>" + esc(f) + "</li>"; }).join("") + "</ul>";
  }

  function riskClass(score) { return num(score) >= HIGH_RISK ? "alert high" : "alert"; }

  function cardHead(name, score) {
    return '<div class="alert-head"><strong>' + esc(name) + '</strong><span class="alert-score">Risk ' +
      num(score) + "/100</span></div>";
  }

  function alertsHtml(alerts, limit) {
    alerts = list(alerts);
    if (!alerts.length) return '<p class="empty">Nothing yet. You’re all clear so far.</p>';
    return alerts.slice(0, limit).map(alertHtml).join("");
  }

  var ACTIVITY_CARDS = 50;
  var ACTIVITY_CHUNK = 20;

  function alertHtml(a) {
    return '<div class="' + riskClass(a.score) + '">' + cardHead(a.fileName, a.score) +
      '<p class="small muted">' + esc(fmtTime(a.timestampSecs)) + "</p>" +
      flagsHtml(a.flags) +
      '<p class="small"><strong>Safest next step:</strong> ' + esc(a.safestNextStep) + "</p></div>";
  }

  var activityList = null;

  function renderActivityList() {
    if (!activityList) {
      activityList = new LongList($("dlAlerts"), {
        // Alert ids repeat; the whole card is its own key.
        key: alertHtml, html: alertHtml, chunk: ACTIVITY_CHUNK,
        empty: '<p class="empty">Nothing yet. You’re all clear so far.</p>'
      });
    }
    var shown = state.alerts.slice(0, ACTIVITY_CARDS);
    activityList.paint(shown, shown.length);
  }

  function renderAlertLists() {
    setHtml($("dashAlerts"), alertsHtml(state.alerts, 3));
    if (showing("activity")) renderActivityList();
  }

  function toggleWatcher() {
    if (!hasStatus()) return;
    invoke("set_watcher_enabled", { enabled: !isOn() }).then(function (s) {
      if (s) state.settings = s;
      return refresh();
    }, function () {
      // Not reported: the refresh repaints what really happened.
      return refresh();
    });
  }

  function clearHistory() {
    if (!appMode) {
      state.alerts = [];
      render();
      return;
    }
    invoke("clear_alerts").then(refresh, refresh);
  }

  function initHome() {
    on("statusToggleBtn", "click", toggleWatcher);
    on("quickScanFileBtn", "click", function () {
      go("shield");
      pickAndScan(false);
    });
  }

  function initActivity() {
    on("dlToggleBtn", "click", toggleWatcher);
    on("clearAlertsBtn", "click", clearHistory);
  }

  // ------------------------------------------------------------- File Shield

  // A message that answers a click is brought into sight when the click was
  // far from it (a card low in a long list, a switch high up the view).
  function revealMsg(id) {
    var el = $(id);
    if (el && el.textContent && typeof el.scrollIntoView === "function") el.scrollIntoView({ block: "nearest" });
  }

  function shieldMsg(text) {
    setText("shieldMsg", text || "");
    revealMsg("shieldMsg");
  }

  function defenderPresent() { return !!(state.engine && state.engine.defender && state.engine.defender.installed); }

  // A scan record names the vault entry it went to; once that entry left the
  // list (restored or deleted), the file is no longer held.
  var heldIdsFor = null, heldIds = {};
  function stillHeld(id) {
    if (id === null || id === undefined || id === "") return false;
    if (heldIdsFor !== state.quarantine) {
      heldIdsFor = state.quarantine;
      heldIds = {};
      list(state.quarantine).forEach(function (q) { if (q) heldIds[String(q.id)] = true; });
    }
    return heldIds[String(id)] === true;
  }

  function scanHtml(r, showActions) {
    var held = stillHeld(r.quarantinedId);
    var mark = held ? " · <strong>Quarantined</strong>" : "";
    var flags = list(r.flags).length ? flagsHtml(r.flags) : '<p class="small muted">No local red flags.</p>';
    var cloud = r.cloud === "not_checked" ? "Cloud hash check: not run yet" : esc(r.cloud);
    var html = '<div class="' + riskClass(r.score) + '">' + cardHead(r.fileName, r.score) +
      '<p class="small muted">' + esc(r.verdict) + " · " + esc(fmtTime(r.timestampSecs)) + mark + "</p>" +
      flags +
      '<p class="hash">SHA-256: ' + (r.sha256 === null || r.sha256 === undefined ? "unavailable" : esc(r.sha256)) +
      "<br>" + cloud + "</p>";
    if (showActions && !held) {
      var p = esc(r.path);
      html += '<div class="row">' +
        '<button type="button" class="btn btn-small" data-open-file="' + p + '" data-score="' + num(r.score) + '">Open file</button>' +
        '<button type="button" class="btn btn-small" data-reveal-file="' + p + '">Show in folder</button>' +
        '<button type="button" class="btn btn-small" data-quarantine="' + p + '">Quarantine this file</button>' +
        (defenderPresent() ? '<button type="button" class="btn btn-small" data-defender="' + p + '">Scan with Microsoft Defender</button>' : "") +
        (HAS_AI ? '<button type="button" class="btn btn-small" data-cloud="' + esc(r.sha256 || "") + '">Cloud hash check</button>' : "") +
        "</div>";
    }
    return html + "</div>";
  }

  function quarantineHtml(q) {
    var flags = list(q.flags).length ? flagsHtml(q.flags) : "";
    var id = esc(q.id);
    return '<div class="alert high">' + cardHead(q.fileName, q.score) +
      '<p class="small muted">From: ' + esc(q.originalPath) + "<br>Quarantined " + esc(fmtTime(q.quarantinedAtSecs)) + "</p>" +
      flags +
      '<div class="row"><button type="button" class="btn btn-small" data-restore="' + id + '">Restore file</button>' +
      '<button type="button" class="btn btn-small" data-delete-q="' + id + '">Delete permanently</button></div></div>';
  }

  // The number of quarantined files: the native count when the list is
  // read in pages, else the list itself.
  function quarantineTotal() {
    var n = state.quarantine.length;
    return quarantinePaged() ? Math.max(n, state.status.quarantineCount) : n;
  }

  // A native side that keeps list revisions also reads the list in pages;
  // state.quarantine then holds only the newest pages.
  function quarantinePaged() {
    return hasStatus() && typeof state.status.quarantineRevision === "number" &&
      typeof state.status.quarantineCount === "number";
  }

  var QUARANTINE_CHUNK = 20;
  var quarantineList = null;

  function renderShieldLists() {
    if (!quarantineList) {
      quarantineList = new LongList($("quarantineList"), {
        key: function (q) { return String(q && q.id); },
        html: quarantineHtml,
        chunk: QUARANTINE_CHUNK,
        empty: '<p class="empty">Nothing quarantined. High-risk new files are held here automatically.</p>',
        more: readMoreQuarantine
      });
    }
    quarantineList.paint(state.quarantine, quarantineTotal());
    setHtml($("scanList"), state.scans.length ? state.scans.slice(0, SCAN_CARDS).map(function (r) { return scanHtml(r, true); }).join("")
      : '<p class="empty">No files scanned yet.</p>');
  }

  function renderShield() {
    var paths = hasStatus() ? list(state.status.watchingPaths) : [];
    setText("watchPaths", paths.length ? "Watching: " + paths.join("  ·  ") : "Watched folders appear here inside the installed app.");
    setText("quarantineCount", quarantineTotal() + " file(s) held safely");
    if (showing("shield")) renderShieldLists();
    bindShieldButtons();
  }

  // A confirmed action: cancel calls nothing and says nothing.
  function confirmed(question) { return window.confirm(question); }

  function runCardAction(cmd, args, okText, failPrefix, thenRefresh) {
    invoke(cmd, args).then(function (v) {
      shieldMsg(typeof okText === "function" ? okText(v) : okText);
      if (thenRefresh) refresh();
    }, function (e) {
      shieldMsg(failPrefix + errText(e));
    });
  }

  var CARD_ACTIONS = {
    restore: function (b) {
      if (!confirmed("Restore this file to its original location? Only do this if you are sure it is safe.")) return;
      runCardAction("restore_quarantine", { id: b.getAttribute("data-restore") },
        function (path) { return "Restored to " + (path === null || path === undefined ? "" : String(path)); }, "Restore failed: ", true);
    },
    deleteQ: function (b) {
      if (!confirmed("Permanently delete this quarantined file? This cannot be undone.")) return;
      runCardAction("delete_quarantine", { id: b.getAttribute("data-delete-q") }, "Quarantined file deleted.", "Delete failed: ", true);
    },
    quarantine: function (b) {
      if (!confirmed("Move this file to Tovali quarantine? You can restore it later.")) return;
      runCardAction("quarantine_path", { path: b.getAttribute("data-quarantine") }, "File quarantined.", "Quarantine failed: ", true);
    },
    defender: function (b) {
      shieldMsg("Asking Microsoft Defender to scan…");
      runCardAction("defender_scan", { path: b.getAttribute("data-defender") }, String, "", false);
    },
    open: function (b) {
      var score = parseInt(b.getAttribute("data-score"), 10);
      if (!isFinite(score)) score = 0;
      var yes = false;
      if (score >= HIGH_RISK) {
        if (!confirmed("This file scored " + score + "/100 (high risk). Opening it could harm your computer. Open anyway?")) {
          shieldMsg("Not opened. Quarantine is the safer choice.");
          return;
        }
        yes = true;
      }
      if (!appMode) {
        shieldMsg("Opening files runs inside the installed Tovali app.");
        return;
      }
      runCardAction("open_scanned_file", { path: b.getAttribute("data-open-file"), score: score, confirmed: yes },
        String, "Open failed: ", false);
    },
    reveal: function (b) {
      if (!appMode) {
        shieldMsg("Showing files runs inside the installed Tovali app.");
        return;
      }
      runCardAction("reveal_scanned_file", { path: b.getAttribute("data-reveal-file") }, String, "Show in folder failed: ", false);
    },
    cloud: function (b) { cloudCheck(b.getAttribute("data-cloud") || ""); }
  };

  var CARD_BUTTONS = [
    ["data-open-file", "open"], ["data-reveal-file", "reveal"], ["data-quarantine", "quarantine"],
    ["data-defender", "defender"], ["data-cloud", "cloud"], ["data-restore", "restore"], ["data-delete-q", "deleteQ"]
  ];

  // One listener on the document serves every card button that carries one
  // of the attributes, wherever it is (lists or the manual result). Binding
  // again is a no-op, so an action never runs twice, and a repaint of 500
  // cards does not touch a thousand buttons.
  var shieldButtonsBound = false;

  function bindShieldButtons() {
    if (shieldButtonsBound) return;
    shieldButtonsBound = true;
    document.addEventListener("click", function (e) {
      var b = e.target && e.target.closest ? e.target.closest("button") : null;
      if (!b || b.disabled) return;
      for (var i = 0; i < CARD_BUTTONS.length; i++) {
        if (b.hasAttribute(CARD_BUTTONS[i][0])) {
          CARD_ACTIONS[CARD_BUTTONS[i][1]](b);
          return;
        }
      }
    });
  }

  function chosenPath(choice) {
    if (Array.isArray(choice)) return choice[0];
    if (choice && typeof choice === "object") return choice.path;
    return choice;
  }

  function pickAndScan(directory) {
    if (!appMode || !host.dialog || typeof host.dialog.open !== "function") {
      shieldMsg("File scanning runs inside the installed Tovali app.");
      return Promise.resolve();
    }
    shieldMsg(directory ? "Choose a folder…" : "Choose a file…");
    var scanned = false;
    return Promise.resolve()
      .then(function () {
        return host.dialog.open({
          title: directory ? "Scan a folder with Tovali" : "Scan a file with Tovali",
          directory: !!directory,
          multiple: false
        });
      })
      .then(function (choice) {
        var path = chosenPath(choice);
        if (path === null || path === undefined || path === "") {
          shieldMsg("No file chosen. Nothing scanned.");
          return;
        }
        shieldMsg("Scanning…");
        return invoke(directory ? "scan_folder" : "scan_file", { path: String(path) }).then(function (reply) {
          var records = Array.isArray(reply) ? reply : reply ? [reply] : [];
          setHtml($("manualResult"), records.length
            ? records.slice(0, SCAN_CARDS).map(function (r) { return scanHtml(r, true); }).join("")
            : '<p class="muted">No files found to scan.</p>');
          bindShieldButtons();
          shieldMsg("Scanned " + records.length + " file(s). Highest risk first.");
          scanned = true;
        });
      })
      .catch(function (e) { shieldMsg("Scan failed: " + errText(e)); })
      .then(function () { if (scanned) return refresh(); });
  }

  function renderEngine() {
    var e = state.engine;
    if (!e) return;
    var text = num(e.yaraRuleCount) + " Tovali pattern rules run on every file. ";
    var c = e.clamav || {};
    if (c.installed) {
      text += "ClamAV detected (" + (c.kind || "clamscan") + (c.version ? ", " + c.version : "") + ")";
      // Switched off by the user, or (the native note says) left out for
      // another reason such as a missing signature database.
      var otherReason = !c.enabled && typeof c.note === "string" && c.note && c.note.indexOf("TOVALI_CLAMAV=off") < 0;
      text += c.enabled ? " — File Shield asks it to report on new files; it never deletes."
        : otherReason ? " — " + c.note : " — disabled for Tovali (TOVALI_CLAMAV=off).";
    } else {
      text += "ClamAV is not installed on this computer, so Tovali uses its built-in checks only (it does not bundle or download ClamAV).";
    }
    if (defenderPresent()) text += " Microsoft Defender is available for a second opinion on any scanned file.";
    // The advice to keep Defender on is given only where Defender is.
    var advice = defenderPresent() ? "keep Defender or your antivirus on" : "keep your antivirus on";
    var keep = defenderPresent() ? "Keep Windows Defender, your Mac\u2019s built-in protection or another antivirus on."
      : "Keep your system\u2019s own protection or another antivirus on.";
    var i, els = document.querySelectorAll("[data-av-advice]");
    for (i = 0; i < els.length; i++) if (els[i].textContent !== advice) els[i].textContent = advice;
    els = document.querySelectorAll("[data-av-keep]");
    for (i = 0; i < els.length; i++) if (els[i].textContent !== keep) els[i].textContent = keep;
    setText("engineLine", text);
  }

  // The page's only own network request: the file's hash, never its bytes
  // and never the account token.
  function cloudCheck(sha256) {
    if (!HAS_AI) {
      shieldMsg("Cloud hash check needs an AI service that this build of Tovali does not have. Local verdict stands.");
      return Promise.resolve();
    }
    if (!sha256) {
      shieldMsg("No hash available for cloud check.");
      return Promise.resolve();
    }
    shieldMsg("Checking hash reputation (file contents are not uploaded)…");
    var unreachable = "Cloud check could not reach Tovali’s server. Local verdict stands.";
    var abort = typeof AbortController === "function" ? new AbortController() : null;
    var timer = setTimeout(function () { if (abort) abort.abort(); }, CLOUD_ABORT_MS);
    var request;
    try {
      request = fetch(BACKEND.replace(/\/+$/, "") + "/check-hash", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ sha256: String(sha256).toLowerCase() }),
        signal: abort ? abort.signal : undefined,
        credentials: "omit"
      });
    } catch (e) {
      request = Promise.reject(e);
    }
    return request
      .then(function (res) {
        clearTimeout(timer);
        return res.json();
      })
      .then(function (j) {
        j = j && typeof j === "object" ? j : {};
        if (j.configured !== true) {
          shieldMsg("Cloud hash check is not configured yet (needs a VirusTotal licence on Tovali’s server). Local verdict stands.");
        } else if (j.found !== true) {
          shieldMsg("Cloud: this exact file is unknown to VirusTotal. Unknown does not mean safe.");
        } else {
          shieldMsg("Cloud: " + num(j.malicious) + " engines flag malicious, " + num(j.suspicious) + " suspicious, " +
            num(j.undetected) + " undetected.");
        }
      })
      .catch(function () {
        clearTimeout(timer);
        shieldMsg(unreachable);
      });
  }

  function initShield() {
    on("scanFileBtn", "click", function () { pickAndScan(false); });
    on("scanFolderBtn", "click", function () { pickAndScan(true); });
  }

  // ---------------------------------------------------------------- Settings

  function settingMsg(text) {
    setText("settingsMsg", text || "");
    revealMsg("settingsMsg");
  }

  function inAppOnly(label) { return label + " can only be changed inside the installed Tovali app."; }

  function bindToggle(id, cmd, key, label) {
    var el = $(id);
    if (!el) return;
    el.addEventListener("change", function () {
      var enabled = el.checked;
      if (!appMode) {
        el.checked = !!state.settings[key];
        settingMsg(inAppOnly(label));
        return;
      }
      invoke(cmd, { enabled: enabled }).then(function (s) {
        if (s) state.settings = s;
        settingMsg(label + (enabled ? " turned on." : " turned off."));
        refresh();
      }, function (e) {
        el.checked = !!state.settings[key];
        settingMsg("Could not change " + label.toLowerCase() + ": " + errText(e));
      });
    });
  }

  var FOLDER_SWITCHES = [
    { id: "setWatchDesktop", folder: "desktop", label: "Desktop watching" },
    { id: "setWatchDocuments", folder: "documents", label: "Documents watching" },
    { id: "setAutoQuarantine", folder: "autoQuarantine", label: "Auto-quarantine" }
  ];

  function bindFolderSwitches() {
    FOLDER_SWITCHES.forEach(function (row) {
      var el = $(row.id);
      if (!el) return;
      el.addEventListener("change", function () {
        var enabled = el.checked;
        if (!appMode) {
          el.checked = !enabled;
          settingMsg(inAppOnly(row.label));
          return;
        }
        invoke("set_watch_folder", { folder: row.folder, enabled: enabled }).then(function (s) {
          if (s) state.settings = s;
          // The text names what was asked for, not where the switch sits by now.
          settingMsg(row.label + (enabled ? " turned on." : " turned off."));
          refresh();
        }, function (e) {
          settingMsg("Could not change: " + errText(e));
          refresh();
        });
      });
    });
  }

  var SWITCHES = [
    ["setWatcher", "watcherEnabled"], ["setWatchDesktop", "watchDesktop"],
    ["setWatchDocuments", "watchDocuments"], ["setAutoQuarantine", "autoQuarantineHighRisk"]
  ];
  var LATER_SWITCHES = [["setNotifications", "notificationsEnabled"], ["setAutostart", "autostartEnabled"]];

  function paintSwitches(rows) {
    var s = state.settings || {};
    rows.forEach(function (row) {
      var el = $(row[0]);
      if (el) el.checked = !!s[row[1]];
    });
  }

  var THEMES = ["light", "dark", "system"];
  var darkQuery = null;

  function applyTheme(pref) {
    themePref = THEMES.indexOf(pref) >= 0 ? pref : "system";
    var dark = themePref === "dark" || (themePref === "system" && !!darkQuery && darkQuery.matches);
    var theme = dark ? "dark" : "light";
    if (document.documentElement.getAttribute("data-theme") !== theme) {
      document.documentElement.setAttribute("data-theme", theme);
    }
    try {
      window.localStorage.setItem("tovali-theme", themePref);
    } catch (e) { /* storage unavailable: the look still changes */ }
    var buttons = document.querySelectorAll("[data-theme-choice]");
    for (var i = 0; i < buttons.length; i++) {
      var active = buttons[i].getAttribute("data-theme-choice") === themePref;
      buttons[i].classList.toggle("active", active);
      buttons[i].setAttribute("aria-checked", active ? "true" : "false");
    }
  }

  function initTheme() {
    try {
      darkQuery = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
    } catch (e) {
      darkQuery = null;
    }
    var stored = null;
    try {
      stored = window.localStorage.getItem("tovali-theme");
    } catch (e) {
      stored = null;
    }
    applyTheme(stored || "system");
    if (darkQuery) {
      var follow = function () { if (themePref === "system") applyTheme("system"); };
      if (typeof darkQuery.addEventListener === "function") darkQuery.addEventListener("change", follow);
      else if (typeof darkQuery.addListener === "function") darkQuery.addListener(follow);
    }
  }

  // The native preference is the lasting one: once get_settings has
  // answered, it wins over the local copy.
  function renderTheme() {
    var pref = state.settings && state.settings.themePreference;
    if (pref && pref !== themePref) applyTheme(pref);
  }

  function chooseTheme(value) {
    applyTheme(value);
    if (!appMode) {
      settingMsg("Appearance preview only here; it saves inside the installed app.");
      return;
    }
    invoke("set_theme_preference", { preference: value }).then(function (s) {
      if (s) state.settings = s;
      settingMsg("Appearance: " + value + ".");
    }, function (e) {
      settingMsg("Could not save appearance: " + errText(e));
    });
  }

  function initSettings() {
    bindToggle("setWatcher", "set_watcher_enabled", "watcherEnabled", "Downloads watcher");
    bindToggle("setNotifications", "set_notifications_enabled", "notificationsEnabled", "High-risk notifications");
    bindToggle("setAutostart", "set_autostart_enabled", "autostartEnabled", "Start at sign-in");
    bindFolderSwitches();
    var buttons = document.querySelectorAll("[data-theme-choice]");
    for (var i = 0; i < buttons.length; i++) {
      (function (b) {
        b.addEventListener("click", function () { chooseTheme(b.getAttribute("data-theme-choice")); });
      })(buttons[i]);
    }
    setText("updateMsg", "Automatic updates turn on with the first signed release." +
      (HAS_SITE ? " Until then, get new versions from " + SITE_URL + "." : ""));
    on("updateBtn", "click", function () {
      if (!appMode) {
        setText("updateMsg", "Update checks run inside the installed Tovali app.");
        return;
      }
      invoke("check_for_updates").then(function (text) {
        setText("updateMsg", text === null || text === undefined ? "" : String(text));
      }, function (e) {
        setText("updateMsg", errText(e));
      });
    });
  }

  // --------------------------------------------- views built by other parts

  // Account card and sidebar chip. The page sees only the account status;
  // the session's tokens stay on the native side. Every text is set as text.
  var ACCOUNT_SIGNED_IN_MSG = "Signed in. This device is linking to your account and syncing in the background.";
  var GOOGLE_MS = 200000;
  var SYNC_REFRESH_MS = 2500;
  var IN_APP_SIGN_IN = "Sign-in runs inside the installed Tovali app.";

  function signedIn() { return !!(state.account && state.account.signedIn); }

  function planLabel(plan) {
    if (plan === null || plan === undefined || plan === "") return null;
    var s = String(plan);
    return s.charAt(0).toUpperCase() + s.slice(1) + " plan";
  }

  function accountMsg(text) { setText("accountMsg", text || ""); }

  function accountBusy(busy) {
    ["accountGoogleBtn", "accountSignInBtn", "accountMagicBtn", "accountVerifyBtn"].forEach(function (id) {
      var b = $(id);
      if (b) b.disabled = !!busy;
    });
  }

  function applyAccount(status, msg) {
    if (status !== null && status !== undefined) state.account = status;
    accountBusy(false);
    accountMsg(msg || "");
    render();
  }

  function firstChar(s) {
    var chars = Array.from(String(s));
    return chars.length ? chars[0] : "";
  }

  // Rebuilt only when the picture or the initial changes, so the 15 s
  // repaint does not reload the image.
  function paintAvatar(url, initial) {
    var av = $("accountAvatar");
    if (!av) return;
    var key = (url || "") + "\n" + initial;
    if (av.__key === key) return;
    av.__key = key;
    av.textContent = "";
    if (url && String(url).indexOf("https://") === 0) {
      var img = document.createElement("img");
      img.alt = "";
      img.addEventListener("error", function () { av.textContent = initial; });
      img.src = String(url);
      av.appendChild(img);
    } else {
      av.textContent = initial;
    }
  }

  function renderAccount() {
    var a = state.account;
    var chip = $("signInBtn");
    if (!signedIn()) {
      show($("accountSignedOut"), true);
      show($("accountSignedIn"), false);
      setText("accountChipName", "Continue with Google");
      setText("accountChipDetail", "Attach your Tovali account");
      paintAvatar(null, "G");
      if (chip) chip.setAttribute("aria-label", "Sign in with Google");
      setText("planBadge", "Free plan");
      setText("accountLine", "Not signed in. Stats are from this device only; sign in (Settings \u2192 Account) to sync checks and quarantine history to your dashboard.");
      return;
    }
    var email = a.email ? String(a.email) : "";
    var name = a.displayName ? String(a.displayName) : "";
    var plan = planLabel(a.plan);
    show($("accountSignedOut"), false);
    show($("accountSignedIn"), true);
    setText("accountChipName", name || email || "Tovali account");
    setText("accountChipDetail", (plan || "Account attached") + (name && email ? " \u00b7 " + email : ""));
    paintAvatar(a.avatarUrl, firstChar(name || email || "Tovali").toUpperCase());
    if (chip) chip.setAttribute("aria-label", "Open account settings");
    setText("planBadge", plan || "Signed in");
    setText("accountLine", "Signed in as " + (email || "your account") + (plan ? " \u00b7 " + plan : "") +
      ". Checks sync to your dashboard (scores and flags only).");
    setText("accountWho", "Signed in as " + (email || "your account") +
      (plan ? " on the " + plan + "." : ". Plan will appear once it loads from your account."));
    var queued = num(a.queuedEvents);
    setText("accountSyncLine",
      (a.deviceRegistered ? "This device is registered to your account. " : "Registering this device\u2026 ") +
      (queued > 0 ? queued + " event(s) waiting to sync (they upload automatically when you are back online)." : "Everything is synced.") +
      (a.lastSyncError ? " Last sync note: " + a.lastSyncError : ""));
  }

  function fieldValue(id) {
    var el = $(id);
    return el ? el.value : "";
  }

  function setField(id, value) {
    var el = $(id);
    if (el) el.value = value;
  }

  function signInWithPassword() {
    if (!appMode) return accountMsg(IN_APP_SIGN_IN);
    accountBusy(true);
    accountMsg("Signing in\u2026");
    return invoke("account_sign_in", { email: fieldValue("accountEmail").trim(), password: fieldValue("accountPassword") }).then(function (s) {
      setField("accountPassword", "");
      applyAccount(s, ACCOUNT_SIGNED_IN_MSG);
      refresh();
    }, function (e) {
      accountBusy(false);
      accountMsg(errText(e));
    });
  }

  function requestCode() {
    if (!appMode) return accountMsg(IN_APP_SIGN_IN);
    accountBusy(true);
    accountMsg("Sending your sign-in email\u2026");
    return invoke("account_request_magic_link", { email: fieldValue("accountEmail").trim() }).then(function (text) {
      accountBusy(false);
      show($("accountCodeRow"), true);
      accountMsg(text === null || text === undefined ? "" : String(text));
    }, function (e) {
      accountBusy(false);
      accountMsg(errText(e));
    });
  }

  function verifyCode() {
    if (!appMode) return accountMsg(IN_APP_SIGN_IN);
    accountBusy(true);
    accountMsg("Verifying your code\u2026");
    return invoke("account_verify_code", { email: fieldValue("accountEmail").trim(), code: fieldValue("accountCode").trim() }).then(function (s) {
      setField("accountCode", "");
      applyAccount(s, ACCOUNT_SIGNED_IN_MSG);
      refresh();
    }, function (e) {
      accountBusy(false);
      accountMsg(errText(e));
    });
  }

  function startGoogleSignIn() {
    if (!appMode) return accountMsg("Google sign-in runs inside the installed Tovali app.");
    accountBusy(true);
    accountMsg("Opening your browser for Google sign-in\u2026 finish there, then come back. Tovali is listening on this computer for the callback.");
    return invokeTimeout("account_google_sign_in", GOOGLE_MS).then(function (s) {
      applyAccount(s, "Signed in with Google. Session saved in the app; syncing in the background.");
      refresh();
    }, function (e) {
      accountBusy(false);
      accountMsg(errText(e));
    });
  }

  function signOut() {
    return invoke("account_sign_out").then(function (s) {
      applyAccount(s, "Signed out. Nothing will sync from this device until you sign in again.");
    }, function (e) { accountMsg(errText(e)); });
  }

  function syncNow() {
    return invoke("account_sync_now").then(function (s) {
      applyAccount(s, "Syncing in the background\u2026");
      setTimeout(refresh, SYNC_REFRESH_MS);
    }, function (e) { accountMsg(errText(e)); });
  }

  function openInBrowser() { window.open(SIGN_IN_URL || SITE_URL, "_blank", "noopener"); }

  function openSignIn() {
    if (!appMode) return openInBrowser();
    return invoke("open_sign_in").then(null, openInBrowser);
  }

  function initAccount() {
    on("accountSignInBtn", "click", function () { signInWithPassword(); });
    on("accountMagicBtn", "click", function () { requestCode(); });
    on("accountVerifyBtn", "click", function () { verifyCode(); });
    on("accountGoogleBtn", "click", function () { startGoogleSignIn(); });
    on("accountSignOutBtn", "click", function () { signOut(); });
    on("accountSyncBtn", "click", function () { syncNow(); });
    on("signInBtn2", "click", function () { openSignIn(); });
    on("signInBtn", "click", function () {
      go("settings");
      if (!signedIn()) startGoogleSignIn();
    });
  }

  // Check view. The check runs in the scanner's worker, so a long paste
  // never freezes the page; only the score and warning titles leave it.
  var EXAMPLES = {
    bec: "Hi, this is the owner. We changed our bank details \u2014 please wire the invoice payment of $12,400 to the new account today. Keep this confidential and do not call the office, I am in a meeting. Urgent.",
    cra: "This is the CRA. You owe back taxes and an arrest warrant will be issued. Pay immediately with gift cards or bitcoin to avoid arrest.",
    deal: "Guaranteed passive income with our done-for-you proven system. Only 3 spots left \u2014 pay the upfront activation fee and sign today, no need for a lawyer.",
    normal: "Hi Dana, attached is invoice 1042 for last week\u2019s delivery, $860 due in 30 days on the usual account. Let me know if anything looks off. Thanks, Sam"
  };
  var PILLS = { low: "Low risk", caution: "Caution", high: "High risk", "very-high": "High risk" };
  var TOP_FLAGS = 3;
  var checksAsked = 0;
  var checksRunning = 0;

  function checkBusy(delta) {
    checksRunning += delta;
    var b = $("scanBtn");
    if (!b) return;
    var busy = checksRunning > 0;
    b.disabled = busy;
    b.setAttribute("aria-busy", busy ? "true" : "false");
    b.textContent = busy ? "Checking\u2026" : "Check it";
  }

  function resultHtml(r) {
    var flags = list(r.flags);
    var notes = list(r.notes);
    var n = flags.length;
    var html = '<div class="verdict-hero"><div class="score-ring"><span class="score-num">' + num(r.score) +
      '</span><span class="score-of">/ 100</span></div><div class="verdict-text"><span class="verdict-pill">' +
      esc(PILLS[r.level] || "Low risk") + '</span><div class="verdict">' + esc(r.verdict) + '</div><div class="verdict-sub">' +
      n + " warning sign" + (n === 1 ? "" : "s") + " \u00b7 checked on this device</div></div></div>" +
      '<div class="next-step"><h3>Recommended action</h3><p>' + esc(r.safestNextStep) + "</p></div>" +
      '<div class="row result-actions"><button type="button" class="btn btn-primary" id="explainAiBtn">Explain with AI</button></div>';
    if (n) {
      html += '<h3 class="flags-head">Top warning signs</h3><ul class="flags">' + flags.map(function (t, i) {
        return "<li" + (i >= TOP_FLAGS ? ' class="flag-hidden"' : "") + '><span class="fi" aria-hidden="true">!</span>' + esc(t) + "</li>";
      }).join("") + (n > TOP_FLAGS ? '<li class="flag-more"><button type="button" class="link-btn" id="flagsMoreBtn">See all ' + n + " signs</button></li>" : "") + "</ul>";
    } else {
      html += '<p class="muted">No red-flag patterns matched. Still verify before sending money or codes.</p>';
    }
    if (notes.length) {
      html += '<details class="result-details"><summary>Checks (' + notes.length + ')</summary><ul class="flags">' + notes.map(function (t) {
        return '<li><span class="fi ok" aria-hidden="true">\u2713</span>' + esc(t) + "</li>";
      }).join("") + "</ul></details>";
    }
    return html + '<p class="muted small">Rules ' + esc(r.rulesVersion) + " \u00b7 a low score is not a guarantee of safety.</p>";
  }

  function toggleFlags(card, n) {
    var items = card.querySelectorAll(".flags")[0].children;
    var btn = $("flagsMoreBtn");
    var hidden = card.querySelector(".flags li.flag-hidden");
    for (var i = TOP_FLAGS; i < items.length; i++) {
      if (items[i].classList.contains("flag-more")) continue;
      items[i].classList.toggle("flag-hidden", !hidden);
    }
    if (btn) btn.textContent = hidden ? "Show top 3 only" : "See all " + n + " signs";
  }

  function explainQuestion(r) {
    var flags = list(r.flags);
    return "Explain this Tovali scan result in plain language and the safest next step. Score: " + num(r.score) +
      "/100. Verdict: " + r.verdict + ". Warning signs: " + (flags.length ? flags.slice(0, 6).join("; ") : "none matched") +
      ". Do not change the score or guarantee safety.";
  }

  function showResult(r) {
    var card = $("scanResult");
    if (!card) return;
    card.className = "card result level-" + r.level;
    card.innerHTML = resultHtml(r);
    var ring = card.querySelector(".score-ring");
    if (ring) ring.style.setProperty("--score", String(num(r.score)));
    var more = $("flagsMoreBtn");
    if (more) more.addEventListener("click", function () { toggleFlags(card, list(r.flags).length); });
    var explain = $("explainAiBtn");
    if (explain) explain.addEventListener("click", function () {
      go("technician");
      askTechnician(explainQuestion(r));
    });
  }

  function runScan() {
    var input = $("scanInput");
    var card = $("scanResult");
    var text = input ? input.value.trim() : "";
    if (!text) {
      if (card) {
        card.className = "card result";
        card.innerHTML = '<p class="muted">Paste a message or link first, then choose \u201cCheck it\u201d.</p>';
      }
      return Promise.resolve();
    }
    var mine = ++checksAsked;
    checkBusy(1);
    // A check asked for before the scorer has loaded waits for it.
    return laterLoaded.then(function () { return window.TovaliScanner.scoreTextAsync(text); }).then(function (r) {
      sessionChecks++;
      // Only the newest check paints; every finished one counts and reports.
      if (mine === checksAsked) showResult(r);
      if (appMode) invoke("report_scan_result", { kind: "message", score: r.score, flags: list(r.flags) }).then(null, function () {});
      render();
    }).then(function () { checkBusy(-1); }, function (e) {
      checkBusy(-1);
      if (window.console) console.error(e);
    });
  }

  // Once rules.js has run.
  function paintRulesLine() {
    var rules = window.TOVALI_RULES;
    setText("rulesLine", "Rules " + (window.TOVALI_RULES_VERSION || "") + " \u00b7 " +
      (Array.isArray(rules) ? rules.length : 0) + " patterns \u00b7 on-device");
  }

  function initCheck() {
    on("scanBtn", "click", function () { runScan(); });
    on("scanClearBtn", "click", function () {
      setField("scanInput", "");
      var card = $("scanResult");
      if (card) {
        card.className = "card result hidden";
        card.innerHTML = "";
      }
    });
    var chips = document.querySelectorAll("#view-check [data-example]");
    for (var i = 0; i < chips.length; i++) {
      (function (chip) {
        chip.addEventListener("click", function () {
          var key = chip.getAttribute("data-example");
          setField("scanInput", Object.prototype.hasOwnProperty.call(EXAMPLES, key) ? EXAMPLES[key] : "");
          runScan();
        });
      })(chips[i]);
    }
  }

  // Technician view and Device panel. The AI answers first when it can; any
  // failure falls back to the on-device diagnosis, never to a made-up answer.
  // Readings shown come only from a snapshot the native side took.
  // Set once technician.js has loaded (after Home has its status).
  var TT = null;
  var TECH_MEMORY_KEY = "tovali-tech-memory";
  var TECH_MEMORY_KEEP = 30;
  var TECH_HISTORY_SENT = 12;
  // The native side refuses a longer history; older entries go first.
  var TECH_HISTORY_MAX_BYTES = 20000;
  var TECH_PLAN_MAX = 200;
  var DEVICE_LINE_MAX = 1800;
  var SNAPSHOT_MS = 20000;
  var TECH_ASK_MS = 45000;
  var CAPTURE_MS = 20000;
  var SCREEN_ASK_MS = 45000;
  var DEVICE_BUILD_MS = 30000;

  var TECH_MODE_LINES = {
    conversation: "Conversation: answers only. Nothing runs or changes.",
    diagnostic: "Diagnostic: read-only checks. Nothing is changed.",
    guided: "Guided: steps for you to follow. You make the changes.",
    automatic: "Automatic: safe actions only, each with your approval.",
    autopilot: "Autopilot: still asks approval for every change."
  };
  var TECH_ACTION_LABELS = {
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
  var TECH_MUTATING = ["restart_watcher", "clear_tovali_cache", "flush_dns", "set_refresh_rate", "set_display_resolution",
    "set_power_plan", "set_volume", "set_mute", "set_brightness", "set_theme"];
  var NOTE_UNAVAILABLE = "AI technician unavailable \u2014 on-device diagnosis:";
  var NOTE_SIGN_IN = "Sign in for the full AI technician \u2014 on-device diagnosis for now:";
  var NOTE_NOT_SET_UP = "AI answers need an AI service that this build of Tovali does not have \u2014 on-device diagnosis:";

  var techMode = "diagnostic";
  var techHistory = loadTechMemory();
  var techSnapshot = null;
  var deviceProfile = null;
  var lastTechHtml = null;
  var techInFlight = Object.create(null);
  var screenState = "off";
  var screenImage = null;

  function loadTechMemory() {
    try {
      var v = JSON.parse(window.localStorage.getItem(TECH_MEMORY_KEY));
      return Array.isArray(v) ? v : [];
    } catch (e) {
      return [];
    }
  }

  function saveTechMemory() {
    techHistory = techHistory.slice(-TECH_MEMORY_KEEP);
    try {
      window.localStorage.setItem(TECH_MEMORY_KEY, JSON.stringify(techHistory));
    } catch (e) { /* the chat goes on from page memory */ }
  }

  function remember(role, text, intent) {
    var entry = { role: role, text: text };
    if (intent !== undefined) entry.intent = intent;
    techHistory.push(entry);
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
  var PAGE_PLATFORM = /linux/i.test(String(navigator.platform || "")) ? "linux" : "other";

  function listHtml(title, items) {
    if (!items || !items.length) return "";
    return "<p><strong>" + esc(title) + "</strong></p><ul>" +
      items.map(function (i) { return "<li>" + esc(i) + "</li>"; }).join("") + "</ul>";
  }

  function techAdd(html, cls) {
    var chat = $("techChat");
    if (!chat) return null;
    cls = cls || "tovali";
    if (html === lastTechHtml && cls !== "user" && chat.lastElementChild) {
      techReveal(chat.lastElementChild);
      return chat.lastElementChild;
    }
    lastTechHtml = html;
    var empty = $("techEmpty");
    if (empty && empty.parentNode) empty.parentNode.removeChild(empty);
    var div = document.createElement("div");
    div.className = "tech-msg tech-bubble " + cls;
    div.innerHTML = html;
    chat.appendChild(div);
    techReveal(div);
    return div;
  }

  // The composer stays stuck to the bottom of the window, so "into view"
  // means above it: the newest message ends just over the composer's top,
  // or starts at the top of the window when it is taller than the room.
  function techReveal(el) {
    if (!el || typeof el.getBoundingClientRect !== "function") return;
    var r = el.getBoundingClientRect();
    if (!r.width && !r.height) return;  // the view is not showing
    var composer = document.querySelector(".tech-composer");
    var bottom = window.innerHeight;
    if (composer) bottom = Math.min(bottom, composer.getBoundingClientRect().top);
    bottom -= 8;
    var top = 8;
    var delta = 0;
    if (r.bottom - r.top > bottom - top || r.top < top) delta = r.top - top;
    else if (r.bottom > bottom) delta = r.bottom - bottom;
    if (delta) window.scrollBy(0, delta);
  }

  function techSay(text) { return techAdd(esc(text)); }

  // The newest entries before the question, as the backend reads them.
  function aiHistory() {
    var rows = techHistory.slice(-TECH_HISTORY_SENT).map(function (e) {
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
    var d = deviceProfile;
    if (!d) return "";
    var displays = list(d.displays).map(function (x) {
      return num(x && x.width) + "x" + num(x && x.height) + "@" + num(x && x.refreshHz) + "Hz (supported: " +
        list(x && x.supportedRefreshHz).join("/") + "Hz)";
    });
    var line = "OS: " + (d.osVersion || d.os || "") +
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
    var q = String(text === null || text === undefined ? "" : text).trim();
    if (!q) {
      techStatus("Describe the problem first.");
      return Promise.resolve();
    }
    techAdd(esc(q), "user");
    var history = aiHistory();
    remember("user", q);
    saveTechMemory();
    if (!appMode) return localReply(q, "");
    techStatus("Tovali is thinking\u2026");
    return invokeTimeout("technician_ask", TECH_ASK_MS, {
      question: q,
      historyJson: JSON.stringify(history),
      deviceSummary: deviceSummaryText()
    }).then(function (reply) {
      techStatus("");
      var answer = reply && typeof reply === "object" ? reply.answer : null;
      if (typeof answer !== "string" || answer === "") return localReply(q, NOTE_UNAVAILABLE);
      remember("tovali", answer);
      saveTechMemory();
      var msg = techAdd(answerHtml(answer), "tovali ai");
      var steps;
      try {
        steps = aiSteps(reply.toolCalls);
      } catch (e) {
        return localReply(q, NOTE_UNAVAILABLE);
      }
      var plan = TT.planToolRequest(q, PAGE_PLATFORM);
      if (plan && plan.steps) steps = steps.concat(plan.steps);
      renderTechSteps(msg, steps, answer);
    }, function (e) {
      techStatus("");
      var code = techErr(e);
      return localReply(q, code.indexOf("AI_NOT_SET_UP") >= 0 ? NOTE_NOT_SET_UP
        : code.indexOf("AI_NOT_SIGNED_IN") >= 0 ? NOTE_SIGN_IN : NOTE_UNAVAILABLE);
    });
  }

  function aiSteps(calls) {
    if (calls === undefined || calls === null) return [];
    if (!Array.isArray(calls)) throw new Error("toolCalls is not a list");
    return calls.map(function (c) {
      var id = String(c && c.actionId);
      var param = paramText(c && c.param);
      var step = { actionId: id, label: withParam(actionLabel(id), param) };
      if (param !== null) step.param = param;
      return step;
    });
  }

  function localReply(q, note) {
    var needsSnapshot = appMode && !techSnapshot &&
      (techMode === "diagnostic" || techMode === "automatic" || techMode === "autopilot");
    return (needsSnapshot ? runDiagnostic() : Promise.resolve(null)).then(function () {
      var d = TT.diagnose(q, techSnapshot, techHistory);
      remember("tovali", d.reply, d.intent);
      saveTechMemory();
      var noteHtml = note ? '<p class="small muted">' + esc(note) + "</p>" : "";
      var showSteps = techMode === "guided" || techMode === "automatic" || techMode === "autopilot";
      var html = noteHtml + "<p>" + esc(d.reply) + "</p>" +
        listHtml("Possible causes (hypotheses, not confirmed)", d.causes) +
        listHtml("Checks", d.checks) +
        (showSteps ? listHtml("Guided steps", d.steps) : "") +
        "<p><strong>Question:</strong> " + esc(d.followUp) + "</p>";
      var plan = TT.planToolRequest(q, PAGE_PLATFORM);
      if (plan && plan.summary && !d.intent) html = noteHtml + "<p>" + esc(plan.summary) + "</p>";
      else if (plan && plan.kind === "open_app_refused") html += "<p>" + esc(plan.summary) + "</p>";
      var msg = techAdd(html);
      var steps = d.actions.map(function (id) { return { actionId: id, label: actionLabel(id) }; });
      if (plan && plan.steps) steps = steps.concat(plan.steps);
      renderTechSteps(msg, steps, d.reply);
    });
  }

  function renderTechSteps(msg, steps, planText) {
    var unique = TT.dedupeActions(steps || []);
    if (!msg || !unique.length || techMode === "conversation") return;
    // A reply shown once for two identical answers keeps one row of buttons.
    if (msg.querySelector(".tech-actions")) return;
    var row = document.createElement("div");
    row.className = "row tech-actions";
    unique.forEach(function (s) {
      var step = s && typeof s === "object" ? s : { actionId: s };
      var id = String(step.actionId);
      var b = document.createElement("button");
      b.type = "button";
      b.className = "btn btn-small";
      b.textContent = step.label || actionLabel(id);
      b.addEventListener("click", function () {
        runTechAction(id, String(planText || "").slice(0, TECH_PLAN_MAX), paramText(step.param), b);
      });
      row.appendChild(b);
    });
    msg.appendChild(row);
    if (msg === $("techChat").lastElementChild) techReveal(msg);
  }

  function runTechAction(id, planText, param, button) {
    var key = id + ":" + (param === null || param === undefined ? "" : param);
    if (techInFlight[key]) return Promise.resolve();
    techInFlight[key] = true;
    if (button) button.disabled = true;
    var done = function () {
      delete techInFlight[key];
      if (button) button.disabled = false;
    };
    var label = actionLabel(id);
    var mutating = TECH_MUTATING.indexOf(id) >= 0;
    if (techMode === "conversation") {
      techSay("Conversation mode runs nothing. Switch to Diagnostic, Guided, or Automatic Repair.");
      done();
      return Promise.resolve();
    }
    if (mutating && techMode !== "automatic" && techMode !== "autopilot") {
      techSay("\u201c" + label + "\u201d changes your computer, so it needs Automatic Repair mode plus your approval. Switch mode above, then tap it again.");
      done();
      return Promise.resolve();
    }
    var approved = false;
    if (mutating) {
      var ok = window.confirm("Allow Tovali to run: " + withParam(label, param) + "?\n\n" +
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
      mode: techMode,
      approved: approved,
      plan: planText || label,
      param: param === undefined ? null : param
    }).then(function (entry) {
      var outcome = entry && entry.outcome !== undefined && entry.outcome !== null ? String(entry.outcome) : "";
      techSay(outcome);
      remember("tovali", withParam("Tool " + id, param) + " result: " + outcome);
      saveTechMemory();
      refreshTechLog();
      refresh();
    }, function (e) {
      techSay(techErr(e));
    }).then(function () {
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
    return invokeTimeout("get_system_snapshot", SNAPSHOT_MS).then(function (snap) {
      renderSnapshot(snap);
      techStatus(snap && snap.cancelled ? "Diagnostic stopped." : "Diagnostic complete \u2014 tap System to see readings.");
      techStop(false);
      return snap;
    }, function (e) {
      techStatus("Diagnostic failed: " + techErr(e));
      techStop(false);
      return null;
    });
  }

  function snapshotTiles(s) {
    var cpu = s.cpuModel ? s.cpuModel + (present(s.cpuCores) && Number(s.cpuCores) !== 0 ? " (" + s.cpuCores + " threads)" : "") : null;
    var ram = present(s.ramTotalMb) && Number(s.ramTotalMb) !== 0
      ? gb(present(s.ramUsedMb) ? s.ramUsedMb : 0) + " / " + gb(s.ramTotalMb) + " GB used" : null;
    var disk = present(s.diskFreeMb)
      ? gb(s.diskFreeMb) + " GB" + (present(s.diskTotalMb) && Number(s.diskTotalMb) !== 0 ? " of " + gb(s.diskTotalMb) + " GB" : "") : null;
    var up = present(s.uptimeSecs)
      ? Math.floor(Number(s.uptimeSecs) / 3600) + "h " + Math.floor((Number(s.uptimeSecs) % 3600) / 60) + "m" : null;
    var procs = list(s.topProcesses).map(function (p) {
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
    techSnapshot = s;
    setText("techSnapshotTime", "Collected " + fmtTime(s.collectedAtSecs) + (s.cancelled ? " (stopped early)" : ""));
    var tiles = snapshotTiles(s).map(function (t) {
      var v = present(t[1]) && String(t[1]) !== "" ? String(t[1]) : "Unavailable";
      return '<div class="snapshot-tile"><span class="small muted">' + esc(t[0]) + "</span><strong>" + esc(v) + "</strong></div>";
    }).join("");
    setHtml($("techSnapshot"), '<div class="snapshot-grid">' + tiles + "</div>" +
      listHtml("Unavailable (not guessed)", list(s.unavailable)));
  }

  function refreshTechLog() {
    if (!appMode) return Promise.resolve();
    return invoke("get_technician_log").then(renderTechLog, function () { /* the panel keeps what it showed */ });
  }

  function renderTechLog(entries) {
    var rows = list(entries);
    if (!rows.length) {
      setHtml($("techLog"), '<p class="empty">No technician actions yet.</p>');
      return;
    }
    setHtml($("techLog"), rows.map(function (e) {
      return '<div class="' + (e.success ? "alert" : "alert high") + '">' +
        '<div class="alert-head"><strong>' + esc(actionLabel(e.actionId)) + "</strong><span>" + (e.success ? "Done" : "Failed") + "</span></div>" +
        '<div class="small muted">' + esc(fmtTime(e.timestampSecs)) + "</div>" +
        "<p>" + esc(e.outcome) + "</p>" +
        "<details><summary>Details</summary><p>Mode: " + esc(e.mode) + "<br>Checked: " + esc(e.verification) +
        "<br>Undo: " + esc(e.rollback) + "</p></details></div>";
    }).join(""));
  }

  function emergencyStop() {
    if (appMode) invoke("cancel_technician").then(null, function () {});
    if (screenState !== "off") {
      screenState = "off";
      screenReset("Stopped \u2014 screenshot deleted, nothing sent.");
    } else {
      techStatus("Stopping\u2026");
    }
  }

  // ---- screen share: nothing is captured before "Capture screen", nothing
  // sent before "Send"; the image lives in page memory only.

  function screenSet(event) {
    screenState = TT.screenTransition(screenState, event);
    return screenState;
  }

  function screenReset(message) {
    screenImage = null;
    var img = $("techScreenPreview");
    if (img) img.removeAttribute("src");
    show($("techScreenPreviewWrap"), false);
    show($("techScreenSend"), false);
    show($("techScreenCapture"), true);
    show($("techScreenModal"), false);
    techStop(false);
    if (message) techStatus(message);
  }

  function screenOpen() {
    if (!appMode) {
      techSay("Screen sharing runs inside the installed Tovali app. Nothing was captured.");
      return;
    }
    if (!HAS_AI) {
      techSay("Screen questions need an AI service that this build of Tovali does not have. Nothing was captured.");
      return;
    }
    if (screenState !== "off") return;
    screenSet("request");
    screenReset();
    show($("techScreenModal"), true);
    var cap = $("techScreenCapture");
    if (cap) cap.focus();
  }

  function screenCapture() {
    if (screenState !== "consent") return Promise.resolve();
    screenSet("approve");
    var btn = $("techScreenCapture");
    if (btn) {
      btn.disabled = true;
      btn.textContent = "Capturing\u2026";
    }
    techStop(true);
    return invokeTimeout("capture_screen", CAPTURE_MS, { consent: true }).then(function (shot) {
      // A capture that ends after a cancel is dropped unseen.
      if (!TT.screenCanCapture(screenState)) return;
      screenImage = shot && typeof shot.imageDataUrl === "string" ? shot.imageDataUrl : null;
      screenSet("captured");
      var img = $("techScreenPreview");
      if (img && screenImage) img.src = screenImage;
      setText("techScreenNote", String(shot && shot.note ? shot.note : "") + " Check it, then Send or Cancel. Nothing has been sent yet.");
      show($("techScreenPreviewWrap"), true);
      show($("techScreenCapture"), false);
      show($("techScreenSend"), true);
      techStop(false);
    }, function (e) {
      if (!TT.screenCanCapture(screenState)) return;
      screenSet("error");
      screenState = "off";
      screenReset();
      techSay(techErr(e));
    }).then(function () {
      if (btn) {
        btn.disabled = false;
        btn.textContent = "Capture screen";
      }
    });
  }

  function screenSend() {
    if (screenState !== "preview" || !screenImage) return Promise.resolve();
    screenSet("send");
    var input = $("techInput");
    var q = input ? input.value.trim() : "";
    if (!q) q = "What is this on my screen and what should I do next?";
    show($("techScreenModal"), false);
    techStop(true);
    techStatus("Tovali AI is reading your screenshot\u2026");
    techAdd(esc("\ud83d\udcf7 " + q), "user");
    var image = screenImage;
    // After a cancel the dialog has been reset already; a late reply is dropped.
    var late = false;
    return invokeTimeout("screen_ask", SCREEN_ASK_MS, { question: q, imageDataUrl: image, consent: true }).then(function (answer) {
      if (!TT.screenCanSend(screenState)) { late = true; return; }
      screenSet("done");
      var text = answer === null || answer === undefined ? "" : String(answer);
      remember("user", "[screenshot] " + q);
      remember("tovali", text);
      techAdd(answerHtml(text), "tovali ai");
      if (input) input.value = "";
    }, function (e) {
      if (!TT.screenCanSend(screenState)) { late = true; return; }
      screenSet("error");
      techSay(techErr(e));
    }).then(function () {
      if (late) return;
      screenState = "off";
      screenReset("Screenshot deleted from this device. Tovali does not store it.");
    });
  }

  function screenCancel() {
    var before = screenState;
    screenSet("cancel");
    screenState = "off";
    if (appMode) invoke("cancel_technician").then(null, function () {});
    screenReset(before === "preview" || before === "sending"
      ? "Cancelled \u2014 screenshot deleted, nothing sent."
      : "Cancelled \u2014 nothing was captured.");
  }

  // ---- Device panel

  function deviceMsg(text) { setText("techDeviceMsg", text); }

  function loadDeviceProfile(firstRun) {
    if (!appMode) {
      renderDeviceProfile();
      return Promise.resolve();
    }
    return invoke("get_device_profile").then(function (p) {
      deviceProfile = p && typeof p === "object" ? p : null;
      renderDeviceProfile();
      if (!deviceProfile && firstRun) {
        show($("techDevicePanel"), true);
        var btn = $("techDeviceBtn");
        if (btn) btn.setAttribute("aria-expanded", "true");
      }
    }, function () {
      renderDeviceProfile();
    });
  }

  // "60, 144Hz", or a sentence when the display reported none.
  function ratesText(rates) { return rates.length ? rates.map(num).join(", ") + "Hz" : "none reported"; }

  function renderDeviceProfile() {
    var el = $("techDevice");
    if (!el) return;
    var d = deviceProfile;
    if (!d) {
      setHtml(el, '<p class="empty">No device profile yet. Build one so Tovali adapts to this computer \u2014 stored only here, no serials or files, delete anytime.</p>');
      return;
    }
    var displays = list(d.displays).map(function (x) {
      return esc(x && x.name ? x.name : "Display") + ": " + num(x && x.width) + "x" + num(x && x.height) + " at " +
        num(x && x.refreshHz) + "Hz (supported: " + ratesText(list(x && x.supportedRefreshHz)) + ")";
    });
    var apps = list(d.detectedApps);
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
    return invokeTimeout("build_device_profile", DEVICE_BUILD_MS, { consent: true }).then(function (p) {
      deviceProfile = p && typeof p === "object" ? p : null;
      renderDeviceProfile();
      deviceMsg("Device profile saved locally. Tovali is now adapted to this computer.");
    }, function (e) {
      deviceMsg("Could not build profile: " + errText(e));
    });
  }

  function deleteDeviceProfile() {
    if (!appMode) return Promise.resolve();
    if (!window.confirm("Delete the local device profile?")) return Promise.resolve();
    return invoke("delete_device_profile").then(function () {
      deviceProfile = null;
      renderDeviceProfile();
      deviceMsg("Device profile deleted.");
    }, function (e) {
      deviceMsg("Delete failed: " + errText(e));
    });
  }

  function clearTechMemory() {
    techHistory = [];
    saveTechMemory();
    deviceMsg("Chat memory cleared from this computer.");
  }

  function initTechnician() {
    // A Linux desktop is captured as its whole X display: say so, rather
    // than the other systems' rule.
    if (PAGE_PLATFORM === "linux") setText("techScreenScope", "(every monitor on this X display)");
    TT = window.TovaliTechnician || null;
    if (!TT) return;
    var chips = document.querySelectorAll("#view-technician .mode-chip");
    for (var i = 0; i < chips.length; i++) {
      (function (chip) {
        chip.addEventListener("click", function () {
          var mode = chip.getAttribute("data-mode");
          if (!Object.prototype.hasOwnProperty.call(TECH_MODE_LINES, mode)) return;
          techMode = mode;
          for (var j = 0; j < chips.length; j++) {
            var active = chips[j] === chip;
            chips[j].classList.toggle("active", active);
            chips[j].setAttribute("aria-checked", active ? "true" : "false");
          }
          setText("techModeLine", TECH_MODE_LINES[mode]);
        });
      })(chips[i]);
    }
    [["techSystemBtn", "techSystemPanel"], ["techLogBtn", "techLogPanel"], ["techDeviceBtn", "techDevicePanel"]].forEach(function (pair) {
      on(pair[0], "click", function () {
        var panel = $(pair[1]);
        if (!panel) return;
        var open = panel.classList.contains("hidden");
        show(panel, open);
        $(pair[0]).setAttribute("aria-expanded", open ? "true" : "false");
      });
    });
    var input = $("techInput");
    var send = function () {
      if (!input) return;
      var text = input.value;
      input.value = "";
      grow();
      askTechnician(text);
    };
    var grow = function () {
      if (!input) return;
      input.style.height = "auto";
      input.style.height = Math.min(input.scrollHeight, 160) + "px";
    };
    on("techSendBtn", "click", send);
    if (input) {
      input.addEventListener("keydown", function (ev) {
        if (ev.key === "Enter" && !ev.shiftKey) {
          ev.preventDefault();
          send();
        }
      });
      input.addEventListener("input", grow);
    }
    var examples = document.querySelectorAll("#view-technician [data-tech-example]");
    for (var k = 0; k < examples.length; k++) {
      (function (b) {
        b.addEventListener("click", function () { askTechnician(b.getAttribute("data-tech-example")); });
      })(examples[k]);
    }
    on("techDiagBtn", "click", function () { runDiagnostic(); });
    on("techStopBtn", "click", emergencyStop);
    on("techScreenBtn", "click", screenOpen);
    on("techScreenCapture", "click", function () { screenCapture(); });
    on("techScreenSend", "click", function () { screenSend(); });
    on("techScreenCancel", "click", screenCancel);
    on("techDeviceBuild", "click", function () { buildDeviceProfile(); });
    on("techDeviceDelete", "click", function () { deleteDeviceProfile(); });
    on("techMemoryClear", "click", clearTechMemory);
    refreshTechLog();
    loadDeviceProfile(true);
  }

  // --------------------------------------------------------------- render

  // One view's fault must not leave the others unpainted.
  function paintSafely(fn) {
    try {
      fn();
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  var PAINTERS = [
    renderHero,
    renderActivityStrip,
    renderTiles,
    renderSidebar,
    renderAlertLists,
    function () { paintSwitches(SWITCHES); },
    renderShield,
    renderTheme,
    function () { paintSwitches(LATER_SWITCHES); },
    renderAccount,
    renderEngine
  ];

  function render() {
    for (var i = 0; i < PAINTERS.length; i++) paintSafely(PAINTERS[i]);
  }

  // ---------------------------------------------------------------- events

  function subscribe() {
    if (!appMode || !host.event || typeof host.event.listen !== "function") return;
    ["tovali-alert", "tovali-account"].forEach(function (name) {
      host.event.listen(name, function () { refresh(); });
    });
  }

  // --------------------------------------------------------------- start-up

  var firstStatusMarked = false;

  // Home shows the native status (or its no-answer state) from here on.
  function markFirstStatus() {
    if (firstStatusMarked) return;
    firstStatusMarked = true;
    mark("tovali-first-status");
    // Inserted scripts run as tasks of their own once fetched, so Home's
    // paint is not held; no timer, which a paused page clock would stop.
    loadLaterScripts();
  }

  // The Check and Technician views' scripts are not needed to show Home, so
  // they load once Home has its status, in page order; their views are set
  // up when they have run.
  var LATER_SCRIPTS = ["rules.js", "scanner.js", "technician.js"];
  var laterStarted = false;
  var viewsReady = false;
  var laterReady = null;
  var laterLoaded = new Promise(function (resolve) { laterReady = resolve; });

  function loadLaterScripts() {
    if (laterStarted) return;
    laterStarted = true;
    var left = LATER_SCRIPTS.length;
    var done = function () {
      if (--left > 0) return;
      [paintRulesLine, initTechnician].forEach(paintSafely);
      viewsReady = true;
      laterReady();
    };
    LATER_SCRIPTS.forEach(function (name) {
      var el = document.createElement("script");
      el.src = name;
      el.async = false;  // run in page order
      el.onload = done;
      el.onerror = done;
      document.body.appendChild(el);
    });
  }

  // Start-up milestones for the load benchmark.
  function mark(name) {
    try {
      if (window.performance && typeof performance.mark === "function") performance.mark(name);
    } catch (e) { /* timing is optional */ }
  }

  initTheme();
  initNavigation();
  setText("siteNote", SITE_URL);
  show($("siteNote"), HAS_SITE);
  show($("signInBtn2"), HAS_SITE);
  [initSettings, initHome, initActivity, initShield, initAccount, initCheck].forEach(paintSafely);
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
    askTechnician: askTechnician,
    get sessionChecks() { return sessionChecks; },
    // The Check and Technician views are set up (their scripts loaded later).
    get viewsReady() { return viewsReady; },
    get themePref() { return themePref; }
  });
})();

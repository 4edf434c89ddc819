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

  function esc(s) {
    if (s === null || s === undefined) return "";
    return String(s)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  function fmtTime(secs) {
    if (!secs) return "";
    try {
      var d = new Date(Number(secs) * 1000);
      if (isNaN(d.getTime())) return "";
      return d.toLocaleString();
    } catch (e) {
      return "";
    }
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

  // ------------------------------------------------------- refresh loop

  var READS = ["get_status", "get_settings", "get_alerts", "get_scans", "get_quarantine", "get_account_status"];

  function refresh() {
    if (!appMode) {
      state.loading = false;
      render();
      return Promise.resolve();
    }
    if (refreshing) return Promise.resolve();
    refreshing = true;
    var reads = READS.map(function (cmd) {
      return invokeTimeout(cmd, READ_MS).then(
        function (v) { return { ok: true, v: v }; },
        function (e) { return { ok: false, e: e }; });
    });
    return Promise.all(reads).then(function (r) {
      try {
        if (r[0].ok) state.status = r[0].v;
        if (r[1].ok && r[1].v) state.settings = r[1].v;
        if (r[2].ok) state.alerts = list(r[2].v);
        if (r[3].ok) state.scans = list(r[3].v);
        if (r[4].ok) state.quarantine = list(r[4].v);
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

  // The engine probe may take ~10 s natively, so it is read apart from the
  // dashboard, at most once a minute, and never holds the Home view.
  function fetchEngine() {
    if (!appMode) return;
    var now = Date.now();
    if (now - lastEngineFetch < ENGINE_SPACING_MS) return;
    lastEngineFetch = now;
    invokeTimeout("get_engine_status", ENGINE_MS).then(function (v) {
      if (v) {
        state.engine = v;
        paintSafely(renderEngine);
      }
    }, function () { /* the line keeps its last text */ });
  }

  // ------------------------------------------------------------ navigation

  var VIEWS = ["home", "check", "shield", "technician", "activity", "settings"];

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
    window.scrollTo(0, 0);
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
    setText("statWatcherPath", path ? "Watching your Downloads folder." : "New risky files get flagged.");
    var pathEl = $("statWatcherPath");
    if (pathEl) pathEl.title = path;

    var held = state.quarantine.length;
    var watched = hasStatus() ? list(state.status.watchingPaths).length : 0;
    setText("tileShieldDetail", held > 0 ? held + " file(s) held in quarantine."
      : watched > 0 ? "Scanning " + watched + " watched folder(s)."
      : "Scans new files. Holds high-risk ones.");
    setText("statChecks", String(sessionChecks));
    setText("statAlerts", String(state.alerts.length));
  }

  function renderSidebar() {
    [["alertBadge", state.alerts.length], ["quarantineBadge", state.quarantine.length]].forEach(function (b) {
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
    return alerts.slice(0, limit).map(function (a) {
      return '<div class="' + riskClass(a.score) + '">' + cardHead(a.fileName, a.score) +
        '<p class="small muted">' + esc(fmtTime(a.timestampSecs)) + "</p>" +
        flagsHtml(a.flags) +
        '<p class="small"><strong>Safest next step:</strong> ' + esc(a.safestNextStep) + "</p></div>";
    }).join("");
  }

  function renderAlertLists() {
    setHtml($("dashAlerts"), alertsHtml(state.alerts, 3));
    setHtml($("dlAlerts"), alertsHtml(state.alerts, 50));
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

  function shieldMsg(text) { setText("shieldMsg", text || ""); }

  function scanHtml(r, showActions) {
    var mark = r.quarantinedId ? " · <strong>Quarantined</strong>" : "";
    var flags = list(r.flags).length ? flagsHtml(r.flags) : '<p class="small muted">No local red flags.</p>';
    var cloud = r.cloud === "not_checked" ? "Cloud hash check: not run yet" : esc(r.cloud);
    var html = '<div class="' + riskClass(r.score) + '">' + cardHead(r.fileName, r.score) +
      '<p class="small muted">' + esc(r.verdict) + " · " + esc(fmtTime(r.timestampSecs)) + mark + "</p>" +
      flags +
      '<p class="hash">SHA-256: ' + (r.sha256 === null || r.sha256 === undefined ? "unavailable" : esc(r.sha256)) +
      "<br>" + cloud + "</p>";
    if (showActions && !r.quarantinedId) {
      var p = esc(r.path);
      html += '<div class="row">' +
        '<button type="button" class="btn btn-small" data-open-file="' + p + '" data-score="' + num(r.score) + '">Open file</button>' +
        '<button type="button" class="btn btn-small" data-reveal-file="' + p + '">Show in folder</button>' +
        '<button type="button" class="btn btn-small" data-quarantine="' + p + '">Quarantine this file</button>' +
        '<button type="button" class="btn btn-small" data-defender="' + p + '">Scan with Microsoft Defender</button>' +
        '<button type="button" class="btn btn-small" data-cloud="' + esc(r.sha256 || "") + '">Cloud hash check</button>' +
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

  function renderShield() {
    var paths = hasStatus() ? list(state.status.watchingPaths) : [];
    setText("watchPaths", paths.length ? "Watching: " + paths.join("  ·  ") : "Watched folders appear here inside the installed app.");
    setText("quarantineCount", state.quarantine.length + " file(s) held safely");
    setHtml($("quarantineList"), state.quarantine.length ? state.quarantine.map(quarantineHtml).join("")
      : '<p class="empty">Nothing quarantined. High-risk new files are held here automatically.</p>');
    setHtml($("scanList"), state.scans.length ? state.scans.slice(0, SCAN_CARDS).map(function (r) { return scanHtml(r, true); }).join("")
      : '<p class="empty">No files scanned yet.</p>');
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

  // One handler per button (onclick), so binding again after every repaint
  // replaces rather than doubles it.
  function bindShieldButtons() {
    CARD_BUTTONS.forEach(function (pair) {
      var buttons = document.querySelectorAll("[" + pair[0] + "]");
      for (var i = 0; i < buttons.length; i++) {
        (function (b) { b.onclick = function () { CARD_ACTIONS[pair[1]](b); }; })(buttons[i]);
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
    setText("engineLine", text);
  }

  // The page's only own network request: the file's hash, never its bytes
  // and never the account token.
  function cloudCheck(sha256) {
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

  function settingMsg(text) { setText("settingsMsg", text || ""); }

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
    setText("updateMsg", "Automatic updates turn on with the first signed release. Until then, get new versions from " + SITE_URL + ".");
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

  // Account card and sidebar chip: the markup's signed-out face stands
  // until the account screens are wired here.
  function initAccount() {}
  function renderAccount() {}

  // Check view.
  function initCheck() {}

  // Technician view and Device panel.
  function initTechnician() {}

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

  initTheme();
  initNavigation();
  setText("siteNote", SITE_URL);
  [initSettings, initHome, initActivity, initShield, initAccount, initTechnician, initCheck].forEach(paintSafely);
  subscribe();
  render();
  refresh();
  setInterval(refresh, REFRESH_MS);

  // The page's shared surface, for the views of the other page scripts and
  // for the browser tests.
  window.TovaliApp = Object.freeze({
    appMode: appMode,
    BACKEND: BACKEND,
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
    get sessionChecks() { return sessionChecks; },
    get themePref() { return themePref; }
  });
})();

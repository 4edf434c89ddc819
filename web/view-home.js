// Home view: the protection hero, the tiles and the sidebar counts.
(function () {
  "use strict";

  function watchingSentence() {
    const s = App.state.status;
    if (s.firstScanRunning) {
      return "First scan in progress: checked " + PageDom.num(s.firstScanScanned) + " of " + PageDom.num(s.firstScanTotal) +
        " existing files…";
    }
    const names = ["Downloads"];
    if (App.state.settings && App.state.settings.watchDesktop) names.push("Desktop");
    if (App.state.settings && App.state.settings.watchDocuments) names.push("Documents");
    let text = "Watching " + names.join(", ") + " (including subfolders) for risky new files.";
    if (s.autostartEnabled) text += " Tovali starts when you sign in — turn off in Settings.";
    return text;
  }

  // What Tovali could not read or save, in the user's words, with the one
  // safe thing to do about it; empty while all is well. Home says all of it,
  // File Shield what touches its lists. The system's own words come after,
  // smaller (dataFolderDetail).
  function dataFolderProblem() {
    const s = App.hasStatus() ? App.state.status : null;
    if (!s) return "";
    const away = s.dataFolderUnavailable;
    if (away) {
      return "Tovali can’t save anything: its data folder " + away.path + " could not be used. " +
        "Files are still checked, but risky ones cannot be quarantined, and your settings, alerts and scan history " +
        "last only until Tovali closes. " + unusableFolderStep(away);
    }
    const failed = s.saveFailed;
    if (failed) {
      const names = PageDom.list(failed.files).length ? PageDom.list(failed.files) : [failed.file];
      return "Tovali can’t save its lists: " + joinNames(names.map(listName)) + " could not be written. " +
        "Until a save works again, new alerts, scans and quarantine records are not kept and are lost when Tovali closes. " +
        (failed.folder ? "Make " + failed.folder + " a folder you can write to (it may be read-only, or its disk full), then restart Tovali."
          : "Make Tovali’s data folder one you can write to, then restart Tovali.");
    }
    return "";
  }

  function dataFolderDetail() {
    const s = App.hasStatus() ? App.state.status : null;
    const why = s && (s.dataFolderUnavailable ? s.dataFolderUnavailable.reason : s.saveFailed ? s.saveFailed.error : "");
    return why ? "What the system said: " + why : "";
  }

  const FILE_KEY = " is a file, not a folder: ";
  // Something in the folder's place is only moved aside by the user, never
  // removed for them.
  function unusableFolderStep(away) {
    const reason = String(away.reason || "");
    const at = reason.indexOf(FILE_KEY);
    if (at > 0) return "Rename or move the file " + reason.slice(0, at) + " so Tovali can make its folder there, then restart Tovali.";
    return "Make " + away.path + " a folder you can write to, then restart Tovali.";
  }

  const LIST_NAMES = {
    "settings.json": "your settings", "alerts.json": "alerts", "scans.json": "scan history",
    "quarantine.json": "quarantine records", "event-queue.json": "events waiting to sync", "account-session.json": "your sign-in",
    "account-device.json": "this device’s link", "technician-log.json": "the Technician log", "device-profile.json": "the device profile",
  };
  const listName = (file) => (LIST_NAMES[file] ? LIST_NAMES[file] + " (" + file + ")" : String(file));
  function joinNames(names) {
    return names.length < 2 ? names.join("") : names.slice(0, -1).join(", ") + " and " + names[names.length - 1];
  }

  function settingsResetNote() {
    const reset = App.hasStatus() ? App.state.status.settingsReset : null;
    if (!reset) return "";
    return "Your settings could not be read and were reset to their defaults. " +
      (reset.keptAs ? "The damaged file was kept as " + reset.keptAs + "."
        : "The damaged file could not be moved aside, so it is left as it is and your choices cannot be saved.");
  }

  // A configuration file left out at start-up, said here as well as in the
  // log, which a user started at sign-in never sees.
  function configIgnoredNote() {
    const left = App.hasStatus() ? App.state.status.configIgnored : null;
    if (!left) return "";
    return "Your configuration file " + left.path + " was not used, so Tovali runs on its built-in values: " + left.reason;
  }

  // A notice box placed after `anchorId`, one paragraph per line; none when
  // there is nothing to say. A line {detail} is the system's words, set
  // smaller.
  const asDetail = (text) => (text ? { detail: text } : "");
  function paintNotice(id, anchorId, lines) {
    let box = PageDom.$(id);
    const text = lines.map((l) => (typeof l === "string" ? l : "\t" + l.detail)).join("\n");
    if (!box) {
      if (!text) return;
      const anchor = PageDom.$(anchorId);
      if (!anchor || !anchor.parentNode) return;
      box = document.createElement("div");
      box.id = id;
      box.className = "alert";
      box.setAttribute("role", "status");
      anchor.parentNode.insertBefore(box, anchor.nextSibling);
    }
    PageDom.show(box, !!text);
    if (box.getAttribute("data-text") === text) return;
    box.setAttribute("data-text", text);
    box.textContent = "";
    lines.forEach((line) => {
      const p = document.createElement("p");
      const detail = typeof line !== "string";
      p.className = detail ? "small muted notice-detail" : "small";
      p.textContent = detail ? line.detail : line;
      box.appendChild(p);
    });
  }

  function renderHomeNotice() {
    paintNotice("homeNotice", "statusHero",
      [settingsResetNote(), configIgnoredNote(), dataFolderProblem(), asDetail(dataFolderDetail())].filter(Boolean));
  }

  function heroFace() {
    if (App.state.loading && !App.hasStatus()) {
      return { cls: "hero loading", eyebrow: "Tovali protection", title: "Checking protection…", detail: "One moment." };
    }
    if (!App.hasStatus() && PageBridge.appMode) {
      return {
        cls: "hero attention", eyebrow: "Action needed", title: "Couldn’t read protection status",
        detail: "Tovali is running, but its background service didn’t answer" +
          (App.state.loadErrorMsg ? " (" + App.state.loadErrorMsg + ")" : "") + ". Try reopening the app."
      };
    }
    if (!App.hasStatus()) {
      return {
        cls: "hero attention", eyebrow: "Preview", title: "Preview mode",
        detail: "Install the Tovali app for background protection. Checking messages still works here."
      };
    }
    if (App.isOn() && dataFolderProblem()) {
      // Watching goes on, but what it finds is not kept: not the usual face.
      return {
        cls: "hero attention", eyebrow: "Action needed", title: "Tovali can’t save its lists",
        detail: watchingSentence() + " What it finds is lost when Tovali closes — see below."
      };
    }
    if (App.isOn()) return { cls: "hero", eyebrow: "Protected", title: "You’re protected", detail: watchingSentence() };
    return {
      cls: "hero attention", eyebrow: "Action needed", title: "Protection is off",
      detail: "Turn the watcher on and Tovali will flag risky new files."
    };
  }

  function renderHero() {
    const face = heroFace();
    const hero = PageDom.$("statusHero");
    if (hero && hero.className !== face.cls) hero.className = face.cls;
    PageDom.setText("statusEyebrow", face.eyebrow);
    PageDom.setText("statusTitle", face.title);
    PageDom.setText("statusDetail", face.detail);
    const btn = PageDom.$("statusToggleBtn");
    if (btn) {
      PageDom.setText("statusToggleBtn", App.isOn() ? "Turn off" : "Turn on");
      btn.disabled = !App.hasStatus();
      // Only turning protection on is the bright call to act; an attention
      // face (one that cannot save, say) never dresses "Turn off" as one.
      btn.classList.toggle("invite", !App.isOn());
    }
    renderHomeNotice();
  }

  function renderActivityStrip() {
    const dot = PageDom.$("dlDot");
    if (dot) dot.className = "status-dot " + (App.isOn() ? "on" : "off");
    PageDom.setText("dlTitle", !App.hasStatus() ? "Watcher unavailable" : App.isOn() ? "Downloads watcher is on" : "Downloads watcher is off");
    PageDom.setText("dlDetail", App.hasStatus() && App.state.status.watchingPath ? "Watching " + App.state.status.watchingPath : "This device only.");
    const btn = PageDom.$("dlToggleBtn");
    if (btn) {
      PageDom.setText("dlToggleBtn", App.isOn() ? "Turn off" : "Turn on");
      btn.disabled = !App.hasStatus();
    }
  }

  function renderTiles() {
    const pillText = !App.hasStatus() ? "Unavailable" : App.isOn() ? "On" : "Off";
    const pillClass = !App.hasStatus() ? "pill" : App.isOn() ? "pill on" : "pill off";
    ["tileWatcherPill", "tileShieldPill"].forEach((id) => {
      const pill = PageDom.$(id);
      if (!pill) return;
      PageDom.setText(id, pillText);
      if (pill.className !== pillClass) pill.className = pillClass;
    });
    const path = App.hasStatus() && App.state.status.watchingPath ? String(App.state.status.watchingPath) : "";
    // The sentence says what the pill says: an Off watcher watches nothing.
    PageDom.setText("statWatcherPath", !App.hasStatus() ? "New risky files get flagged."
      : !App.isOn() ? "Not watching: turn the watcher on to check new files."
      : path ? "Watching your Downloads folder." : "New risky files get flagged.");
    const pathEl = PageDom.$("statWatcherPath");
    if (pathEl) pathEl.title = path;

    const held = PageRefresh.quarantineTotal();
    const watched = App.hasStatus() ? PageDom.list(App.state.status.watchingPaths).length : 0;
    const countLoading = PageRefresh.quarantineCountLoading();
    PageDom.setText("tileShieldDetail", countLoading ? "Loading the quarantine list…"
      : held > 0 ? held + " file(s) held in quarantine."
      : App.hasStatus() && !App.isOn() ? "Not scanning new files while the watcher is off."
      : watched > 0 ? "Scanning " + watched + " watched folder(s)."
      : "Scans new files. Holds high-risk ones.");
    if (App.hasStatus() && !countLoading) PageLoad.markHomeCount();
    PageDom.setText("statChecks", String(App.state.sessionChecks));
    // No count until the first status: a 0 there would be a claim.
    PageDom.setText("statAlerts", firstStatusDue() ? "…" : String(App.state.alerts.length));
  }

  function firstStatusDue() { return App.state.loading && !App.hasStatus(); }

  function renderSidebar() {
    [["alertBadge", App.state.alerts.length], ["quarantineBadge", PageRefresh.quarantineTotal()]].forEach((b) => {
      const el = PageDom.$(b[0]);
      if (!el) return;
      PageDom.setText(b[0], String(b[1]));
      PageDom.show(el, b[1] > 0);
    });
    // A count not known yet is no count of 0: the badge shows it is coming.
    const badge = PageDom.$("quarantineBadge");
    if (badge && PageRefresh.quarantineCountLoading()) {
      PageDom.setText("quarantineBadge", "…");
      PageDom.show(badge, true);
    }
    if (badge) badge.title = PageRefresh.quarantineCountLoading() ? "Loading the quarantine list" : "";
    if (App.hasStatus() && App.state.status.version) PageDom.setText("versionLine", "v" + App.state.status.version);
    else PageDom.setText("versionLine", firstStatusDue() ? "…" : "Tovali");
  }

  // "Downloads, Desktop, and Documents", as the settings choose.
  function watchedFolderNames() {
    const names = ["Downloads"];
    if (!App.state.settings || App.state.settings.watchDesktop) names.push("Desktop");
    if (!App.state.settings || App.state.settings.watchDocuments) names.push("Documents");
    if (names.length < 3) return names.join(" and ");
    return names.slice(0, -1).join(", ") + ", and " + names[names.length - 1];
  }

  // The foot says what the system's start-up entry does and which folders
  // are watched; before a status the markup's sentence stands.
  function renderStartupNote() {
    if (!App.hasStatus()) return;
    const folders = watchedFolderNames();
    PageDom.setText("homeStartupNote", App.state.status.autostartEnabled
      ? "Tovali starts automatically when you sign in and watches " + folders +
        " (including subfolders). You can turn startup off in Settings."
      : "Tovali watches " + folders + " (including subfolders) while it runs. " +
        "It does not start by itself when you sign in; you can turn startup on in Settings.");
  }

  function toggleWatcher() {
    if (!App.hasStatus()) return;
    PageBridge.invoke("set_watcher_enabled", { enabled: !App.isOn() }).then((s) => {
      if (s) App.state.settings = s;
      return PageRefresh.refresh();
    }, () => {
      // Not reported: the refresh repaints what really happened.
      return PageRefresh.refresh();
    });
  }

  function initHome() {
    PageDom.on("statusToggleBtn", "click", toggleWatcher);
    PageDom.on("quickScanFileBtn", "click", () => {
      App.go("shield");
      ViewShield.pickAndScan(false);
    });
  }

  // The theme of a paint before the page has started: the saved choice, as
  // applyTheme will read it, so a dark Home is never first drawn light.
  function paintThemeEarly(pref) {
    if (document.documentElement.hasAttribute("data-theme")) return;
    let dark = pref === "dark";
    if (pref !== "dark" && pref !== "light") {
      try { dark = window.matchMedia("(prefers-color-scheme: dark)").matches; } catch (e) { dark = false; }
    }
    document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
  }

  App.addView("home", { init: initHome, paint: [renderHero, renderActivityStrip, renderTiles, renderStartupNote] });
  // The sidebar's counts and version, beside every view.
  App.addView("sidebar", { paint: [renderSidebar] });

  // Home's card shows the first status as soon as it is in, before the other
  // views' scripts have run and the page has started: at once when the page
  // was served with it.
  if (PageBridge.firstReads) {
    const served = PageBridge.firstReads.get_settings;
    if (served && typeof served === "object") paintThemeEarly(served.themePreference);
    PageRefresh.paintServedReads(PageBridge.firstReads);
  } else if (PageBridge.earlyReads && PageBridge.earlyReads.get_status) {
    const settingsRead = PageBridge.earlyReads.get_settings || Promise.resolve(null);
    Promise.all([PageBridge.earlyReads.get_status, settingsRead]).then((both) => {
      const r = both[0], s = both[1];
      if (App.hasStatus() || !r.ok) return;
      if (s && s.ok && s.v) paintThemeEarly(s.v.themePreference);
      PageRefresh.paintHomeEarly(r.v);
    });
  }

  Object.defineProperty(window, "ViewHome", {
    enumerable: true,
    value: Object.freeze({ dataFolderProblem, dataFolderDetail, asDetail, paintNotice, toggleWatcher }),
  });
})();

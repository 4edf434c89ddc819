// Home view: the protection hero, the tiles and the sidebar counts.
"use strict";

function watchingSentence() {
  const s = state.status;
  if (s.firstScanRunning) {
    return "First scan in progress: checked " + num(s.firstScanScanned) + " of " + num(s.firstScanTotal) +
      " existing files…";
  }
  const names = ["Downloads"];
  if (state.settings && state.settings.watchDesktop) names.push("Desktop");
  if (state.settings && state.settings.watchDocuments) names.push("Documents");
  let text = "Watching " + names.join(", ") + " (including subfolders) for risky new files.";
  if (s.autostartEnabled) text += " Tovali starts when you sign in — turn off in Settings.";
  return text;
}

// What Tovali could not read or save, in the user's words; empty while all
// is well. Home says all of it, File Shield what touches its lists.
function dataFolderProblem() {
  const s = hasStatus() ? state.status : null;
  if (!s) return "";
  const away = s.dataFolderUnavailable;
  if (away) {
    return "Tovali can’t save anything: its data folder " + away.path + " could not be used (" + away.reason + "). " +
      "Files are still checked, but risky ones cannot be quarantined, and your settings, alerts and scan history " +
      "last only until Tovali closes.";
  }
  const failed = s.saveFailed;
  if (failed) {
    return "Tovali can’t save its lists: " + failed.file + " could not be written (" + failed.error + "). " +
      "Until a save works again, new alerts, scans and quarantine records are not kept and are lost when Tovali closes.";
  }
  return "";
}

function settingsResetNote() {
  const reset = hasStatus() ? state.status.settingsReset : null;
  if (!reset) return "";
  return "Your settings could not be read and were reset to their defaults. " +
    (reset.keptAs ? "The damaged file was kept as " + reset.keptAs + "."
      : "The damaged file could not be moved aside, so it is left as it is and your choices cannot be saved.");
}

// A configuration file left out at start-up, said here as well as in the
// log, which a user started at sign-in never sees.
function configIgnoredNote() {
  const left = hasStatus() ? state.status.configIgnored : null;
  if (!left) return "";
  return "Your configuration file " + left.path + " was not used, so Tovali runs on its built-in values: " + left.reason;
}

// A notice box placed after `anchorId`, one paragraph per line; none when
// there is nothing to say.
function paintNotice(id, anchorId, lines) {
  let box = $(id);
  const text = lines.join("\n");
  if (!box) {
    if (!text) return;
    const anchor = $(anchorId);
    if (!anchor || !anchor.parentNode) return;
    box = document.createElement("div");
    box.id = id;
    box.className = "alert";
    box.setAttribute("role", "status");
    anchor.parentNode.insertBefore(box, anchor.nextSibling);
  }
  show(box, !!text);
  if (box.getAttribute("data-text") === text) return;
  box.setAttribute("data-text", text);
  box.textContent = "";
  lines.forEach((line) => {
    const p = document.createElement("p");
    p.className = "small";
    p.textContent = line;
    box.appendChild(p);
  });
}

function renderHomeNotice() {
  paintNotice("homeNotice", "statusHero", [settingsResetNote(), configIgnoredNote(), dataFolderProblem()].filter(Boolean));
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
  if (isOn() && dataFolderProblem()) {
    // Watching goes on, but what it finds is not kept: not the usual face.
    return {
      cls: "hero attention", eyebrow: "Action needed", title: "Tovali can’t save its lists",
      detail: watchingSentence() + " What it finds is lost when Tovali closes — see below."
    };
  }
  if (isOn()) return { cls: "hero", eyebrow: "Protected", title: "You’re protected", detail: watchingSentence() };
  return {
    cls: "hero attention", eyebrow: "Action needed", title: "Protection is off",
    detail: "Turn the watcher on and Tovali will flag risky new files."
  };
}

function renderHero() {
  const face = heroFace();
  const hero = $("statusHero");
  if (hero && hero.className !== face.cls) hero.className = face.cls;
  setText("statusEyebrow", face.eyebrow);
  setText("statusTitle", face.title);
  setText("statusDetail", face.detail);
  const btn = $("statusToggleBtn");
  if (btn) {
    setText("statusToggleBtn", isOn() ? "Turn off" : "Turn on");
    btn.disabled = !hasStatus();
    // Only turning protection on is the bright call to act; an attention
    // face (one that cannot save, say) never dresses "Turn off" as one.
    btn.classList.toggle("invite", !isOn());
  }
  renderHomeNotice();
}

function renderActivityStrip() {
  const dot = $("dlDot");
  if (dot) dot.className = "status-dot " + (isOn() ? "on" : "off");
  setText("dlTitle", !hasStatus() ? "Watcher unavailable" : isOn() ? "Downloads watcher is on" : "Downloads watcher is off");
  setText("dlDetail", hasStatus() && state.status.watchingPath ? "Watching " + state.status.watchingPath : "This device only.");
  const btn = $("dlToggleBtn");
  if (btn) {
    setText("dlToggleBtn", isOn() ? "Turn off" : "Turn on");
    btn.disabled = !hasStatus();
  }
}

function renderTiles() {
  const pillText = !hasStatus() ? "Unavailable" : isOn() ? "On" : "Off";
  const pillClass = !hasStatus() ? "pill" : isOn() ? "pill on" : "pill off";
  ["tileWatcherPill", "tileShieldPill"].forEach((id) => {
    const pill = $(id);
    if (!pill) return;
    setText(id, pillText);
    if (pill.className !== pillClass) pill.className = pillClass;
  });
  const path = hasStatus() && state.status.watchingPath ? String(state.status.watchingPath) : "";
  // The sentence says what the pill says: an Off watcher watches nothing.
  setText("statWatcherPath", !hasStatus() ? "New risky files get flagged."
    : !isOn() ? "Not watching: turn the watcher on to check new files."
    : path ? "Watching your Downloads folder." : "New risky files get flagged.");
  const pathEl = $("statWatcherPath");
  if (pathEl) pathEl.title = path;

  const held = quarantineTotal();
  const watched = hasStatus() ? list(state.status.watchingPaths).length : 0;
  const countLoading = quarantineCountLoading();
  setText("tileShieldDetail", countLoading ? "Loading the quarantine list…"
    : held > 0 ? held + " file(s) held in quarantine."
    : hasStatus() && !isOn() ? "Not scanning new files while the watcher is off."
    : watched > 0 ? "Scanning " + watched + " watched folder(s)."
    : "Scans new files. Holds high-risk ones.");
  if (hasStatus() && !countLoading) markHomeCount();
  setText("statChecks", String(state.sessionChecks));
  setText("statAlerts", String(state.alerts.length));
}

function renderSidebar() {
  [["alertBadge", state.alerts.length], ["quarantineBadge", quarantineTotal()]].forEach((b) => {
    const el = $(b[0]);
    if (!el) return;
    setText(b[0], String(b[1]));
    show(el, b[1] > 0);
  });
  // A count not known yet is no count of 0: the badge shows it is coming.
  const badge = $("quarantineBadge");
  if (badge && quarantineCountLoading()) {
    setText("quarantineBadge", "…");
    show(badge, true);
  }
  if (badge) badge.title = quarantineCountLoading() ? "Loading the quarantine list" : "";
  if (hasStatus() && state.status.version) setText("versionLine", "v" + state.status.version);
}

// "Downloads, Desktop, and Documents", as the settings choose.
function watchedFolderNames() {
  const names = ["Downloads"];
  if (!state.settings || state.settings.watchDesktop) names.push("Desktop");
  if (!state.settings || state.settings.watchDocuments) names.push("Documents");
  if (names.length < 3) return names.join(" and ");
  return names.slice(0, -1).join(", ") + ", and " + names[names.length - 1];
}

// The foot says what the system's start-up entry does and which folders
// are watched; before a status the markup's sentence stands.
function renderStartupNote() {
  if (!hasStatus()) return;
  const folders = watchedFolderNames();
  setText("homeStartupNote", state.status.autostartEnabled
    ? "Tovali starts automatically when you sign in and watches " + folders +
      " (including subfolders). You can turn startup off in Settings."
    : "Tovali watches " + folders + " (including subfolders) while it runs. " +
      "It does not start by itself when you sign in; you can turn startup on in Settings.");
}

function toggleWatcher() {
  if (!hasStatus()) return;
  invoke("set_watcher_enabled", { enabled: !isOn() }).then((s) => {
    if (s) state.settings = s;
    return refresh();
  }, () => {
    // Not reported: the refresh repaints what really happened.
    return refresh();
  });
}

function initHome() {
  on("statusToggleBtn", "click", toggleWatcher);
  on("quickScanFileBtn", "click", () => {
    go("shield");
    pickAndScan(false);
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

addView("home", { init: initHome, paint: [renderHero, renderActivityStrip, renderTiles, renderStartupNote] });
// The sidebar's counts and version, beside every view.
addView("sidebar", { paint: [renderSidebar] });

// Home's card shows the first status as soon as it is in, before the other
// views' scripts have run and the page has started.
if (earlyReads && earlyReads.get_status) {
  const settingsRead = earlyReads.get_settings || Promise.resolve(null);
  Promise.all([earlyReads.get_status, settingsRead]).then((both) => {
    const r = both[0], s = both[1];
    if (hasStatus() || !r.ok) return;
    if (s && s.ok && s.v) paintThemeEarly(s.v.themePreference);
    paintHomeEarly(r.v);
  });
}

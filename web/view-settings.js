// Settings view: the switches, the theme and the update line.
"use strict";

// The one answer line moves to the card of the control that was used, so
// the control and its answer are in sight together.
function settingMsg(text, control) {
  const msg = $("settingsMsg");
  const card = control && control.closest ? control.closest(".card") : null;
  if (msg && card && msg.parentNode !== card) card.appendChild(msg);
  setText("settingsMsg", text || "");
  revealMsg("settingsMsg", control && control.closest ? control.closest(".setting") || control : null);
}

function inAppOnly(label) { return label + " can only be changed inside the installed Tovali app."; }

function bindToggle(id, cmd, key, label) {
  const el = $(id);
  if (!el) return;
  el.addEventListener("change", () => {
    const enabled = el.checked;
    if (!appMode) {
      el.checked = !!state.settings[key];
      settingMsg(inAppOnly(label), el);
      return;
    }
    invoke(cmd, { enabled: enabled }).then((s) => {
      if (s) state.settings = s;
      settingMsg(label + (enabled ? " turned on." : " turned off."), el);
      refresh();
    }, (e) => {
      el.checked = !!state.settings[key];
      settingMsg("Could not change " + label.toLowerCase() + ": " + errText(e), el);
    });
  });
}

const FOLDER_SWITCHES = [
  { id: "setWatchDesktop", folder: "desktop", label: "Desktop watching" },
  { id: "setWatchDocuments", folder: "documents", label: "Documents watching" },
  { id: "setAutoQuarantine", folder: "autoQuarantine", label: "Auto-quarantine" }
];

function bindFolderSwitches() {
  FOLDER_SWITCHES.forEach((row) => {
    const el = $(row.id);
    if (!el) return;
    el.addEventListener("change", () => {
      const enabled = el.checked;
      if (!appMode) {
        el.checked = !enabled;
        settingMsg(inAppOnly(row.label), el);
        return;
      }
      invoke("set_watch_folder", { folder: row.folder, enabled: enabled }).then((s) => {
        if (s) state.settings = s;
        // The text names what was asked for, not where the switch sits by now.
        settingMsg(row.label + (enabled ? " turned on." : " turned off."), el);
        refresh();
      }, (e) => {
        settingMsg("Could not change: " + errText(e), el);
        refresh();
      });
    });
  });
}

const SWITCHES = [
  ["setWatcher", "watcherEnabled"], ["setWatchDesktop", "watchDesktop"],
  ["setWatchDocuments", "watchDocuments"], ["setAutoQuarantine", "autoQuarantineHighRisk"]
];
const LATER_SWITCHES = [["setNotifications", "notificationsEnabled"], ["setAutostart", "autostartEnabled"]];

function paintSwitches(rows) {
  const s = state.settings || {};
  rows.forEach((row) => {
    const el = $(row[0]);
    if (el) el.checked = !!s[row[1]];
  });
}

const THEMES = ["light", "dark", "system"];
let darkQuery = null;

function applyTheme(pref) {
  state.themePref = THEMES.indexOf(pref) >= 0 ? pref : "system";
  const dark = state.themePref === "dark" || (state.themePref === "system" && state.systemDark);
  const theme = dark ? "dark" : "light";
  if (document.documentElement.getAttribute("data-theme") !== theme) {
    document.documentElement.setAttribute("data-theme", theme);
  }
  try {
    window.localStorage.setItem("tovali-theme", state.themePref);
  } catch (e) { /* storage unavailable: the look still changes */ }
  const buttons = document.querySelectorAll("[data-theme-choice]");
  for (let i = 0; i < buttons.length; i++) {
    const active = buttons[i].getAttribute("data-theme-choice") === state.themePref;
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
  let stored = null;
  try {
    stored = window.localStorage.getItem("tovali-theme");
  } catch (e) {
    stored = null;
  }
  state.systemDark = !!darkQuery && !!darkQuery.matches;
  applyTheme(stored || "system");
  if (darkQuery) {
    const follow = () => {
      state.systemDark = !!darkQuery.matches;
      if (state.themePref === "system") applyTheme("system");
    };
    if (typeof darkQuery.addEventListener === "function") darkQuery.addEventListener("change", follow);
    else if (typeof darkQuery.addListener === "function") darkQuery.addListener(follow);
  }
}

// The native preference is the lasting one: once get_settings has
// answered, it wins over the local copy.
function renderTheme() {
  const pref = state.settings && state.settings.themePreference;
  if (pref && pref !== state.themePref) applyTheme(pref);
}

function chooseTheme(value, button) {
  applyTheme(value);
  if (!appMode) {
    settingMsg("Appearance preview only here; it saves inside the installed app.", button);
    return;
  }
  invoke("set_theme_preference", { preference: value }).then((s) => {
    if (s) state.settings = s;
    settingMsg("Appearance: " + value + ".", button);
  }, (e) => {
    settingMsg("Could not save appearance: " + errText(e), button);
  });
}

function initSettings() {
  bindToggle("setWatcher", "set_watcher_enabled", "watcherEnabled", "Downloads watcher");
  bindToggle("setNotifications", "set_notifications_enabled", "notificationsEnabled", "High-risk notifications");
  bindToggle("setAutostart", "set_autostart_enabled", "autostartEnabled", "Start at sign-in");
  bindFolderSwitches();
  const buttons = document.querySelectorAll("[data-theme-choice]");
  for (let i = 0; i < buttons.length; i++) {
    (function (b) {
      b.addEventListener("click", () => { chooseTheme(b.getAttribute("data-theme-choice"), b); });
    })(buttons[i]);
  }
  setText("updateMsg", "Automatic updates turn on with the first signed release." +
    (HAS_SITE ? " Until then, get new versions from " + SITE_URL + "." : ""));
  on("updateBtn", "click", () => {
    if (!appMode) {
      setText("updateMsg", "Update checks run inside the installed Tovali app.");
      return;
    }
    invoke("check_for_updates").then((text) => {
      setText("updateMsg", text === null || text === undefined ? "" : String(text));
    }, (e) => {
      setText("updateMsg", errText(e));
    });
  });
}

addView("settings", {
  init: () => {
    initTheme();
    initSettings();
  },
  paint: [() => { paintSwitches(SWITCHES); }, renderTheme, () => { paintSwitches(LATER_SWITCHES); }]
});

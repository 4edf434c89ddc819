// Settings view: the switches, the theme and the update line.
(function () {
  "use strict";

  // The one answer line moves to the card of the control that was used, so
  // the control and its answer are in sight together.
  function settingMsg(text, control) {
    const msg = PageDom.$("settingsMsg");
    const card = control && control.closest ? control.closest(".card") : null;
    if (msg && card && msg.parentNode !== card) card.appendChild(msg);
    PageDom.setText("settingsMsg", text || "");
    PageDom.revealMsg("settingsMsg", control && control.closest ? control.closest(".setting") || control : null);
  }

  function inAppOnly(label) { return label + " can only be changed inside the installed Tovali app."; }

  function bindToggle(id, cmd, key, label) {
    const el = PageDom.$(id);
    if (!el) return;
    el.addEventListener("change", () => {
      const enabled = el.checked;
      if (!PageBridge.appMode) {
        el.checked = !!App.state.settings[key];
        settingMsg(inAppOnly(label), el);
        return;
      }
      PageBridge.invoke(cmd, { enabled: enabled }).then((s) => {
        if (s) App.state.settings = s;
        settingMsg(label + (enabled ? " turned on." : " turned off."), el);
        PageRefresh.refresh();
      }, (e) => {
        el.checked = !!App.state.settings[key];
        settingMsg("Could not change " + label.toLowerCase() + ": " + PageBridge.errText(e), el);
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
      const el = PageDom.$(row.id);
      if (!el) return;
      el.addEventListener("change", () => {
        const enabled = el.checked;
        if (!PageBridge.appMode) {
          el.checked = !enabled;
          settingMsg(inAppOnly(row.label), el);
          return;
        }
        PageBridge.invoke("set_watch_folder", { folder: row.folder, enabled: enabled }).then((s) => {
          if (s) App.state.settings = s;
          // The text names what was asked for, not where the switch sits by now.
          settingMsg(row.label + (enabled ? " turned on." : " turned off."), el);
          PageRefresh.refresh();
        }, (e) => {
          settingMsg("Could not change: " + PageBridge.errText(e), el);
          PageRefresh.refresh();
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
    const s = App.state.settings || {};
    rows.forEach((row) => {
      const el = PageDom.$(row[0]);
      if (el) el.checked = !!s[row[1]];
    });
  }

  const THEMES = ["light", "dark", "system"];
  let darkQuery = null;

  function applyTheme(pref) {
    App.state.themePref = THEMES.indexOf(pref) >= 0 ? pref : "system";
    const dark = App.state.themePref === "dark" || (App.state.themePref === "system" && App.state.systemDark);
    const theme = dark ? "dark" : "light";
    if (document.documentElement.getAttribute("data-theme") !== theme) {
      document.documentElement.setAttribute("data-theme", theme);
    }
    try {
      window.localStorage.setItem("tovali-theme", App.state.themePref);
    } catch (e) { /* storage unavailable: the look still changes */ }
    const buttons = document.querySelectorAll("[data-theme-choice]");
    for (let i = 0; i < buttons.length; i++) {
      const active = buttons[i].getAttribute("data-theme-choice") === App.state.themePref;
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
    App.state.systemDark = !!darkQuery && !!darkQuery.matches;
    applyTheme(stored || "system");
    if (darkQuery) {
      const follow = () => {
        App.state.systemDark = !!darkQuery.matches;
        if (App.state.themePref === "system") applyTheme("system");
      };
      if (typeof darkQuery.addEventListener === "function") darkQuery.addEventListener("change", follow);
      else if (typeof darkQuery.addListener === "function") darkQuery.addListener(follow);
    }
  }

  // The native preference is the lasting one: once get_settings has
  // answered, it wins over the local copy.
  function renderTheme() {
    const pref = App.state.settings && App.state.settings.themePreference;
    if (pref && pref !== App.state.themePref) applyTheme(pref);
  }

  function chooseTheme(value, button) {
    applyTheme(value);
    if (!PageBridge.appMode) {
      settingMsg("Appearance preview only here; it saves inside the installed app.", button);
      return;
    }
    PageBridge.invoke("set_theme_preference", { preference: value }).then((s) => {
      if (s) App.state.settings = s;
      settingMsg("Appearance: " + value + ".", button);
    }, (e) => {
      settingMsg("Could not save appearance: " + PageBridge.errText(e), button);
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
    PageDom.setText("updateMsg", "Automatic updates turn on with the first signed release." +
      (App.HAS_SITE ? " Until then, get new versions from " + App.SITE_URL + "." : ""));
    PageDom.on("updateBtn", "click", () => {
      if (!PageBridge.appMode) {
        PageDom.setText("updateMsg", "Update checks run inside the installed Tovali app.");
        return;
      }
      PageBridge.invoke("check_for_updates").then((text) => {
        PageDom.setText("updateMsg", text === null || text === undefined ? "" : String(text));
      }, (e) => {
        PageDom.setText("updateMsg", PageBridge.errText(e));
      });
    });
  }

  App.addView("settings", {
    init: () => {
      initTheme();
      initSettings();
    },
    paint: [() => { paintSwitches(SWITCHES); }, renderTheme, () => { paintSwitches(LATER_SWITCHES); }]
  });

  Object.defineProperty(window, "ViewSettings", {
    enumerable: true,
    value: Object.freeze({ applyTheme }),
  });
})();

// Activity view: the alert cards (Home shows the first three) and the
// watcher strip.
(function () {
  "use strict";

  function flagsHtml(flags) {
    return "<ul>" + PageDom.list(flags).map((f) => { return "<li>" + PageDom.esc(f) + "</li>"; }).join("") + "</ul>";
  }

  // Below the score at which the watcher raises an alert a file is clean,
  // and its card says so in green rather than the suspicious amber.
  const ALERT_SCORE = 25;

  function riskClass(score) {
    const n = PageDom.num(score);
    return n >= App.HIGH_RISK ? "alert high" : n >= ALERT_SCORE ? "alert" : "alert low";
  }

  function cardHead(name, score) {
    return '<div class="alert-head"><strong>' + PageDom.esc(name) + '</strong><span class="alert-score">Risk ' +
      PageDom.num(score) + "/100</span></div>";
  }

  function alertsHtml(alerts, limit) {
    alerts = PageDom.list(alerts);
    if (!alerts.length) return '<p class="empty">Nothing yet. You’re all clear so far.</p>';
    return alerts.slice(0, limit).map(alertHtml).join("");
  }

  const ACTIVITY_CARDS = 50;
  const ACTIVITY_CHUNK = 20;

  function alertHtml(a) {
    return '<div class="' + riskClass(a.score) + '">' + cardHead(a.fileName, a.score) +
      '<p class="small muted">' + PageDom.esc(PageDom.fmtTime(a.timestampSecs)) + "</p>" +
      flagsHtml(a.flags) + ViewShield.notMovedHtml(a) +
      '<p class="small"><strong>Safest next step:</strong> ' + PageDom.esc(a.safestNextStep) + "</p></div>";
  }

  let activityList = null;

  function renderActivityList() {
    // Painted again by the views' group once the list script has run.
    if (!activityList && !window.PageList) return;
    if (!activityList) {
      activityList = new PageList.LongList(PageDom.$("dlAlerts"), {
        // Alert ids repeat; the whole card is its own key.
        key: alertHtml, html: alertHtml, chunk: ACTIVITY_CHUNK,
        empty: '<p class="empty">Nothing yet. You’re all clear so far.</p>'
      });
    }
    const shown = App.state.alerts.slice(0, ACTIVITY_CARDS);
    activityList.paint(shown, shown.length);
  }

  function renderAlertLists() {
    // Before the first status the list is not known: no "all clear" yet.
    const unknown = PageBridge.appMode && App.state.loading && !App.hasStatus();
    PageDom.setHtml(PageDom.$("dashAlerts"), unknown ? '<p class="empty">Loading recent activity…</p>' : alertsHtml(App.state.alerts, 3));
    if (App.showing("activity")) renderActivityList();
  }


  function clearHistory() {
    if (!PageBridge.appMode) {
      App.state.alerts = [];
      App.render();
      return;
    }
    PageBridge.invoke("clear_alerts").then(PageRefresh.refresh, PageRefresh.refresh);
  }

  function initActivity() {
    PageDom.on("dlToggleBtn", "click", ViewHome.toggleWatcher);
    PageDom.on("clearAlertsBtn", "click", clearHistory);
  }

  App.addView("activity", { init: initActivity, paint: [renderAlertLists] });

  Object.defineProperty(window, "ViewActivity", {
    enumerable: true,
    value: Object.freeze({ flagsHtml, riskClass, cardHead, alertsHtml }),
  });
})();

// Activity view: the alert cards (Home shows the first three) and the
// watcher strip.
"use strict";

function flagsHtml(flags) {
  return "<ul>" + list(flags).map((f) => { return "<li>" + esc(f) + "</li>"; }).join("") + "</ul>";
}

// Below the score at which the watcher raises an alert a file is clean,
// and its card says so in green rather than the suspicious amber.
const ALERT_SCORE = 25;

function riskClass(score) {
  const n = num(score);
  return n >= HIGH_RISK ? "alert high" : n >= ALERT_SCORE ? "alert" : "alert low";
}

function cardHead(name, score) {
  return '<div class="alert-head"><strong>' + esc(name) + '</strong><span class="alert-score">Risk ' +
    num(score) + "/100</span></div>";
}

function alertsHtml(alerts, limit) {
  alerts = list(alerts);
  if (!alerts.length) return '<p class="empty">Nothing yet. You’re all clear so far.</p>';
  return alerts.slice(0, limit).map(alertHtml).join("");
}

const ACTIVITY_CARDS = 50;
const ACTIVITY_CHUNK = 20;

function alertHtml(a) {
  return '<div class="' + riskClass(a.score) + '">' + cardHead(a.fileName, a.score) +
    '<p class="small muted">' + esc(fmtTime(a.timestampSecs)) + "</p>" +
    flagsHtml(a.flags) + notMovedHtml(a) +
    '<p class="small"><strong>Safest next step:</strong> ' + esc(a.safestNextStep) + "</p></div>";
}

let activityList = null;

function renderActivityList() {
  if (!activityList) {
    activityList = new LongList($("dlAlerts"), {
      // Alert ids repeat; the whole card is its own key.
      key: alertHtml, html: alertHtml, chunk: ACTIVITY_CHUNK,
      empty: '<p class="empty">Nothing yet. You’re all clear so far.</p>'
    });
  }
  const shown = state.alerts.slice(0, ACTIVITY_CARDS);
  activityList.paint(shown, shown.length);
}

function renderAlertLists() {
  setHtml($("dashAlerts"), alertsHtml(state.alerts, 3));
  if (showing("activity")) renderActivityList();
}


function clearHistory() {
  if (!appMode) {
    state.alerts = [];
    render();
    return;
  }
  invoke("clear_alerts").then(refresh, refresh);
}

function initActivity() {
  on("dlToggleBtn", "click", toggleWatcher);
  on("clearAlertsBtn", "click", clearHistory);
}

addView("activity", { init: initActivity, paint: [renderAlertLists] });

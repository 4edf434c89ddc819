// Placeholder page controller: shows the two first reads through the bridge.
(function () {
  "use strict";
  var BACKEND = "{{TOVALI_AI_BACKEND_BASE_URL}}";
  var host = window.__TOVALI_HOST__;
  var appMode = !!(host && typeof host.invoke === "function");

  function invoke(cmd, args) {
    if (!appMode) return Promise.reject(new Error("Not running in the Tovali app"));
    return host.invoke(cmd, args || {});
  }

  function invokeTimeout(cmd, ms, args) {
    var limit = ms || 6000;
    return new Promise(function (resolve, reject) {
      var timer = setTimeout(function () { reject(new Error(cmd + " timed out")); }, limit);
      invoke(cmd, args).then(function (v) { clearTimeout(timer); resolve(v); },
                             function (e) { clearTimeout(timer); reject(e); });
    });
  }

  function text(e) { return e && e.message ? e.message : String(e); }

  function show(id, cmd) {
    var el = document.getElementById(id);
    return invokeTimeout(cmd, 6000).then(function (v) {
      el.textContent = JSON.stringify(v, null, 2);
      el.dataset.state = "ok";
    }, function (e) {
      el.textContent = text(e);
      el.dataset.state = "error";
      var err = document.getElementById("error");
      if (!err.textContent) err.textContent = text(e);
    });
  }

  function refresh() {
    document.getElementById("error").textContent = "";
    return Promise.all([show("status", "get_status"), show("settings", "get_settings")]);
  }

  document.getElementById("mode").textContent = appMode ? "Connected to the Tovali app." : "Preview: not running in the Tovali app.";
  document.getElementById("mode").dataset.backend = BACKEND;
  document.getElementById("choose").addEventListener("click", function () {
    var out = document.getElementById("chosen");
    if (!appMode) { out.textContent = "Choosing a file works only inside the installed app."; return; }
    host.dialog.open({ multiple: false, directory: false }).then(function (p) {
      out.textContent = p === null ? "Nothing chosen." : String(p);
    }, function (e) { out.textContent = text(e); });
  });
  if (appMode && host.event) {
    ["tovali-alert", "tovali-account"].forEach(function (name) {
      host.event.listen(name, function () {
        document.getElementById("events").textContent = "Last event: " + name;
        refresh();
      });
    });
  }
  window.TovaliPage = Object.freeze({ invoke: invoke, invokeTimeout: invokeTimeout, refresh: refresh, BACKEND: BACKEND });
  refresh();
})();

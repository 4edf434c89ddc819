// The bridge to the native commands, and the first reads asked for at load.
(function () {
  "use strict";

  const host = window.__TOVALI_HOST__;
  const appMode = !!(host && typeof host.invoke === "function");

  function invoke(cmd, args) {
    if (!appMode) return Promise.reject(new Error("Not running in the Tovali app"));
    return host.invoke(cmd, args || {});
  }

  // The native call is not cancelled when the timer wins; its late reply
  // settles a promise nobody listens to any more.
  function invokeTimeout(cmd, ms, args) {
    const limit = ms || App.READ_MS;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => { reject(new Error(cmd + " timed out")); }, limit);
      invoke(cmd, args).then(
        (v) => { clearTimeout(timer); resolve(v); },
        (e) => { clearTimeout(timer); reject(e); });
    });
  }

  // The bridge rejects with the native sentence itself; the page's own
  // failures are Error objects. Either way the view shows the bare sentence.
  function errText(e) {
    if (e && typeof e === "object" && typeof e.message === "string") return e.message;
    return String(e);
  }

  // The host may serve the page with its first reads in it (status,
  // settings, account, alerts), read as it served the page: Home's first
  // frame is then drawn from them. A block that is missing, unreadable or
  // without a status object counts as none: the page asks as usual.
  function servedReads() {
    const el = appMode ? document.getElementById("tovali-first-reads") : null;
    if (!el) return null;
    let reads = null;
    try { reads = JSON.parse(el.textContent); } catch (e) { reads = null; }
    el.remove();
    const isObject = (v) => !!v && typeof v === "object" && !Array.isArray(v);
    return isObject(reads) && isObject(reads.get_status) ? reads : null;
  }
  const firstReads = servedReads();

  // Without them, the first status, settings and account reads are asked
  // for while the page's other scripts still load, so the native side
  // answers meanwhile; the first refresh takes their replies. With them,
  // the first refresh asks afresh, once the page has started.
  let earlyReads = appMode && !firstReads ? {
    get_status: settle(invokeTimeout("get_status", App.READ_MS)),
    get_settings: settle(invokeTimeout("get_settings", App.READ_MS)),
    get_account_status: settle(invokeTimeout("get_account_status", App.READ_MS))
  } : null;

  function firstRead(cmd) {
    const early = earlyReads && earlyReads[cmd];
    if (early) {
      earlyReads[cmd] = null;
      return early;
    }
    return settle(invokeTimeout(cmd, App.READ_MS));
  }

  function settle(p) {
    return p.then((v) => { return { ok: true, v: v }; }, (e) => { return { ok: false, e: e }; });
  }

  Object.defineProperty(window, "PageBridge", {
    enumerable: true,
    value: Object.freeze({ host, appMode, invoke, invokeTimeout, errText, earlyReads, firstReads, firstRead, settle }),
  });
})();

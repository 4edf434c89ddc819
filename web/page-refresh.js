// The refresh loop: the native reads, applied to the page state, the
// native events that ask for one, and what the quarantine list as read
// says (how many files it holds, whether it is still loading).
(function () {
  "use strict";

  let refreshing = false;
  let lastEngineFetch = 0;

  // What each read puts into the state, in the page's list order. The lists
  // (rows with `list`) are read only when their revision moved; apply gets
  // the reply and the revisions the status gave.
  const READS = [
    { command: "get_status", apply: (v) => { App.state.status = v; } },
    { command: "get_settings", apply: (v) => { if (v) App.state.settings = v; } },
    {
      command: "get_alerts", list: "alerts", read: () => PageBridge.invokeTimeout("get_alerts", App.READ_MS),
      apply: (v, revs) => { App.state.alerts = PageDom.list(v); known.alerts = revs.alerts; }
    },
    {
      command: "get_scans", list: "scans", read: () => PageBridge.invokeTimeout("get_scans", App.READ_MS),
      apply: (v, revs) => { App.state.scans = PageDom.list(v); known.scans = revs.scans; }
    },
    {
      command: "get_quarantine", list: "quarantine",
      // By pages where the native side can; otherwise the whole list.
      read: (status, paged) => paged ? quarantineHead(status || App.state.status) : PageBridge.invokeTimeout("get_quarantine", App.READ_MS),
      apply: (v, revs) => { App.state.quarantine = PageDom.list(v); known.quarantine = revs.quarantine; }
    },
    { command: "get_account_status", apply: (v) => { if (v) App.state.account = v; } }
  ];
  const LIST_READS = READS.filter((row) => row.list);
  // Quarantine items read per page: the first page at each change, the
  // rest as the user scrolls down to them.
  const QUARANTINE_PAGE = 50;

  // The revision of each list as it was last read. The status carries the
  // native revisions; a list whose revision has not moved is not asked for
  // again, so an unchanged list costs nothing on either side. A status
  // without them (an older native side) means every list is read each time.
  let known = { alerts: null, scans: null, quarantine: null };

  function revisionOf(status, key) {
    return status && typeof status[key] === "number" ? status[key] : null;
  }

  const SKIPPED = { ok: true, skipped: true };

  // The quarantine list's first pages: as many as are held now (at least
  // one), plus the files that came in since (none when the count was still
  // loading), so nothing the user has scrolled to moves out of the pages held.
  function quarantineHead(status) {
    const grown = quarantinePaged() && !quarantineLoading() && typeof status.quarantineCount === "number" ? status.quarantineCount - quarantineTotal() : 0;
    const n = Math.max(QUARANTINE_PAGE, App.state.quarantine.length + Math.max(0, grown));
    return PageBridge.invokeTimeout("get_quarantine", App.READ_MS, { offset: 0, limit: n });
  }

  // The first status paints Home at once; the lists follow.
  function paintHomeEarly(status) {
    App.state.status = status;
    App.render("home");
    PageLoad.markFirstStatus();
  }

  // Home, sidebar included, drawn from the reads the page was served with,
  // before the page has started; the first refresh asks again.
  function paintServedReads(reads) {
    if (App.hasStatus()) return;
    if (reads.get_settings && typeof reads.get_settings === "object") App.state.settings = reads.get_settings;
    if (reads.get_account_status && typeof reads.get_account_status === "object") App.state.account = reads.get_account_status;
    if (Array.isArray(reads.get_alerts)) {
      App.state.alerts = PageDom.list(reads.get_alerts);
      known.alerts = revisionOf(reads.get_status, "alertsRevision");
    }
    paintHomeEarly(reads.get_status);
    App.render("sidebar");
  }

  function refresh() {
    if (!PageBridge.appMode) {
      App.state.loading = false;
      App.render();
      return Promise.resolve();
    }
    if (refreshing) return Promise.resolve();
    refreshing = true;
    const statusRead = PageBridge.firstRead("get_status");
    const settingsRead = PageBridge.firstRead("get_settings");
    const accountRead = PageBridge.firstRead("get_account_status");
    const accountAt = App.state.account;  // a sign-in or sign-out applied meanwhile is newer than this read
    // The lists wait for the status: it says which of them changed.
    const listsRead = statusRead.then((st) => {
      // Without a status nothing is known to be unchanged: every list is
      // read (the quarantine still by pages when the native side can).
      const status = st.ok ? st.v : null;
      // Home's own script may have painted this status already.
      if (status && !App.hasStatus()) paintHomeEarly(status);
      const revs = {
        alerts: revisionOf(status, "alertsRevision"),
        scans: revisionOf(status, "scansRevision"),
        quarantine: revisionOf(status, "quarantineRevision")
      };
      function due(name) { return !stillReading(name, status) && (revs[name] === null || revs[name] !== known[name]); }
      const paged = revisionOf(status || App.state.status, "quarantineRevision") !== null;
      return Promise.all(LIST_READS.map((row) => due(row.list) ? PageBridge.settle(row.read(status, paged)) : SKIPPED))
        .then((lists) => { return { revs: revs, lists: lists }; });
    });
    return Promise.all([statusRead, settingsRead, accountRead, listsRead]).then((all) => {
      const lists = all[3].lists;
      const revs = all[3].revs;
      const replies = { get_status: all[0], get_settings: all[1], get_account_status: all[2] };
      LIST_READS.forEach((row, i) => { replies[row.command] = lists[i]; });
      if (App.state.account !== accountAt) replies.get_account_status = SKIPPED;
      try {
        READS.forEach((row) => {
          const r = replies[row.command];
          if (r.ok && !r.skipped) row.apply(r.v, revs);
        });
        fetchEngine();
        // In the page's list order, for the first-failure message.
        const failed = READS.map((row) => replies[row.command]).filter((x) => { return !x.ok; })[0];
        App.state.loadErrorMsg = failed ? PageBridge.errText(failed.e).slice(0, App.LOAD_ERROR_MAX) : "";
      } finally {
        App.state.loading = false;
        refreshing = false;
        App.render();
        refreshWhileLoading();
      }
    });
  }

  // Reads the next page of a paged quarantine list. The revision the held
  // pages were read at goes with the request: a list that changed since
  // refuses it, and the held pages are read again from the top instead, so
  // the pages shown always come from one list.
  let readingMore = false;

  function readMoreQuarantine() {
    if (!PageBridge.appMode || !quarantinePaged() || readingMore || quarantineLoading()) return Promise.resolve();
    if (App.state.quarantine.length >= quarantineTotal()) return Promise.resolve();
    readingMore = true;
    const held = App.state.quarantine;
    const args = { offset: held.length, limit: QUARANTINE_PAGE };
    if (known.quarantine !== null) args.revision = known.quarantine;
    return PageBridge.invokeTimeout("get_quarantine", App.READ_MS, args).then((page) => {
      // A refresh may have replaced the pages meanwhile; this page then
      // belongs to another list and is dropped.
      if (App.state.quarantine !== held) return;
      App.state.quarantine = held.concat(PageDom.list(page));
    }, () => {
      if (App.state.quarantine !== held) return;
      return PageBridge.invokeTimeout("get_quarantine", App.READ_MS, { offset: 0, limit: held.length + QUARANTINE_PAGE }).then((v) => {
        if (App.state.quarantine !== held) return;
        App.state.quarantine = PageDom.list(v);
        // Read at an unknown revision: the next refresh reads it again.
        known.quarantine = null;
      }, () => { /* the list keeps what it showed */ });
    }).then(() => {
      readingMore = false;
      App.render("shield");
    });
  }

  // The number of quarantined files: the native count when the list is
  // read in pages, else the list itself.
  function quarantineTotal() {
    const n = App.state.quarantine.length;
    return quarantinePaged() ? Math.max(n, App.state.status.quarantineCount) : n;
  }

  // The native side is still reading its saved list (just after start-up):
  // the items are not known yet and show as loading.
  function quarantineLoading() { return App.hasStatus() && App.state.status.quarantineLoading === true; }

  // While it loads, the count is 0 until the list is read and then the list
  // as read, which the vault pass may still correct (a file found again)
  // before the list opens: a count above 0 is shown, a 0 is not yet known.
  function quarantineCountLoading() { return quarantineLoading() && !(App.state.status.quarantineCount > 0); }

  // A list the native side is still reading is asked for once it is read.
  function stillReading(name, status) { return name === "quarantine" && !!status && status.quarantineLoading === true; }

  // Meanwhile the page asks again soon rather than at the next 15 s tick.
  const LIST_LOADING_MS = 250;
  let loadingRetry = null;

  function refreshWhileLoading() {
    if (loadingRetry !== null || !quarantineLoading()) return;
    loadingRetry = setTimeout(() => {
      loadingRetry = null;
      refresh();
    }, LIST_LOADING_MS);
  }

  // A native side that keeps list revisions also reads the list in pages;
  // state.quarantine then holds only the newest pages.
  function quarantinePaged() {
    return App.hasStatus() && typeof App.state.status.quarantineRevision === "number" &&
      typeof App.state.status.quarantineCount === "number";
  }

  // The engine probe may take ~10 s natively, so it is read apart from the
  // dashboard, at most once a minute, and never holds the Home view.
  function fetchEngine() {
    if (!PageBridge.appMode) return;
    const now = Date.now();
    if (now - lastEngineFetch < App.ENGINE_SPACING_MS) return;
    lastEngineFetch = now;
    PageBridge.invokeTimeout("get_engine_status", App.ENGINE_MS).then((v) => {
      if (v) {
        App.state.engine = v;
        // The cards offer a Defender scan only where the tool is there.
        App.render("shield");
      }
    }, () => { /* the line keeps its last text */ });
  }

  function subscribe() {
    if (!PageBridge.appMode || !PageBridge.host.event || typeof PageBridge.host.event.listen !== "function") return;
    ["tovali-alert", "tovali-account"].forEach((name) => {
      PageBridge.host.event.listen(name, () => { refresh(); });
    });
  }

  Object.defineProperty(window, "PageRefresh", {
    enumerable: true,
    value: Object.freeze({
      paintHomeEarly, paintServedReads, refresh, readMoreQuarantine, subscribe, quarantineTotal, quarantineLoading,
      quarantineCountLoading,
    }),
  });
})();

// The refresh loop: the native reads, applied to the page state, and the
// native events that ask for one.
"use strict";

let refreshing = false;
let lastEngineFetch = 0;

// What each read puts into the state, in the page's list order. The lists
// (rows with `list`) are read only when their revision moved; apply gets
// the reply and the revisions the status gave.
const READS = [
  { command: "get_status", apply: (v) => { state.status = v; } },
  { command: "get_settings", apply: (v) => { if (v) state.settings = v; } },
  {
    command: "get_alerts", list: "alerts", read: () => invokeTimeout("get_alerts", READ_MS),
    apply: (v, revs) => { state.alerts = list(v); known.alerts = revs.alerts; }
  },
  {
    command: "get_scans", list: "scans", read: () => invokeTimeout("get_scans", READ_MS),
    apply: (v, revs) => { state.scans = list(v); known.scans = revs.scans; }
  },
  {
    command: "get_quarantine", list: "quarantine",
    // By pages where the native side can; otherwise the whole list.
    read: (status, paged) => paged ? quarantineHead(status || state.status) : invokeTimeout("get_quarantine", READ_MS),
    apply: (v, revs) => { state.quarantine = list(v); known.quarantine = revs.quarantine; }
  },
  { command: "get_account_status", apply: (v) => { if (v) state.account = v; } }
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
  const n = Math.max(QUARANTINE_PAGE, state.quarantine.length + Math.max(0, grown));
  return invokeTimeout("get_quarantine", READ_MS, { offset: 0, limit: n });
}

// The first status paints Home at once; the lists follow.
function paintHomeEarly(status) {
  state.status = status;
  render("home");
  markFirstStatus();
}

function refresh() {
  if (!appMode) {
    state.loading = false;
    render();
    return Promise.resolve();
  }
  if (refreshing) return Promise.resolve();
  refreshing = true;
  const statusRead = firstRead("get_status");
  const settingsRead = firstRead("get_settings");
  const accountRead = firstRead("get_account_status");
  const accountAt = state.account;  // a sign-in or sign-out applied meanwhile is newer than this read
  // The lists wait for the status: it says which of them changed.
  const listsRead = statusRead.then((st) => {
    // Without a status nothing is known to be unchanged: every list is
    // read (the quarantine still by pages when the native side can).
    const status = st.ok ? st.v : null;
    // Home's own script may have painted this status already.
    if (status && !hasStatus()) paintHomeEarly(status);
    const revs = {
      alerts: revisionOf(status, "alertsRevision"),
      scans: revisionOf(status, "scansRevision"),
      quarantine: revisionOf(status, "quarantineRevision")
    };
    function due(name) { return !stillReading(name, status) && (revs[name] === null || revs[name] !== known[name]); }
    const paged = revisionOf(status || state.status, "quarantineRevision") !== null;
    return Promise.all(LIST_READS.map((row) => due(row.list) ? settle(row.read(status, paged)) : SKIPPED))
      .then((lists) => { return { revs: revs, lists: lists }; });
  });
  return Promise.all([statusRead, settingsRead, accountRead, listsRead]).then((all) => {
    const lists = all[3].lists;
    const revs = all[3].revs;
    const replies = { get_status: all[0], get_settings: all[1], get_account_status: all[2] };
    LIST_READS.forEach((row, i) => { replies[row.command] = lists[i]; });
    if (state.account !== accountAt) replies.get_account_status = SKIPPED;
    try {
      READS.forEach((row) => {
        const r = replies[row.command];
        if (r.ok && !r.skipped) row.apply(r.v, revs);
      });
      fetchEngine();
      // In the page's list order, for the first-failure message.
      const failed = READS.map((row) => replies[row.command]).filter((x) => { return !x.ok; })[0];
      state.loadErrorMsg = failed ? errText(failed.e).slice(0, LOAD_ERROR_MAX) : "";
    } finally {
      state.loading = false;
      refreshing = false;
      render();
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
  if (!appMode || !quarantinePaged() || readingMore || quarantineLoading()) return Promise.resolve();
  if (state.quarantine.length >= quarantineTotal()) return Promise.resolve();
  readingMore = true;
  const held = state.quarantine;
  const args = { offset: held.length, limit: QUARANTINE_PAGE };
  if (known.quarantine !== null) args.revision = known.quarantine;
  return invokeTimeout("get_quarantine", READ_MS, args).then((page) => {
    // A refresh may have replaced the pages meanwhile; this page then
    // belongs to another list and is dropped.
    if (state.quarantine !== held) return;
    state.quarantine = held.concat(list(page));
  }, () => {
    if (state.quarantine !== held) return;
    return invokeTimeout("get_quarantine", READ_MS, { offset: 0, limit: held.length + QUARANTINE_PAGE }).then((v) => {
      if (state.quarantine !== held) return;
      state.quarantine = list(v);
      // Read at an unknown revision: the next refresh reads it again.
      known.quarantine = null;
    }, () => { /* the list keeps what it showed */ });
  }).then(() => {
    readingMore = false;
    render("shield");
  });
}

// The engine probe may take ~10 s natively, so it is read apart from the
// dashboard, at most once a minute, and never holds the Home view.
function fetchEngine() {
  if (!appMode) return;
  const now = Date.now();
  if (now - lastEngineFetch < ENGINE_SPACING_MS) return;
  lastEngineFetch = now;
  invokeTimeout("get_engine_status", ENGINE_MS).then((v) => {
    if (v) {
      state.engine = v;
      // The cards offer a Defender scan only where the tool is there.
      render("shield");
    }
  }, () => { /* the line keeps its last text */ });
}

function subscribe() {
  if (!appMode || !host.event || typeof host.event.listen !== "function") return;
  ["tovali-alert", "tovali-account"].forEach((name) => {
    host.event.listen(name, () => { refresh(); });
  });
}

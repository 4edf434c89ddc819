// File Shield view: manual scans, the quarantine and the recent scans.
(function () {
  "use strict";

  // The line answers one action: it goes when the view is left, when a newer
  // action starts, or when a newer quarantine or alert comes in: an entry
  // the line has not seen, beyond the `own` ones its action adds itself.
  let msgSeen = null;
  const entryIds = () => App.state.quarantine.map((q) => "q" + (q && q.id)).concat(App.state.alerts.map((a) => "a" + (a && a.id)));

  function expireShieldMsg(always) {
    const el = PageDom.$("shieldMsg");
    if (!el || !el.textContent) return;
    if (!always) {
      if (!msgSeen) return;
      const ids = entryIds();
      if (ids.filter((id) => !msgSeen.ids.has(id)).length <= msgSeen.own) {
        // An entry that leaves is forgotten: a vault id can be given again
        // (the same file quarantined within the same second), and it is new then.
        msgSeen.ids = new Set(ids.filter((id) => msgSeen.ids.has(id)));
        return;
      }
    }
    PageDom.setText("shieldMsg", "");
    msgSeen = null;
  }

  function shieldMsg(text, own) {
    PageDom.setText("shieldMsg", text || "");
    msgSeen = { ids: new Set(entryIds()), own: own || 0 };
    PageDom.revealMsg("shieldMsg");
  }

  function defenderPresent() { return !!(App.state.engine && App.state.engine.defender && App.state.engine.defender.installed); }

  // A scan record names the vault entry it went to; once that entry left the
  // list (restored or deleted), the file is no longer held.
  let heldIdsFor = null, heldIds = {};
  function stillHeld(id) {
    if (id === null || id === undefined || id === "") return false;
    // Until the list is read, a quarantined file counts as still held.
    if (PageRefresh.quarantineLoading()) return true;
    if (heldIdsFor !== App.state.quarantine) {
      heldIdsFor = App.state.quarantine;
      heldIds = {};
      PageDom.list(App.state.quarantine).forEach((q) => { if (q) heldIds[String(q.id)] = true; });
    }
    return heldIds[String(id)] === true;
  }

  // A file the watcher judged without moving it, and why it stayed.
  function notMovedHtml(r) {
    const why = r && r.notMoved === "being_written"
      ? "Not moved: another program still had this file open for writing, so Tovali judged what it could read and left it where it is."
      : r && r.notMoved === "unreadable"
        ? "Not moved: Tovali could not read this file, so it was judged by its name and left where it is."
        : "";
    return why ? '<p class="small not-moved">' + PageDom.esc(why) + "</p>" : "";
  }

  // Without a data folder there is no vault: nothing can be held.
  function canHold() { return !(App.hasStatus() && App.state.status.dataFolderUnavailable); }

  function scanHtml(r, showActions) {
    const held = stillHeld(r.quarantinedId);
    // A restore takes the id off the record; one that still names an entry
    // the list no longer holds is a file deleted from quarantine.
    const deleted = !held && r.quarantinedId !== null && r.quarantinedId !== undefined && r.quarantinedId !== "";
    const mark = held ? " · <strong>Quarantined</strong>" : deleted ? " · <strong>Deleted from quarantine</strong>" : "";
    const flags = PageDom.list(r.flags).length ? ViewActivity.flagsHtml(r.flags) : '<p class="small muted">No local red flags.</p>';
    // A build without a cloud check has nothing to run; a result a record
    // already holds is still shown.
    const cloud = r.cloud === "not_checked" ? (App.HAS_AI ? "Cloud hash check: not run yet" : "") : PageDom.esc(r.cloud);
    let html = '<div class="' + ViewActivity.riskClass(r.score) + '">' + ViewActivity.cardHead(r.fileName, r.score) +
      '<p class="small muted">' + PageDom.esc(r.verdict) + " · " + PageDom.esc(PageDom.fmtTime(r.timestampSecs)) + mark + "</p>" +
      flags + notMovedHtml(r) +
      '<p class="hash">SHA-256: ' + (r.sha256 === null || r.sha256 === undefined ? "unavailable" : PageDom.esc(r.sha256)) +
      (cloud ? "<br>" + cloud : "") + "</p>";
    if (showActions && !held && !deleted) {
      const p = PageDom.esc(r.path);
      html += '<div class="row">' +
        '<button type="button" class="btn btn-small" data-open-file="' + p + '" data-score="' + PageDom.num(r.score) + '">Open file</button>' +
        '<button type="button" class="btn btn-small" data-reveal-file="' + p + '">Show in folder</button>' +
        (canHold() ? '<button type="button" class="btn btn-small" data-quarantine="' + p + '">Quarantine this file</button>' : "") +
        (defenderPresent() ? '<button type="button" class="btn btn-small" data-defender="' + p + '">Scan with Microsoft Defender</button>' : "") +
        (App.HAS_AI ? '<button type="button" class="btn btn-small" data-cloud="' + PageDom.esc(r.sha256 || "") + '">Cloud hash check</button>' : "") +
        "</div>";
    }
    return html + "</div>";
  }

  function quarantineHtml(q) {
    const flags = PageDom.list(q.flags).length ? ViewActivity.flagsHtml(q.flags) : "";
    const id = PageDom.esc(q.id);
    return '<div class="alert high">' + ViewActivity.cardHead(q.fileName, q.score) +
      '<p class="small muted">From: ' + PageDom.esc(q.originalPath) + "<br>Quarantined " + PageDom.esc(PageDom.fmtTime(q.quarantinedAtSecs)) + "</p>" +
      flags +
      '<div class="row"><button type="button" class="btn btn-small" data-restore="' + id + '">Restore file</button>' +
      '<button type="button" class="btn btn-small" data-delete-q="' + id + '">Delete permanently</button></div></div>';
  }

  const QUARANTINE_CHUNK = 20;
  const QUARANTINE_EMPTY = '<p class="empty">Nothing quarantined. High-risk new files are held here automatically.</p>';
  const QUARANTINE_LOADING = '<p class="empty">Loading the quarantine list…</p>';
  const QUARANTINE_NO_FOLDER = '<p class="empty">Nothing can be held here until Tovali can use its data folder (see above).</p>';
  let quarantineList = null;

  function renderShieldLists() {
    // The list script comes with the views' group, which repaints every view
    // once it has run; until then the list says it is on its way.
    if (!quarantineList && !window.PageList) PageDom.setHtml(PageDom.$("quarantineList"), QUARANTINE_LOADING);
    else if (!quarantineList) {
      quarantineList = new PageList.LongList(PageDom.$("quarantineList"), {
        key: (q) => { return String(q && q.id); },
        html: quarantineHtml,
        chunk: QUARANTINE_CHUNK,
        empty: QUARANTINE_EMPTY,
        more: PageRefresh.readMoreQuarantine
      });
    }
    if (quarantineList) {
      const loading = PageRefresh.quarantineLoading();
      quarantineList.opts.empty = loading ? QUARANTINE_LOADING : canHold() ? QUARANTINE_EMPTY : QUARANTINE_NO_FOLDER;
      if (loading) quarantineList.paint([], 0);
      else quarantineList.paint(App.state.quarantine, PageRefresh.quarantineTotal());
    }
    PageDom.setHtml(PageDom.$("scanList"), App.state.scans.length ? App.state.scans.slice(0, App.SCAN_CARDS).map((r) => { return scanHtml(r, true); }).join("")
      : '<p class="empty">No files scanned yet.</p>');
  }

  function renderShield() {
    expireShieldMsg(false);
    const problem = ViewHome.dataFolderProblem();
    ViewHome.paintNotice("shieldNotice", "shieldTitle", problem ? [problem, ViewHome.asDetail(ViewHome.dataFolderDetail())].filter(Boolean) : []);
    PageDom.setText("shieldSub", "New files in your watched folders and their subfolders are scanned. On first launch Tovali also " +
      "checks files already there. " + (canHold() ? "High-risk files are held in quarantine — never deleted."
        : "High-risk files are flagged but stay where they are until Tovali can use its data folder."));
    const paths = App.hasStatus() ? PageDom.list(App.state.status.watchingPaths) : [];
    PageDom.setText("watchPaths", paths.length ? "Watching: " + paths.join("  ·  ") : "Watched folders appear here inside the installed app.");
    PageDom.setText("quarantineCount", PageRefresh.quarantineCountLoading() ? "Loading…" : PageRefresh.quarantineTotal() + " file(s) held safely");
    if (App.showing("shield")) renderShieldLists();
    bindShieldButtons();
  }

  // A confirmed action: cancel calls nothing and says nothing.
  function confirmed(question) { return window.confirm(question); }

  function confirmButton(text, cls, answer, done) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = cls;
    b.textContent = text;
    b.addEventListener("click", () => { done(answer); });
    return b;
  }

  // The question asked in the card of the file it speaks of, below its
  // buttons: the card that names the file stays in sight, where a dialog
  // would cover it. Resolves true for `yes`; Cancel or Escape is false.
  function askInCard(button, question, yes) {
    expireShieldMsg(true);
    const card = button.closest(".alert");
    const holder = card || button.parentNode;
    const earlier = holder.querySelector(":scope > .confirm");
    if (earlier) earlier.__answer(false);
    return new Promise((resolve) => {
      const box = document.createElement("div");
      box.className = "confirm";
      box.setAttribute("role", "group");
      const q = document.createElement("p");
      q.textContent = question;
      box.setAttribute("aria-label", question);
      const done = (answer) => {
        box.remove();
        if (!answer) button.focus({ preventScroll: true });
        resolve(answer);
      };
      box.__answer = done;
      const row = document.createElement("div");
      row.className = "row";
      const no = confirmButton("Cancel", "btn btn-small", false, done);
      row.appendChild(confirmButton(yes, "btn btn-small btn-danger", true, done));
      row.appendChild(no);
      box.appendChild(q);
      box.appendChild(row);
      box.addEventListener("keydown", (e) => { if (e.key === "Escape") done(false); });
      holder.appendChild(box);
      no.focus({ preventScroll: true });
      PageDom.revealTogether(box, card ? card.querySelector(".alert-head") : button);
    });
  }

  function runCardAction(cmd, args, okText, failPrefix, thenRefresh) {
    PageBridge.invoke(cmd, args).then((v) => {
      // A quarantine adds its own entry and alert.
      shieldMsg(typeof okText === "function" ? okText(v) : okText, cmd === "quarantine_path" ? 2 : 0);
      if (thenRefresh) PageRefresh.refresh();
    }, (e) => {
      shieldMsg(failPrefix + PageBridge.errText(e));
    });
  }

  const CARD_ACTIONS = {
    restore: (b) => {
      askInCard(b, "Restore this file to its original location? Only do this if you are sure it is safe.", "Yes, restore").then((yes) => {
        if (!yes) return;
        runCardAction("restore_quarantine", { id: b.getAttribute("data-restore") },
          (path) => { return "Restored to " + (path === null || path === undefined ? "" : String(path)); }, "Restore failed: ", true);
      });
    },
    deleteQ: (b) => {
      askInCard(b, "Permanently delete this quarantined file? This cannot be undone.", "Yes, delete permanently").then((yes) => {
        if (!yes) return;
        runCardAction("delete_quarantine", { id: b.getAttribute("data-delete-q") }, "Quarantined file deleted.", "Delete failed: ", true);
      });
    },
    quarantine: (b) => {
      if (!confirmed("Move this file to Tovali quarantine? You can restore it later.")) return;
      runCardAction("quarantine_path", { path: b.getAttribute("data-quarantine") }, "File quarantined.", "Quarantine failed: ", true);
    },
    defender: (b) => {
      shieldMsg("Asking Microsoft Defender to scan…");
      runCardAction("defender_scan", { path: b.getAttribute("data-defender") }, String, "", false);
    },
    open: (b) => {
      let score = parseInt(b.getAttribute("data-score"), 10);
      if (!isFinite(score)) score = 0;
      let yes = false;
      if (score >= App.HIGH_RISK) {
        if (!confirmed("This file scored " + score + "/100 (high risk). Opening it could harm your computer. Open anyway?")) {
          shieldMsg("Not opened. Quarantine is the safer choice.");
          return;
        }
        yes = true;
      }
      if (!PageBridge.appMode) {
        shieldMsg("Opening files runs inside the installed Tovali app.");
        return;
      }
      runCardAction("open_scanned_file", { path: b.getAttribute("data-open-file"), score: score, confirmed: yes },
        String, "Open failed: ", false);
    },
    reveal: (b) => {
      if (!PageBridge.appMode) {
        shieldMsg("Showing files runs inside the installed Tovali app.");
        return;
      }
      runCardAction("reveal_scanned_file", { path: b.getAttribute("data-reveal-file") }, String, "Show in folder failed: ", false);
    },
    cloud: (b) => { cloudCheck(b.getAttribute("data-cloud") || ""); }
  };

  const CARD_BUTTONS = [
    ["data-open-file", "open"], ["data-reveal-file", "reveal"], ["data-quarantine", "quarantine"],
    ["data-defender", "defender"], ["data-cloud", "cloud"], ["data-restore", "restore"], ["data-delete-q", "deleteQ"]
  ];

  // One listener on the document serves every card button that carries one
  // of the attributes, wherever it is (lists or the manual result). Binding
  // again is a no-op, so an action never runs twice, and a repaint of 500
  // cards does not touch a thousand buttons.
  let shieldButtonsBound = false;

  function bindShieldButtons() {
    if (shieldButtonsBound) return;
    shieldButtonsBound = true;
    document.addEventListener("click", (e) => {
      const b = e.target && e.target.closest ? e.target.closest("button") : null;
      if (!b || b.disabled) return;
      for (let i = 0; i < CARD_BUTTONS.length; i++) {
        if (b.hasAttribute(CARD_BUTTONS[i][0])) {
          CARD_ACTIONS[CARD_BUTTONS[i][1]](b);
          return;
        }
      }
    });
  }

  function chosenPath(choice) {
    if (Array.isArray(choice)) return choice[0];
    if (choice && typeof choice === "object") return choice.path;
    return choice;
  }

  function pickAndScan(directory) {
    if (!PageBridge.appMode || !PageBridge.host.dialog || typeof PageBridge.host.dialog.open !== "function") {
      shieldMsg("File scanning runs inside the installed Tovali app.");
      return Promise.resolve();
    }
    shieldMsg(directory ? "Choose a folder…" : "Choose a file…");
    let scanned = false;
    return Promise.resolve()
      .then(() => {
        return PageBridge.host.dialog.open({
          title: directory ? "Scan a folder with Tovali" : "Scan a file with Tovali",
          directory: !!directory,
          multiple: false
        });
      })
      .then((choice) => {
        const path = chosenPath(choice);
        if (path === null || path === undefined || path === "") {
          shieldMsg("No file chosen. Nothing scanned.");
          return;
        }
        shieldMsg("Scanning…");
        return PageBridge.invoke(directory ? "scan_folder" : "scan_file", { path: String(path) }).then((reply) => {
          const records = Array.isArray(reply) ? reply : reply ? [reply] : [];
          PageDom.setHtml(PageDom.$("manualResult"), records.length
            ? records.slice(0, App.SCAN_CARDS).map((r) => { return scanHtml(r, true); }).join("")
            : '<p class="muted">No files found to scan.</p>');
          bindShieldButtons();
          shieldMsg("Scanned " + records.length + " file(s). Highest risk first.");
          scanned = true;
        });
      })
      .catch((e) => { shieldMsg("Scan failed: " + PageBridge.errText(e)); })
      .then(() => { if (scanned) return PageRefresh.refresh(); });
  }

  function renderEngine() {
    const e = App.state.engine;
    if (!e) return;
    let text = PageDom.num(e.yaraRuleCount) + " Tovali pattern rules run on every file. ";
    const c = e.clamav || {};
    if (c.installed) {
      text += "ClamAV detected (" + (c.kind || "clamscan") + (c.version ? ", " + c.version : "") + ")";
      // Switched off by the user, or (the native note says) left out for
      // another reason such as a missing signature database.
      const otherReason = !c.enabled && typeof c.note === "string" && c.note && c.note.indexOf("TOVALI_CLAMAV=off") < 0;
      text += c.enabled ? " — File Shield asks it to report on new files; it never deletes."
        : otherReason ? " — " + c.note : " — disabled for Tovali (TOVALI_CLAMAV=off).";
    } else {
      text += "ClamAV is not installed on this computer, so Tovali uses its built-in checks only (it does not bundle or download ClamAV).";
    }
    if (defenderPresent()) text += " Microsoft Defender is available for a second opinion on any scanned file.";
    // The advice to keep Defender on is given only where Defender is.
    const advice = defenderPresent() ? "keep Defender or your antivirus on" : "keep your antivirus on";
    const keep = defenderPresent() ? "Keep Windows Defender, your Mac\u2019s built-in protection or another antivirus on."
      : "Keep your system\u2019s own protection or another antivirus on.";
    let i, els = document.querySelectorAll("[data-av-advice]");
    for (i = 0; i < els.length; i++) if (els[i].textContent !== advice) els[i].textContent = advice;
    els = document.querySelectorAll("[data-av-keep]");
    for (i = 0; i < els.length; i++) if (els[i].textContent !== keep) els[i].textContent = keep;
    PageDom.setText("engineLine", text);
  }

  // The page's only own network request: the file's hash, never its bytes
  // and never the account token.
  function cloudCheck(sha256) {
    if (!App.HAS_AI) {
      shieldMsg("Cloud hash check needs an AI service that this build of Tovali does not have. Local verdict stands.");
      return Promise.resolve();
    }
    if (!sha256) {
      shieldMsg("No hash available for cloud check.");
      return Promise.resolve();
    }
    shieldMsg("Checking hash reputation (file contents are not uploaded)…");
    const unreachable = "Cloud check could not reach Tovali’s server. Local verdict stands.";
    const abort = typeof AbortController === "function" ? new AbortController() : null;
    const timer = setTimeout(() => { if (abort) abort.abort(); }, App.CLOUD_ABORT_MS);
    let request;
    try {
      request = fetch(App.BACKEND.replace(/\/+$/, "") + "/check-hash", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ sha256: String(sha256).toLowerCase() }),
        signal: abort ? abort.signal : undefined,
        credentials: "omit"
      });
    } catch (e) {
      request = Promise.reject(e);
    }
    return request
      .then((res) => {
        clearTimeout(timer);
        return res.json();
      })
      .then((j) => {
        j = j && typeof j === "object" ? j : {};
        if (j.configured !== true) {
          shieldMsg("Cloud hash check is not configured yet (needs a VirusTotal licence on Tovali’s server). Local verdict stands.");
        } else if (j.found !== true) {
          shieldMsg("Cloud: this exact file is unknown to VirusTotal. Unknown does not mean safe.");
        } else {
          shieldMsg("Cloud: " + PageDom.num(j.malicious) + " engines flag malicious, " + PageDom.num(j.suspicious) + " suspicious, " +
            PageDom.num(j.undetected) + " undetected.");
        }
      })
      .catch(() => {
        clearTimeout(timer);
        shieldMsg(unreachable);
      });
  }

  function initShield() {
    PageDom.on("scanFileBtn", "click", () => { pickAndScan(false); });
    PageDom.on("scanFolderBtn", "click", () => { pickAndScan(true); });
  }

  App.addView("shield", { init: initShield, paint: [renderShield, renderEngine], leave: () => { expireShieldMsg(true); } });

  Object.defineProperty(window, "ViewShield", {
    enumerable: true,
    value: Object.freeze({ notMovedHtml, scanHtml, pickAndScan }),
  });

  // A page served with its first reads has the rest of Home drawn from
  // them already (view-home.js); its recent activity, whose cards need
  // this script, joins it now rather than when the page starts.
  if (PageBridge.firstReads && App.hasStatus()) App.render("activity");
})();

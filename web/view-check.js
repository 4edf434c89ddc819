// Check view. The check runs in the scanner's worker, so a long paste
// never freezes the page; only the score and warning titles leave it.
(function () {
  "use strict";

  const EXAMPLES = {
    bec: "Hi, this is the owner. We changed our bank details \u2014 please wire the invoice payment of $12,400 to the new account today. Keep this confidential and do not call the office, I am in a meeting. Urgent.",
    cra: "This is the CRA. You owe back taxes and an arrest warrant will be issued. Pay immediately with gift cards or bitcoin to avoid arrest.",
    deal: "Guaranteed passive income with our done-for-you proven system. Only 3 spots left \u2014 pay the upfront activation fee and sign today, no need for a lawyer.",
    normal: "Hi Dana, attached is invoice 1042 for last week\u2019s delivery, $860 due in 30 days on the usual account. Let me know if anything looks off. Thanks, Sam"
  };
  const PILLS = { low: "Low risk", caution: "Caution", high: "High risk", "very-high": "High risk" };
  const TOP_FLAGS = 3;

  function checkBusy(delta) {
    App.state.check.running += delta;
    App.render("check");
  }

  // The button as the page has it until the first check is asked for.
  function paintCheckButton() {
    const b = PageDom.$("scanBtn");
    if (!b || !App.state.check.asked) return;
    const busy = App.state.check.running > 0;
    b.disabled = busy;
    b.setAttribute("aria-busy", busy ? "true" : "false");
    const label = busy ? "Checking\u2026" : "Check it";
    if (b.textContent !== label) b.textContent = label;
  }

  function resultHtml(r) {
    const flags = PageDom.list(r.flags);
    const notes = PageDom.list(r.notes);
    const n = flags.length;
    let html = '<div class="verdict-hero"><div class="score-ring"><span class="score-num">' + PageDom.num(r.score) +
      '</span><span class="score-of">/ 100</span></div><div class="verdict-text"><span class="verdict-pill">' +
      PageDom.esc(PILLS[r.level] || "Low risk") + '</span><div class="verdict">' + PageDom.esc(r.verdict) + '</div><div class="verdict-sub">' +
      n + " warning sign" + (n === 1 ? "" : "s") + " \u00b7 checked on this device</div></div></div>" +
      '<div class="next-step"><h3>Recommended action</h3><p>' + PageDom.esc(r.safestNextStep) + "</p></div>" +
      (App.HAS_AI ? '<div class="row result-actions"><button type="button" class="btn btn-primary" id="explainAiBtn">Explain with AI</button></div>' : "");
    if (n) {
      html += '<h3 class="flags-head">Top warning signs</h3><ul class="flags">' + flags.map((t, i) => {
        return "<li" + (i >= TOP_FLAGS ? ' class="flag-hidden"' : "") + '><span class="fi" aria-hidden="true">!</span>' + PageDom.esc(t) + "</li>";
      }).join("") + (n > TOP_FLAGS ? '<li class="flag-more"><button type="button" class="link-btn" id="flagsMoreBtn">See all ' + n + " signs</button></li>" : "") + "</ul>";
    } else {
      html += '<p class="muted">No red-flag patterns matched. Still verify before sending money or codes.</p>';
    }
    if (notes.length) {
      html += '<details class="result-details"><summary>Checks (' + notes.length + ')</summary><ul class="flags">' + notes.map((t) => {
        return '<li><span class="fi ok" aria-hidden="true">\u2713</span>' + PageDom.esc(t) + "</li>";
      }).join("") + "</ul></details>";
    }
    return html + '<p class="muted small">Rules ' + PageDom.esc(r.rulesVersion) + " \u00b7 a low score is not a guarantee of safety.</p>";
  }

  function toggleFlags(card, n) {
    const items = card.querySelectorAll(".flags")[0].children;
    const btn = PageDom.$("flagsMoreBtn");
    const hidden = card.querySelector(".flags li.flag-hidden");
    for (let i = TOP_FLAGS; i < items.length; i++) {
      if (items[i].classList.contains("flag-more")) continue;
      items[i].classList.toggle("flag-hidden", !hidden);
    }
    if (btn) btn.textContent = hidden ? "Show top 3 only" : "See all " + n + " signs";
  }

  function explainQuestion(r) {
    const flags = PageDom.list(r.flags);
    return "Explain this Tovali scan result in plain language and the safest next step. Score: " + PageDom.num(r.score) +
      "/100. Verdict: " + r.verdict + ". Warning signs: " + (flags.length ? flags.slice(0, 6).join("; ") : "none matched") +
      ". Do not change the score or guarantee safety.";
  }

  // What the chat says when the AI gives no explanation: the on-device
  // diagnosis knows computer problems, not messages, so it is not asked.
  function explainWithout(r) {
    const action = " The check\u2019s recommended action: " + r.safestNextStep;
    return (reason) => {
      if (reason === "preview") return "Explaining a check runs inside the installed Tovali app." + action;
      if (reason === "sign_in" && !ViewAccount.HAS_ACCOUNT) {
        return "Explaining a check needs the AI technician, and that needs Tovali sign-in, which this build of Tovali " +
          "does not offer." + action;
      }
      if (reason === "sign_in") {
        return "Explaining a check needs the AI technician, and that needs Tovali sign-in. Sign in under Settings, " +
          "then choose \u201cExplain with AI\u201d again." + action;
      }
      if (reason === "not_set_up") return "Explaining a check needs an AI service that this build of Tovali does not have." + action;
      return "The AI technician did not answer, so this check is not explained yet. Try \u201cExplain with AI\u201d again later." + action;
    };
  }

  // What the card shows, as last painted: nothing (the card hidden), the
  // prompt to paste something first, or the newest check's result. A result
  // is painted once, so the signs the user unfolded stay unfolded.
  let checkPainted = { result: null, prompt: false };

  function paintCheckResult() {
    const r = App.state.check.result;
    const prompt = App.state.check.prompt;
    if (r === checkPainted.result && prompt === checkPainted.prompt) return;
    checkPainted = { result: r, prompt: prompt };
    const card = PageDom.$("scanResult");
    if (!card) return;
    if (r) showResult(card, r);
    else if (prompt) {
      card.className = "card result";
      card.innerHTML = '<p class="muted">Paste a message or link first, then choose \u201cCheck it\u201d.</p>';
    } else {
      card.className = "card result hidden";
      card.innerHTML = "";
    }
  }

  function showResult(card, r) {
    card.className = "card result level-" + r.level;
    card.innerHTML = resultHtml(r);
    const ring = card.querySelector(".score-ring");
    if (ring) ring.style.setProperty("--score", String(PageDom.num(r.score)));
    const more = PageDom.$("flagsMoreBtn");
    if (more) more.addEventListener("click", () => { toggleFlags(card, PageDom.list(r.flags).length); });
    const explain = PageDom.$("explainAiBtn");
    if (explain) explain.addEventListener("click", () => {
      App.go("technician");
      ViewTechChat.askTechnician(explainQuestion(r), explainWithout(r));
    });
  }

  // The result the user just asked for opens below the form: its head is
  // brought into sight unless all of it is already there.
  function revealResult() {
    const card = PageDom.$("scanResult");
    if (!card || typeof card.getBoundingClientRect !== "function" || typeof card.scrollIntoView !== "function") return;
    const r = card.getBoundingClientRect();
    if (r.top >= 0 && r.bottom <= window.innerHeight) return;
    card.scrollIntoView({ block: "start" });
  }

  function runScan() {
    const input = PageDom.$("scanInput");
    const text = input ? input.value.trim() : "";
    if (!text) {
      App.state.check.result = null;
      App.state.check.prompt = true;
      App.render("check");
      return Promise.resolve();
    }
    const mine = ++App.state.check.asked;
    checkBusy(1);
    // A check asked for before the scorer has loaded waits for it.
    return PageLoad.loadLaterScripts().then(() => { return window.TovaliScanner.scoreTextAsync(text); }).then((r) => {
      App.state.sessionChecks++;
      // Only the newest check is shown; every finished one counts and reports.
      const newest = mine === App.state.check.asked;
      if (newest) {
        App.state.check.result = r;
        App.state.check.prompt = false;
      }
      if (PageBridge.appMode) PageBridge.invoke("report_scan_result", { kind: "message", score: r.score, flags: PageDom.list(r.flags) }).then(null, () => {});
      App.render();
      if (newest) revealResult();
    }).then(() => { checkBusy(-1); }, (e) => {
      checkBusy(-1);
      if (window.console) console.error(e);
    });
  }

  // Once the rule set's scripts have run.
  function paintRulesLine() {
    if (!PageLoad.groupLoaded("later")) return;
    const rules = window.TOVALI_RULES;
    PageDom.setText("rulesLine", "Rules " + (window.TOVALI_RULES_VERSION || "") + " \u00b7 " +
      (Array.isArray(rules) ? rules.length : 0) + " patterns \u00b7 on-device");
  }

  function initCheck() {
    PageDom.on("scanBtn", "click", () => { runScan(); });
    PageDom.on("scanClearBtn", "click", () => {
      PageDom.setField("scanInput", "");
      App.state.check.result = null;
      App.state.check.prompt = false;
      App.render("check");
    });
    const chips = document.querySelectorAll("#view-check [data-example]");
    for (let i = 0; i < chips.length; i++) {
      (function (chip) {
        chip.addEventListener("click", () => {
          const key = chip.getAttribute("data-example");
          PageDom.setField("scanInput", Object.prototype.hasOwnProperty.call(EXAMPLES, key) ? EXAMPLES[key] : "");
          runScan();
        });
      })(chips[i]);
    }
  }

  App.addView("check", { init: initCheck, paint: [paintCheckButton, paintCheckResult, paintRulesLine] });
})();

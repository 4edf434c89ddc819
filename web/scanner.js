// Message scorer and sender-identity checks.
//
// Everything here works on the pasted text alone: no address is opened,
// fetched or resolved, and nothing leaves the page. A check combines three
// sources of warnings: the text rules of the rule set, lexical checks of every
// link-like token (link-checks.js), and the Authentication-Results / From /
// Reply-To headers of a pasted e-mail. Where a link warning explains the same
// trick as a text rule, the link warning replaces the rule so one trick is
// scored once.
//
// Input has no length limit, so everything here is linear in it: addresses
// are found from each "@" and bounded at DNS limits (63 characters a label,
// 127 labels, 64 before "@"). Needs link-text.js and link-checks.js loaded
// first.
(function (root) {
  "use strict";

  const fromModule = (name) => (typeof require === "function" ? require(name) : null);
  const LINK_TEXT = root.TovaliLinkText || fromModule("./link-text.js");
  const LINKS = root.TovaliLinkChecks || fromModule("./link-checks.js");
  if (!LINK_TEXT || !LINKS) throw new Error("scanner.js needs link-text.js and link-checks.js loaded first");
  const { undoLookalikes } = LINK_TEXT;

  // ---- sender-identity checks ---------------------------------------------

  const SENDER_BRANDS = [
    "microsoft", "google", "apple", "paypal", "amazon", "quickbooks", "intuit",
    "stripe", "shopify", "rbc", "scotiabank", "bmo", "cibc",
  ].map((key) => ({ key, domain: LINKS.BRANDS.get(key).domains[0] }));
  const FREE_MAIL = new Set([
    "gmail.com", "yahoo.com", "outlook.com", "hotmail.com", "aol.com",
    "icloud.com", "protonmail.com", "gmx.com", "mail.com",
  ]);
  const AUTH_RESULTS = /authentication-results:[^\n]*(?:\n[ \t][^\n]*)*/i;
  // An address is up to 64 of [\w.+-] before "@" and DNS-bounded labels
  // after it: the first match of
  //   [\w.+-]{1,64}@([\w-]{1,63}(?:\.[\w-]{1,63}){1,126})
  // found from each "@" instead of from every position, so a long line of
  // name characters costs one pass.
  const ADDRESS_DOMAIN = /[\w-]{1,63}(?:\.[\w-]{1,63}){1,126}/y;
  const isLocalChar = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
    c === 95 || c === 46 || c === 43 || c === 45;
  const PAYMENT_WORD = /\b(invoice|payment|bank|wire|supplier|vendor|payroll)\b/i;

  // The value of the first line (split at "\n", without a trailing "\r")
  // that begins with the header's name in any case, without its leading
  // white space; null when no line does. Found by one search, not by
  // splitting a long text into its lines. The names hold no letter that a
  // character outside ASCII lower-cases to, so the case-insensitive search
  // finds the lines that lower-casing them would.
  const HEADER_LINE = { "from:": /(?:^|\n)from:/gi, "reply-to:": /(?:^|\n)reply-to:/gi };
  function headerValue(text, name) {
    const re = HEADER_LINE[name];
    re.lastIndex = 0;
    const m = re.exec(text);
    if (m === null) return null;
    const start = m.index + m[0].length;
    const end = text.indexOf("\n", start);
    let value = text.slice(start, end < 0 ? text.length : end);
    if (value.endsWith("\r")) value = value.slice(0, -1);
    return value.replace(/^\s+/, "");
  }

  function firstAddress(value) {
    if (value === null) return null;
    let runStart = 0; // start of the run of local-part characters before `at`
    for (let at = value.indexOf("@"); at !== -1; at = value.indexOf("@", at + 1)) {
      for (let i = at - 1; i >= runStart; i--) {
        if (!isLocalChar(value.charCodeAt(i))) {
          runStart = i + 1;
          break;
        }
      }
      const start = Math.max(runStart, at - 64);
      runStart = at + 1;
      if (start === at) continue;
      ADDRESS_DOMAIN.lastIndex = at + 1;
      const m = ADDRESS_DOMAIN.exec(value);
      if (m) return { address: value.slice(start, at + 1 + m[0].length).toLowerCase(), domain: m[0].toLowerCase() };
    }
    return null;
  }

  // The value without its first "<…>" (what /<[^>]*>/ removes, found with
  // two searches: the expression retries from every "<" of a long line).
  function withoutFirstAngleAddress(value) {
    const open = value.indexOf("<");
    const close = open < 0 ? -1 : value.indexOf(">", open);
    return close < 0 ? value : value.slice(0, open) + value.slice(close + 1);
  }

  function senderIdentityHits(rawText) {
    const text = String(rawText === undefined || rawText === null ? "" : rawText);
    const hits = [];
    const hit = (id, points, flag, detail) => hits.push({ id, points, flag, detail });

    const auth = AUTH_RESULTS.exec(text);
    if (auth) {
      const a = auth[0].toLowerCase();
      if (/spf\s*=\s*(fail|softfail)/.test(a)) {
        hit("sender-spf-fail", 22, "SPF failed — sender server not authorized",
          "Authentication-Results shows SPF fail/softfail: the sending server is not on the domain's authorized list. Treat the sender as spoofed until a callback proves otherwise.");
      }
      if (/dkim\s*=\s*(fail|none)/.test(a)) {
        hit("sender-dkim-fail", 18, "DKIM failed or missing — message not signed by the domain",
          "Authentication-Results shows DKIM fail/none: the message carries no valid signature from the claimed domain.");
      }
      if (/dmarc\s*=\s*(fail|none)/.test(a)) {
        hit("sender-dmarc-fail", 20, "DMARC failed — domain owner did not authorize this",
          "Authentication-Results shows DMARC fail/none: the message does not align with the domain owner's published policy.");
      }
      if (/spf\s*=\s*pass/.test(a) && /dkim\s*=\s*pass/.test(a) && /dmarc\s*=\s*pass/.test(a)) {
        hit("sender-auth-pass", 0, "SPF, DKIM and DMARC all pass",
          "The headers say this message was authorized by its domain. That proves the domain sent it — not that the request itself is honest. Still verify bank changes by callback.");
      }
    }

    const fromValue = headerValue(text, "from:");
    const from = firstAddress(fromValue);
    const replyTo = firstAddress(headerValue(text, "reply-to:"));

    if (from && replyTo && from.domain !== replyTo.domain) {
      hit("sender-replyto-mismatch", 20, "Reply-To domain differs from sender",
        "From is " + from.address + " but replies go to " + replyTo.address + ". Replies reaching a different domain is a classic business-email-compromise tell — start a fresh email to the address in your records.");
    }

    if (from) {
      const root2 = from.domain.split(".").slice(-2).join(".");
      const label = root2.split(".")[0].replace(/[^a-z0-9]/g, "");
      const undone = undoLookalikes(label);
      const display = withoutFirstAngleAddress(fromValue).toLowerCase();

      if (from.domain.includes("xn--")) {
        hit("sender-punycode", 22, "Punycode sender domain",
          "xn-- domains can imitate real names with lookalike characters. Compare the address letter by letter with your records.");
      }
      if (FREE_MAIL.has(root2) && PAYMENT_WORD.test(text)) {
        hit("sender-free-mail", 16, "Business payment request from a free email account",
          "Invoices and bank changes rarely come from " + root2 + ". Compare with the address on past invoices before paying.");
      }
      for (const b of SENDER_BRANDS) {
        if (root2 === b.domain || from.domain.endsWith("." + b.domain)) continue;
        if (label.includes(b.key) || undone.includes(b.key)) {
          hit("sender-lookalike", 24, "Sender domain looks like " + b.key + " — but isn't",
            "The address is " + from.address + ", not " + b.domain + ". Lookalike domains are how impersonation passes a quick glance.");
          break;
        }
        if (display.includes(b.key)) {
          hit("sender-display-mismatch", 24, "Display name claims " + b.key + ", address doesn't match",
            "The name says " + b.key + " but the address is " + from.address + ", not " + b.domain + ". Trust the address, not the name.");
          break;
        }
      }
    }
    return hits;
  }

  // ---- scorer ---------------------------------------------------------------

  // Every run of white space becomes one space: a run of two or more, or one
  // character other than a space, is replaced, and a lone space (most of
  // them) is left where it is.
  const WHITESPACE_RUN = /[ \t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]{2,}|[\t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/g;

  const LEVELS = [
    [75, "very-high", "Very high risk — pause before you pay"],
    [50, "high", "High risk — verify before acting"],
    [25, "caution", "Caution — some scam patterns found"],
    [0, "low", "No strong scam pattern found"],
  ];

  const LOW_ACTION = "No strong scam pattern found. That is not a guarantee it is safe — if money, passwords, or codes are involved, still verify through a channel you already trust.";
  const DEFAULT_ACTION = "Pause before you pay, click, or reply. Verify with the sender through a channel you already trust — a known phone number or the official website typed by you.";
  // Advice by what a warning is about, most pressing first: a check takes
  // the first whose words appear in one of its warnings' titles.
  const ACTIONS = [
    [["bank details", "remit-to", "payroll", "first-time payee"],
      "Pause the payment. Call the vendor or employee on a number you already had (not one in this message) and confirm the bank details out loud before paying."],
    [["password", "verification-code", "mfa", "device-code", "help-desk"],
      "Do not share the code or approve the sign-in. Contact the real company through its official app or a number you already have."],
    [["tech-support", "remote-access", "clickfix", "powershell", "enable macros", "double file", "risky program"],
      "Do not install, open, or run anything from this message. Close it, and if you are worried about your computer, contact support through the official website yourself."],
    [["gift cards", "safe account", "government", "family emergency", "kidnapping"],
      "Stop and verify independently: hang up / do not reply, then call the person or agency on a number you already trust. Real agencies never ask for gift cards or crypto."],
    [["deal check", "guaranteed", "prize", "investment", "upfront"],
      "Do not pay or sign today. Ask for proof in writing, check the company independently, and have a lawyer review any contract before money moves."],
  ];
  const NO_ADVICE = ACTIONS.length;

  function adviceFor(title) {
    const t = String(title).toLowerCase();
    const i = ACTIONS.findIndex(([words]) => words.some((w) => t.includes(w)));
    return i < 0 ? NO_ADVICE : i;
  }

  // The advice of each rule, worked out once for the rule set as loaded:
  // only link and sender titles, which name hosts, are read per check.
  let adviceRules = null;
  let adviceByRule = new Map();
  function ruleAdvice(rules) {
    if (rules !== adviceRules) {
      adviceRules = rules;
      adviceByRule = new Map(rules.map((r) => [r.id, adviceFor(r.flag)]));
    }
    return adviceByRule;
  }
  if (Array.isArray(root.TOVALI_RULES)) ruleAdvice(root.TOVALI_RULES);

  function safestNextStep(score, hits, byRule) {
    if (score < 25) return LOW_ACTION;
    let best = NO_ADVICE;
    for (const h of hits) {
      const a = h.id !== undefined && byRule.has(h.id) ? byRule.get(h.id) : adviceFor(h.flag);
      if (a < best) best = a;
    }
    return best < NO_ADVICE ? ACTIONS[best][1] : DEFAULT_ACTION;
  }

  function scoreText(input) {
    const text = input === undefined || input === null ? "" : String(input);
    const rules = Array.isArray(root.TOVALI_RULES) ? root.TOVALI_RULES : [];
    const folded = text.replace(WHITESPACE_RUN, " ");

    const ruleHits = [];
    for (const r of rules) {
      let matched = false;
      try {
        matched = r.test(folded) === true;
      } catch (e) {
        matched = false; // a broken rule must not break the check
      }
      if (matched) ruleHits.push({ id: r.id, points: r.points, flag: r.flag });
    }

    const links = LINKS.linkFlags(text);
    const suppressed = LINKS.suppressedRuleIds(links);
    const kept = ruleHits.filter((h) => !suppressed.has(h.id));
    const hits = kept.slice();
    for (const f of links) {
      if (hits.some((h) => h.flag === f.flag)) continue;
      hits.push({ points: f.points, flag: f.flag, code: f.code });
    }
    for (const s of senderIdentityHits(text)) {
      if (!(s.points > 0)) continue;
      if (hits.some((h) => h.id === s.id || h.flag === s.flag)) continue;
      hits.push({ id: s.id, points: s.points, flag: s.flag });
    }

    let sum = hits.reduce((acc, h) => acc + h.points, 0);
    let notes = [];
    if (typeof root.TOVALI_COMBO_BONUS === "function") {
      const combo = root.TOVALI_COMBO_BONUS(kept.map((h) => h.id));
      sum += combo.bonus;
      notes = combo.notes.slice();
    }
    const score = Math.min(100, sum);
    const sorted = hits.slice().sort((a, b) => b.points - a.points);
    const [, level, verdict] = LEVELS.find(([min]) => score >= min);
    const flags = sorted.map((h) => h.flag);
    const version = root.TOVALI_RULES_VERSION;
    return {
      score,
      verdict,
      level,
      flags,
      notes,
      safestNextStep: safestNextStep(score, sorted, ruleAdvice(rules)),
      rulesVersion: typeof version === "string" && version !== "" ? version : "unknown",
    };
  }

  // ---- checks off the main thread --------------------------------------------

  // scoreTextAsync(text): a Promise of exactly what scoreText(text) returns,
  // worked out in a dedicated worker ("scanner-worker.js", which loads the
  // rule set and this script), so the page keeps answering input during a
  // long check. The worker starts on first use and serves every later check;
  // checks are answered in the order they were asked. Where no worker can
  // run (no Worker in this scope, refused by the page's policy, a crash),
  // the check runs here instead and gives the same result. Used by the
  // Check view. The page starts the worker as the Check view is about to
  // open (page-load.js), so its tables are built before the first check.
  const WORKER_SCRIPT = "scanner-worker.js";
  let worker = null;
  let workerBroken = false;
  let nextCheck = 1;
  const pending = new Map(); // id -> { text, resolve, reject }

  function scoreHere(text) {
    return new Promise((resolve) => resolve(scoreText(text)));
  }

  function abandonWorker() {
    workerBroken = true;
    if (worker) worker.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) scoreHere(p.text).then(p.resolve, p.reject);
  }

  function startWorker() {
    if (worker || workerBroken) return worker;
    if (typeof root.Worker !== "function" || typeof root.document !== "object") {
      workerBroken = true;
      return null;
    }
    try {
      // The page may have started it already, to build the tables early.
      const early = root.PageLoad && typeof root.PageLoad.takeCheckWorker === "function" ? root.PageLoad.takeCheckWorker() : null;
      worker = early || new root.Worker(WORKER_SCRIPT);
    } catch (e) {
      workerBroken = true;
      return null;
    }
    worker.onmessage = (e) => {
      const msg = e.data || {};
      const p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.error !== undefined) p.reject(new Error(msg.error));
      else p.resolve(msg.result);
    };
    // A worker that fails to load or dies leaves its checks to this thread.
    worker.onerror = (e) => {
      if (e && typeof e.preventDefault === "function") e.preventDefault();
      abandonWorker();
    };
    worker.onmessageerror = abandonWorker;
    return worker;
  }

  function scoreTextAsync(input) {
    const text = input === undefined || input === null ? "" : String(input);
    const w = startWorker();
    if (!w) return scoreHere(text);
    return new Promise((resolve, reject) => {
      const id = nextCheck++;
      pending.set(id, { text, resolve, reject });
      w.postMessage({ id, text });
    });
  }

  const TovaliScanner = Object.freeze({
    scoreText,
    scoreTextAsync,
    linkFlags: LINKS.linkFlags,
    senderIdentityHits,
    flagsForUrl: LINKS.flagsForUrl,
    linkScore: LINKS.linkScore,
  });

  Object.defineProperty(root, "TovaliScanner", {
    value: TovaliScanner, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliScanner;
})(typeof globalThis !== "undefined" ? globalThis : this);

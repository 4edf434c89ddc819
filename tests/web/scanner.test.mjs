import test from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { loadPage, plain, fold, ROOT, EXAMPLES } from "./load.mjs";

const page = loadPage();
const score = (text) => plain(page.TovaliScanner.scoreText(text));
const comboTitle = (id) => page.TOVALI_COMBOS.find((c) => c.id === id).title;

const LOW = "No strong scam pattern found. That is not a guarantee it is safe — if money, passwords, or codes are involved, still verify through a channel you already trust.";
const ACTION = {
  1: "Pause the payment. Call the vendor or employee on a number you already had (not one in this message) and confirm the bank details out loud before paying.",
  2: "Do not share the code or approve the sign-in. Contact the real company through its official app or a number you already have.",
  3: "Do not install, open, or run anything from this message. Close it, and if you are worried about your computer, contact support through the official website yourself.",
  4: "Stop and verify independently: hang up / do not reply, then call the person or agency on a number you already trust. Real agencies never ask for gift cards or crypto.",
  5: "Do not pay or sign today. Ask for proof in writing, check the company independently, and have a lawyer review any contract before money moves.",
  none: "Pause before you pay, click, or reply. Verify with the sender through a channel you already trust — a known phone number or the official website typed by you.",
};

// A scanner with hand-made rules, to reach exact scores and titles.
function stubPage(rules, extra = {}) {
  const ctx = loadPage(["link-text.js", "link-checks.js", "scanner.js"]);
  ctx.TOVALI_RULES = rules.map(([id, points, flag, test]) => ({ id, points, flag, test: test || (() => true) }));
  ctx.TOVALI_RULES_VERSION = "test-1";
  Object.assign(ctx, extra);
  return (text) => plain(ctx.TovaliScanner.scoreText(text === undefined ? "x" : text));
}

test("the example texts score as the check view shows them", () => {
  assert.deepEqual(score(EXAMPLES.bec), {
    score: 100,
    verdict: "Very high risk — pause before you pay",
    level: "very-high",
    flags: [
      "Bank details or payment destination changed",
      "Executive/owner impersonation payment request",
      "Gift cards, crypto, wire, or cash courier requested",
      "Urgency or pressure to act quickly",
      "Secrecy or do-not-verify language",
      "Large invoice/payment request",
    ],
    notes: ["combo-bec-escalation", "combo-exec-pressure", "combo-large-payment-context"].map(comboTitle),
    safestNextStep: ACTION[1],
    rulesVersion: "2026-12-13",
  });
  assert.deepEqual(score(EXAMPLES.cra), {
    score: 94,
    verdict: "Very high risk — pause before you pay",
    level: "very-high",
    flags: [
      "Gift cards, crypto, wire, or cash courier requested",
      "Urgency or pressure to act quickly",
      "Government/tax/police impersonation pressure",
      "Threats, account closure, or legal pressure",
    ],
    notes: [comboTitle("combo-gov-giftcard")],
    safestNextStep: ACTION[4],
    rulesVersion: "2026-12-13",
  });
  const deal = score(EXAMPLES.deal);
  assert.equal(deal.score, 100);
  assert.deepEqual(deal.flags, ["pay-to-claim-fee", "deal-guaranteed-income", "deal-upfront-fee", "deal-done-for-you", "deal-contract-pressure", "deal-scarcity"]
    .map((id) => page.TOVALI_RULES.find((r) => r.id === id).flag));
  assert.equal(deal.notes.length, 3);
  assert.equal(deal.safestNextStep, ACTION[5]);
  assert.deepEqual(score(EXAMPLES.normal), {
    score: 0, verdict: "No strong scam pattern found", level: "low", flags: [], notes: [],
    safestNextStep: LOW, rulesVersion: "2026-12-13",
  });
  assert.deepEqual(Object.keys(score("")), ["score", "verdict", "level", "flags", "notes", "safestNextStep", "rulesVersion"]);
});

test("empty and missing input score 0", () => {
  for (const input of ["", "   \n\t ", undefined, null]) {
    const r = score(input);
    assert.deepEqual([r.score, r.level, r.verdict, r.flags, r.notes, r.safestNextStep],
      [0, "low", "No strong scam pattern found", [], [], LOW], String(input));
  }
});

test("levels and verdicts at their edges", () => {
  const rows = [
    [24, "low", "No strong scam pattern found"],
    [25, "caution", "Caution — some scam patterns found"],
    [49, "caution", "Caution — some scam patterns found"],
    [50, "high", "High risk — verify before acting"],
    [74, "high", "High risk — verify before acting"],
    [75, "very-high", "Very high risk — pause before you pay"],
    [100, "very-high", "Very high risk — pause before you pay"],
  ];
  for (const [points, level, verdict] of rows) {
    const r = stubPage([["r", points, "A warning"]])();
    assert.deepEqual([r.score, r.level, r.verdict], [points, level, verdict]);
  }
  assert.equal(stubPage([["a", 60, "A"], ["b", 60, "B"]])().score, 100);
});

test("whitespace is folded before the rules run, never trimmed", () => {
  const seen = [];
  const run = stubPage([["r", 10, "A", (t) => { seen.push(t); return false; }]]);
  run("\u00a0wire\u2003\u2003the\r\n\tmoney\u3000\ufeff");
  assert.deepEqual(seen, [" wire the money "]);
  const real = score("Keep this\n\n   confidential");
  assert.ok(real.flags.includes("Secrecy or do-not-verify language"));
  // Every mix of white space and other characters folds as one expression
  // over runs of white space would fold it: lone spaces, lone other white
  // space, runs of each and of both, at the ends too.
  const pieces = [" ", " ", "\t", "\n", "\r", "\v", "\f", "\u00a0", "\u1680", "\u2000", "\u200a", "\u2028", "\u2029",
    "\u202f", "\u205f", "\u3000", "\ufeff", "a", "b", "\u200b", "\u180e", "\u0085"];
  let x = 99;
  const rand = (n) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x % n;
  };
  for (let i = 0; i < 3000; i++) {
    let t = "";
    for (let j = 0, len = rand(14); j < len; j++) t += pieces[rand(pieces.length)];
    seen.length = 0;
    run(t);
    assert.deepEqual(seen, [fold(t)], JSON.stringify(t));
  }
});

test("hits are sorted by points, keeping table order, then links, then sender", () => {
  const run = stubPage([["a", 12, "First rule"], ["b", 22, "Second rule"], ["c", 12, "Third rule"]]);
  const r = run("From: x@paypa1.com\nhttps://cheap-deals.xyz");
  assert.deepEqual(r.flags, [
    "Sender domain looks like paypal — but isn't", // 24
    "Second rule", // 22
    "First rule", "Third rule", "High-abuse domain ending (.xyz)", // 12 each
  ]);
  assert.equal(r.score, 24 + 22 + 12 + 12 + 12);
});

test("a rule that throws counts as no hit and the check goes on", () => {
  const run = stubPage([["boom", 30, "Broken", () => { throw new Error("bad rule"); }], ["ok", 20, "Fine"]]);
  const r = run();
  assert.deepEqual([r.score, r.flags], [20, ["Fine"]]);
});

test("missing pieces of the rule set", () => {
  const bare = loadPage(["link-text.js", "link-checks.js", "scanner.js"]);
  const r = plain(bare.TovaliScanner.scoreText(EXAMPLES.bec));
  assert.deepEqual([r.score, r.flags, r.notes, r.rulesVersion], [0, [], [], "unknown"]);
  // without a combination function there is no bonus and no note
  const noCombo = stubPage([["urgency", 20, "U"], ["secrecy", 20, "S"], ["bank-change", 30, "B"]]);
  assert.deepEqual([noCombo().score, noCombo().notes], [70, []]);
  const empty = stubPage([["a", 10, "A"]], { TOVALI_RULES_VERSION: "" });
  assert.equal(empty().rulesVersion, "unknown");
  // rules alone still score; links and senders still add without rules
  assert.equal(plain(bare.TovaliScanner.scoreText("http://192.168.1.1/login")).score, 58);
});

test("the combination bonus counts rule hits only", () => {
  const combos = { TOVALI_COMBO_BONUS: page.TOVALI_COMBO_BONUS, TOVALI_COMBOS: page.TOVALI_COMBOS };
  const seen = [];
  const run = stubPage([["urgency", 20, "U"], ["secrecy", 20, "S"], ["bank-change", 30, "B"]], {
    TOVALI_COMBO_BONUS: (ids) => { seen.push([...ids]); return combos.TOVALI_COMBO_BONUS(ids); },
  });
  const r = run("From: a@paypa1.com\nReply-To: b@x.com\nhttps://paypa1.com");
  assert.deepEqual(seen, [["urgency", "secrecy", "bank-change"]]);
  assert.equal(r.score, 100);
  assert.deepEqual(r.notes, [comboTitle("combo-bec-escalation")]);
});

test("a link flag replaces the rule that explains the same trick", () => {
  const text = "Please verify your account now at https://example.com/login";
  const r = score(text);
  const title = "Link leads straight to a login/payment page";
  assert.equal(r.flags.filter((f) => f === title).length, 1);
  assert.ok(r.flags.includes("Asks you to verify or confirm your account"));
  // verify-account-lure + login-payment-path would fire this one; the
  // suppressed rule no longer counts toward it
  assert.ok(!r.notes.includes(comboTitle("combo-account-verify-link")));
  assert.equal(r.score, 18 + 8);
  // without a link the rule stays with its own 10 points and the combination fires
  const plainPath = score("Please verify your account now on the login page");
  assert.ok(plainPath.notes.includes(comboTitle("combo-account-verify-link")));
  assert.equal(plainPath.score, 18 + 10 + 16);
  // a shortener replaces the suspicious-link rule
  const short = score("bit.ly/abc");
  assert.deepEqual(short.flags, ["Shortened link — real destination hidden"]);
  assert.equal(short.score, 18);
});

test("titles stand once: the first and strongest of equal titles stays", () => {
  const r = score("https://myblog.github.io/ and https://billing-team.github.io/");
  const title = "Page on a free-hosting subdomain (github.io)";
  assert.equal(r.flags.filter((f) => f === title).length, 1);
  // 28 for the trust-word page, 14 for trust words; the 14-point twin is dropped
  assert.equal(r.score, 28 + 14);
});

test("the passing sender result adds nothing and never shows", () => {
  const r = score("Authentication-Results: mx; spf=pass dkim=pass dmarc=pass\nFrom: a@example.com\n\nHello");
  assert.deepEqual([r.score, r.flags], [0, []]);
  const fail = score("Authentication-Results: mx; spf=fail dkim=pass dmarc=pass\n\nHello");
  assert.deepEqual([fail.score, fail.flags], [22, ["SPF failed — sender server not authorized"]]);
});

test("recommended action", () => {
  const rows = [
    // group 1 wins over group 4
    [[["a", 20, "Gift cards, crypto, wire, or cash courier requested"], ["b", 20, "Bank details or payment destination changed"]], ACTION[1]],
    [[["a", 30, "Password, PIN, or verification-code request"]], ACTION[2]],
    [[["a", 30, "Risky program/script file type"]], ACTION[3]],
    [[["a", 30, "Kidnapping / ransom threat"]], ACTION[4]],
    [[["a", 30, "Prize/lottery fee scam"]], ACTION[5]],
    // keywords are plain substrings, across all titles, not only the first three
    [[["a", 10, "One"], ["b", 10, "Two"], ["c", 10, "Three"], ["d", 8, "Four about mfap"]], ACTION[2]],
    [[["a", 30, "Nothing to key on"]], ACTION.none],
    // below 25 the low action stands whatever the titles say
    [[["a", 24, "Bank details or payment destination changed"]], LOW],
  ];
  for (const [rules, action] of rows) {
    assert.equal(stubPage(rules)().safestNextStep, action, JSON.stringify(rules));
  }
  // the only keyword-bearing title is the government link warning
  const gov = score("See https://canada-revenue.example.com/");
  assert.deepEqual([gov.score, gov.flags, gov.safestNextStep], [28, ["Government name in a non-government domain"], ACTION[4]]);
});

test("loaded as a module, the scanner exports the same object", () => {
  const require = createRequire(import.meta.url);
  const scanner = require(path.join(ROOT, "web", "scanner.js"));
  assert.equal(typeof scanner.scoreText, "function");
  assert.equal(scanner, globalThis.TovaliScanner);
  assert.deepEqual(Object.keys(scanner).sort(), ["flagsForUrl", "linkFlags", "linkScore", "scoreText", "scoreTextAsync", "senderIdentityHits"]);
});

test("an ordinary link alone stays below caution; an attachment lure still counts", () => {
  const links = [
    "https://example.org/about.html",
    "http://example.org/events",
    "https://shop.example.com/sale?utm_source=newsletter&utm_medium=email&utm_campaign=winter&mc_eid=8c1d2f",
    "https://news.example.org/2026/12/the-quiet-comeback-of-the-neighbourhood-bakery-and-other-stories-from-our-readers?utm_source=pocket-newsletter&utm_medium=email",
    "https://lists.example.org/pipermail/devel/2026-December/004512.html",
    "Read the full story at https://www.example.com/stories/winter-market.html.",
  ];
  for (const link of links) {
    const r = score(link);
    assert.ok(r.score < 25, link + " scored " + r.score + ": " + r.flags.join(" | "));
    assert.ok(!r.flags.includes("HTML/SVG/OneNote/shortcut attachment lure"), link);
  }
  const lure = score("Please open the attached Remittance.html");
  assert.ok(lure.flags.includes("HTML/SVG/OneNote/shortcut attachment lure"), lure.flags.join(" | "));
});

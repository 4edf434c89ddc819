// The rules' pre-pass (the word table that finds where each expression can
// begin, the quick rejection and the runs from each opening) is only ever a
// shortcut: the whole scorer gives the same result, byte for byte, with it
// and without it. The texts are the repository's message corpora, every
// rule's own examples, random mixes of the rules' own words in ordinary
// mail, their letters' case changed (outside ASCII too) and long hostile
// inputs. Each text is scored three ways: as written (no pre-pass), as
// shipped, and with every expression run from each of its openings however
// frequent they are (so that path meets every text, not only sparse ones).
import test from "node:test";
import assert from "node:assert/strict";
import vm from "node:vm";
import fs from "node:fs";
import { scriptText, fold, EXAMPLES, generator, ROOT, CHECK_SCRIPTS, RULE_SCRIPTS, loadPage } from "./load.mjs";
import { RULE_CASES, MORE_RULE_CASES } from "./rule_cases.mjs";
import { HARMLESS } from "./eval/harmless.mjs";
import { SCAMS } from "./eval/scams.mjs";

const SWITCH = "const PREFILTER = true;";
const DENSITY = /const PASS_PER_OPENING = \d+;/;

// Expressions beyond the rule set's own, for the parts of the syntax and the
// flags it does not use today: each is added as a rule to every variant.
const EXTRA = [
  /\bstra(ss|ß)e\b/i, /\bkelvin\b.{0,10}\bk\b/i, /\bkelvin\b/iu, /\bſecret\b/iu, /\bwire\b/, /^dear\b/im,
  /\bwire.transfer\b/is, /(?:please )?\bsend\b (?:me )?the code/i, /(?<=\bmy )bank\b/i, /(?<!un)changed\b/i,
  /\b(?:gift)+ ?cards?\b/i, /\b(?=pay)payment\b/i, /x{2,}n--/i, /\$\d/i, /\bİstanbul\b/i, /\bı\b/i,
  /\b(a|an|the)?\s?invoice\b/i, /[a-z]\.(exe|scr)\b/i, /\b(wire|transfer)\B/i, /\bcall\b|\$\s?\d{3}/i,
  /(?:)\bnew\b/i, /\bre(?:new|set)?\b.{0,5}\bpass/i, /\b\d{3}-\d{4}\b/i, /\b_?token_\b/i,
  /\bgift card\b/gi, /\bover ?pay(ment)?\b(?! plan)/i, /bit\x63oin\b/i, /\u0041CH\b/i, /aaaaaaaaab/i,
  /\bfoo/i, /foo</i, /\bbar\b/i, /bar>/i,
  // words that do or do not begin a word after a class or inside a literal
  /\$\d+k\b/i, /\w(?:pay|bank)\b/i, /[-_]token\b/i, /[^a-z ]pay\b/i, /\bno[- ]?risk\b/i, /\bxbank\b/i,
  /\bto,? verify\b/i, /\s(?:wire|send)\b/i, /[^ ,]pay\b/i, /[\w.]pay\b/i,
  // a run of a class before a literal, where a match may begin anywhere in it
  /\d+ left\b/i, /(?<=[aeiou])[a-z]+ account\b/i, /\b(?:[a-z]+ (?:your|the) account)\b/i,
];

function pageWith({ prefilter, density }) {
  let engine = scriptText("rule-engine.js");
  assert.ok(engine.includes(SWITCH) && DENSITY.test(engine), "the switches are in the engine");
  if (!prefilter) engine = engine.replace(SWITCH, "const PREFILTER = false;");
  if (density !== undefined) engine = engine.replace(DENSITY, "const PASS_PER_OPENING = " + density + ";");
  const rules = scriptText("rules.js");
  const extra = EXTRA.map((re, i) => `rule("extra-${i}", 6, "Extra ${i}", "Extra.", ${re}),`).join("\n");
  const withExtra = rules.replace("const RULES = [", "const RULES = [\n" + extra);
  assert.notEqual(withExtra, rules);
  const texts = { "rule-engine.js": engine, "rules.js": withExtra };
  const ctx = vm.createContext({ URL, URLSearchParams });
  for (const name of CHECK_SCRIPTS) vm.runInContext(texts[name] || scriptText(name), ctx, { filename: name });
  return ctx;
}

const rnd = generator(20261224);
const pick = (list) => list[Math.floor(rnd() * list.length)];

// The words the rules are written in, read from their sources.
function ruleWords() {
  const bodies = loadPage(RULE_SCRIPTS).TovaliRuleEngine.expressions().map((e) => e.source);
  const words = new Set();
  for (const body of bodies) {
    for (const w of body.replace(/\\[bBdDwWsS]/g, " ").replace(/\[[^\]]*\]/g, " ").match(/[a-z][a-z'’-]*[a-z]|[a-z]/gi) || []) {
      words.add(w.toLowerCase());
    }
  }
  return [...words];
}

// Letters changed the way pasted text changes them: case, and letters
// outside ASCII that case-insensitive matching may or may not take for
// ASCII ones (Kelvin sign, long s, dotless and dotted i, sharp s).
const UNICODE_LOOKALIKES = [["k", "\u212a"], ["s", "\u017f"], ["i", "\u0131"], ["I", "\u0130"], ["ss", "ß"], ["a", "а"], ["e", "é"]];
function caseVariants(t) {
  const out = [t.toUpperCase(), t.replace(/[a-z]/gi, (c) => (rnd() < 0.5 ? c.toUpperCase() : c.toLowerCase()))];
  for (const [from, to] of UNICODE_LOOKALIKES) out.push(t.split(from).join(to));
  out.push(t.replace(/[a-z]/gi, (c) => (rnd() < 0.15 ? pick(UNICODE_LOOKALIKES)[1] : c)));
  out.push(t.replace(/ /g, () => pick([" ", "  ", "\u00a0", "\n", "\t", "", "-", "_", ".", " \u200b"])));
  return out;
}

// Texts for the expressions beyond the rule set's own.
const EXTRA_SEEDS = ["Hauptstrasse 5, Straße 7", "kelvin is k", "my bank called", "İstanbul office", "wires sent",
  "the _token_ is", "token_ here", "Dear Sam,\ndear all", "Xİstanbul", "xxn--abc", "a gift card", "aaaaaaaaaaaab", "xfoo< xbar>",
  "earn $50k", "xpay", "abank", "a_token", "x-token", "1pay", "no-risk", "norisk", "xbank", "to, verify", "to verify", "\twire",
  // letters outside Greek and Cyrillic that match those blocks case-insensitively
  "5 \u00b5m", "x\u00b5", "\u1c80x", "x\u1fbe", "pay.exe", "a.pdf.exe", "-.zip"];

const SEPARATORS = [" ", " ", " ", " ", ", ", ". ", "\n", "-", "_", "", "'", "$", "1", " $1,000 ", " 555-0199 ", "é", "\u212a", " http://a.top/login "];

function mixOfRuleWords(words, n) {
  let t = "";
  for (let i = 0; i < n; i++) t += pick(words) + pick(SEPARATORS);
  return t;
}

const corpus = () => [
  ...Object.values(EXAMPLES),
  ...RULE_CASES.flatMap(([, a, b]) => [a, b]),
  ...MORE_RULE_CASES.flatMap(([, a, b]) => [a, b]),
  ...HARMLESS.map((m) => m.text),
  ...SCAMS.map((m) => m.text),
];

function texts() {
  const base = corpus();
  const words = ruleWords();
  const out = ["", " ", "a", "gift", "\u212aelvin", ...EXTRA_SEEDS, ...base];
  for (const t of base) out.push(...caseVariants(t));
  for (let i = 0; i < 600; i++) out.push(mixOfRuleWords(words, 5 + Math.floor(rnd() * 120)));
  // Scam sentences and rule words sown sparsely through ordinary mail, so an
  // expression's openings are few and far between.
  const mail = HARMLESS.map((m) => m.text).join("\n\n");
  const scams = [...SCAMS.map((m) => m.text), ...RULE_CASES.map((c) => c[1])];
  for (let i = 0; i < 40; i++) {
    let t = mail.slice(Math.floor(rnd() * mail.length / 2));
    for (let k = 0; k < 1 + i % 5; k++) {
      const at = Math.floor(rnd() * t.length);
      const sown = rnd() < 0.5 ? pick(scams) : mixOfRuleWords(words, 6);
      t = t.slice(0, at) + (rnd() < 0.3 ? pick(caseVariants(sown)) : sown) + t.slice(at);
    }
    out.push(t);
  }
  return out;
}

// Long inputs that make the openings dense, the matches late or the words
// of one rule stand everywhere without matching.
function hostile() {
  const words = ruleWords();
  const longMail = HARMLESS.map((m) => m.text).join("\n\n").repeat(3);
  return [
    "owner ".repeat(20000),
    "pay ".repeat(20000) + "fee prize",
    "new ".repeat(15000) + "bank",
    "unchanged bank ".repeat(8000) + "changed bank",
    "gift".repeat(20000),
    "a".repeat(100000) + " wire transfer",
    "xn--".repeat(20000),
    "$1,000 ".repeat(10000) + "invoice",
    ". ".repeat(50000),
    "\u212a".repeat(20000) + "kelvin k",
    // leads of expressions (a scheme and a digit, a dollar and a digit) that
    // stand everywhere, and one that matches only at the end
    "http://1".repeat(30000), "https://10.0.0.".repeat(10000) + "1 sign in", "$1 ".repeat(30000) + "$1,000",
    // a match that begins just where the places of a lead become too many
    ...Array.from({ length: 8 }, (_, k) => "http://1 ".repeat(k) + "http://1.2.3.4 login"),
    ...Array.from({ length: 8 }, (_, k) => "$1 ".repeat(k) + "$1,000"),
    "İ".repeat(20000) + "istanbul",
    mixOfRuleWords(words, 20000),
    longMail + " we will never ask you to move money to a safe account " + longMail + " move money to a safe account",
    longMail + RULE_CASES.map((c) => c[1]).join(" ") + longMail,
  ];
}

// The mail the benchmarks generate (bench/web/page_bench.js): messages with
// headers, quoted replies, HTML parts, signatures and many links, a digest
// of weblog links, and text of nothing but short links.
async function benchMail() {
  const AsyncFunction = (async () => {}).constructor;
  const had = Object.getOwnPropertyDescriptor(globalThis, "__TOVALI_BENCH_MAIL");
  globalThis.__TOVALI_BENCH_MAIL = HARMLESS;
  try {
    const { shapes } = await new AsyncFunction(fs.readFileSync(ROOT + "/bench/web/page_bench.js", "utf8"))(true);
    return shapes;
  } finally {
    if (had) Object.defineProperty(globalThis, "__TOVALI_BENCH_MAIL", had);
    else delete globalThis.__TOVALI_BENCH_MAIL;
  }
}

function compare(a, b, name, all) {
  for (const text of all) {
    const x = JSON.stringify(a.TovaliScanner.scoreText(text));
    const y = JSON.stringify(b.TovaliScanner.scoreText(text));
    if (x === y) continue;
    const rulesA = [...a.TOVALI_RULES];
    const rulesB = [...b.TOVALI_RULES];
    const differ = rulesA.filter((r, i) => r.test(text) !== rulesB[i].test(text)).map((r) => r.id);
    assert.equal(y, x, name + ": rules " + differ.join(", ") + " on: " + JSON.stringify(text.slice(0, 200)));
  }
}

// Rule by rule on the folded text, as the scorer asks, for the answers a
// link flag would hide in the score.
function compareRules(a, b, name, all) {
  const rulesA = [...a.TOVALI_RULES];
  const rulesB = [...b.TOVALI_RULES];
  for (const text of all) {
    const folded = fold(text);
    rulesA.forEach((r, i) => assert.equal(rulesB[i].test(folded), r.test(folded), name + ": rule " + r.id + " on: " + JSON.stringify(text.slice(0, 120))));
  }
}

test("the scorer gives the same result with and without the pre-pass on every text", () => {
  const plain = pageWith({ prefilter: false });
  const shipped = pageWith({ prefilter: true });
  const everyOpening = pageWith({ prefilter: true, density: 0 });
  const all = texts();
  compare(plain, shipped, "as shipped", all);
  compare(plain, everyOpening, "from every opening", all);
  // The texts exercise the rules, not just their rejections: most rules hit
  // somewhere, and many texts score.
  const rules = [...plain.TOVALI_RULES];
  const hit = new Set();
  let scored = 0;
  for (const text of all) {
    const folded = fold(text);
    for (const rule of rules) if (!hit.has(rule.id) && rule.test(folded)) hit.add(rule.id);
    if (plain.TovaliScanner.scoreText(text).score > 0) scored++;
  }
  assert.equal(hit.size, rules.length, "rules hit: " + hit.size + " of " + rules.length + "; not: " + rules.filter((r) => !hit.has(r.id)).map((r) => r.id).join(", "));
  assert.ok(scored > all.length / 2, "texts that score: " + scored + " of " + all.length);
});

test("the scorer gives the same result with and without the pre-pass on long hostile input", () => {
  const plain = pageWith({ prefilter: false });
  const shipped = pageWith({ prefilter: true });
  const everyOpening = pageWith({ prefilter: true, density: 0 });
  const all = hostile();
  compare(plain, shipped, "as shipped", all);
  compare(plain, everyOpening, "from every opening", all);
  compareRules(plain, shipped, "as shipped", all);
  compareRules(plain, everyOpening, "from every opening", all);
});

test("a rule asked about one text and then another answers for each", () => {
  const shipped = pageWith({ prefilter: true });
  const plain = pageWith({ prefilter: false });
  const rules = [...shipped.TOVALI_RULES];
  const reference = [...plain.TOVALI_RULES];
  // the same text again, an equal text built anew, and texts that differ
  // in one letter or in length only
  const sequence = [EXAMPLES.bec, EXAMPLES.bec, EXAMPLES.bec.split("").join(""), EXAMPLES.normal,
    EXAMPLES.cra, EXAMPLES.cra.replace("gift", "gilt"), EXAMPLES.cra + " ", "", EXAMPLES.deal];
  for (const text of sequence) {
    rules.forEach((r, i) => assert.equal(r.test(text), reference[i].test(text), r.id + " on: " + text.slice(0, 80)));
  }
});

test("the scorer gives the same result with and without the pre-pass on the benchmarks' mail", async () => {
  const shapes = await benchMail();
  const plain = pageWith({ prefilter: false });
  const shipped = pageWith({ prefilter: true });
  const everyOpening = pageWith({ prefilter: true, density: 0 });
  const ham = shapes["1 MB of real mail"];
  const spam = shapes["1 MB of real spam"];
  // Each message alone, where openings are few, and long stretches of many.
  const messages = (t) => t.split(/\r\n(?=Received: from mail-)/).slice(0, 60);
  const all = [
    ...messages(ham), ...messages(spam),
    ham.slice(0, 300000), spam.slice(0, 300000), ham.slice(-200000) + spam.slice(0, 100000),
    shapes["195 KB mail of weblog links"],
    shapes["1 MB of short links"].slice(0, 200000),
    shapes["1 MB of distinct short links"].slice(0, 200000),
  ];
  assert.ok(all.length > 100 && all.every((t) => t.length > 500), "the shapes are there: " + all.length);
  compare(plain, shipped, "as shipped", all);
  compare(plain, everyOpening, "from every opening", all);
  // Spam shaped like mail scores; most single harmless messages do not.
  const scores = (list) => list.map((t) => plain.TovaliScanner.scoreText(t).score);
  assert.ok(scores(messages(spam)).filter((x) => x >= 50).length > 30, "spam messages that score 50+");
});

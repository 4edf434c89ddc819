// The rules' quick rejection is only ever a shortcut: with it and without
// it, every rule gives the same answer on every text. The texts are the
// fixtures and the evaluation mail, the same texts with their letters'
// case changed and their words spliced into each other, and shapes that
// sit at the edges of what the rejection reads (words cut at a boundary,
// punctuation inside words, letters outside ASCII).
import test from "node:test";
import assert from "node:assert/strict";
import vm from "node:vm";
import { fold, scriptText, EXAMPLES, generator, RULE_SCRIPTS } from "./load.mjs";
import { RULE_CASES, MORE_RULE_CASES } from "./rule_cases.mjs";
import { HARMLESS } from "./eval/harmless.mjs";
import { SCAMS } from "./eval/scams.mjs";

function rulesWith(prefilter) {
  const marker = "const PREFILTER = true;";
  assert.ok(scriptText("rule-engine.js").includes(marker), "the switch is in the engine");
  const ctx = vm.createContext({});
  for (const name of RULE_SCRIPTS) {
    const src = scriptText(name);
    vm.runInContext(prefilter ? src : src.replace(marker, "const PREFILTER = false;"), ctx, { filename: name });
  }
  return [...ctx.TOVALI_RULES];
}

function texts() {
  const base = [
    ...Object.values(EXAMPLES),
    ...RULE_CASES.flatMap(([, a, b]) => [a, b]),
    ...MORE_RULE_CASES.flatMap(([, a, b]) => [a, b]),
    ...HARMLESS.map((m) => m.text),
    ...SCAMS.map((m) => m.text),
  ];
  const rnd = generator(20261213);
  const out = base.slice();
  for (const t of base) {
    // case changes
    out.push(t.toUpperCase(), t.replace(/[a-z]/g, (c) => (rnd() < 0.5 ? c.toUpperCase() : c)));
    // words glued to their neighbours, and split in two
    out.push(t.replace(/ /g, () => (rnd() < 0.3 ? "" : " ")), t.replace(/([a-z]{3})([a-z])/gi, (m, a, b) => (rnd() < 0.2 ? a + " " + b : m)));
    // prefixes and suffixes on words, lookalike letters and odd marks inside them
    out.push(t.replace(/\b([a-z])/gi, (m) => (rnd() < 0.2 ? "x" + m : m)), t.replace(/([a-z])\b/gi, (m) => (rnd() < 0.2 ? m + "s" : m)));
    out.push(t.replace(/o/g, () => (rnd() < 0.3 ? "о" : "o")), t.replace(/ /g, () => (rnd() < 0.1 ? "_" : " ")));
  }
  // long words, words at the very start and end, a text of one word
  out.push("gift", "Gift", "giftcards", "_gift cards", "gift_cards", "ceo", "CEO wire",
    "x".repeat(40) + " wire transfer", "wire transfer" + "y".repeat(40), "WIRE\u00a0TRANSFER", "bitcoin".repeat(30));
  return out.map(fold);
}

test("every rule gives the same answer with and without the quick rejection", () => {
  const fast = rulesWith(true);
  const plain = rulesWith(false);
  assert.equal(fast.length, plain.length);
  const all = texts();
  let hits = 0;
  for (const text of all) {
    for (let i = 0; i < fast.length; i++) {
      const want = plain[i].test(text);
      if (want) hits++;
      assert.equal(fast[i].test(text), want, fast[i].id + " on: " + text.slice(0, 120));
    }
  }
  // the texts exercise the rules, not just their rejections
  assert.ok(hits > 2000, "rule hits: " + hits);
});

test("a rule asked about a second text does not answer for the first", () => {
  const fast = rulesWith(true);
  const gift = fast.find((r) => r.id === "irreversible-payment");
  assert.equal(gift.test("Pay with gift cards"), true);
  assert.equal(gift.test("Pay with cheques"), false);
  assert.equal(gift.test("Pay with gift cards"), true);
  assert.equal(gift.test(String(["Pay with", "bitcoin"].join(" "))), true);
});

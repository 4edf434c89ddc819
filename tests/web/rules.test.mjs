import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, plain, fold, EXAMPLES, RULE_SCRIPTS } from "./load.mjs";
import { RULE_CASES, MORE_RULE_CASES } from "./rule_cases.mjs";

const page = loadPage(RULE_SCRIPTS);
const RULES = [...page.TOVALI_RULES];
const COMBOS = [...page.TOVALI_COMBOS];
const bonus = (list) => plain(page.TOVALI_COMBO_BONUS(list));
const ruleById = new Map(RULES.map((r) => [r.id, r]));
const hitsOf = (text) => RULES.filter((r) => r.test(fold(text))).map((r) => r.id);

test("rule set integrity", () => {
  assert.equal(page.TOVALI_RULES_VERSION, "2026-12-13");
  assert.equal(RULES.length, 160);
  assert.equal(new Set(RULES.map((r) => r.id)).size, 160, "ids are unique");
  assert.equal(new Set(RULES.map((r) => r.flag)).size, 160, "titles are unique");
  for (const r of RULES) {
    assert.match(r.id, /^[a-z0-9]+(-[a-z0-9]+)*$/, r.id);
    assert.ok(Number.isInteger(r.points) && r.points % 2 === 0 && r.points >= 6 && r.points <= 36, r.id);
    assert.equal(typeof r.test, "function", r.id);
    const sentences = r.detail.split(/(?<=[.!?])\s+/).filter(Boolean);
    assert.ok(sentences.length >= 1 && sentences.length <= 3, r.id + ": " + r.detail);
  }
  const family = (p) => RULES.filter((r) => r.id.startsWith(p));
  assert.equal(family("bec-").length, 12);
  assert.equal(family("malware-").length, 10);
  assert.equal(family("deal-").length, 10);
  assert.equal(family("image-").length, 5);
  for (const r of family("deal-")) assert.ok(r.flag.startsWith("Deal Check: "), r.id);

  assert.equal(COMBOS.length, 44);
  assert.equal(new Set(COMBOS.map((c) => c.id)).size, 44);
  assert.equal(COMBOS.filter((c) => c.allOf.length === 3).length, 4);
  const named = new Set();
  for (const c of COMBOS) {
    assert.match(c.id, /^combo-[a-z0-9]+(-[a-z0-9]+)*$/);
    assert.ok(Number.isInteger(c.weight) && c.weight >= 10 && c.weight <= 20, c.id);
    assert.ok(c.title.startsWith("Combination: "), c.id);
    assert.ok(c.detail.length > 0, c.id);
    assert.ok(c.allOf.length === 2 || c.allOf.length === 3, c.id);
    const inCombo = c.allOf.flat();
    assert.equal(new Set(inCombo).size, inCombo.length, c.id + " names an id twice");
    for (const g of c.allOf) {
      assert.ok(g.length >= 1 && g.length <= 7, c.id);
      for (const id of g) {
        assert.ok(ruleById.has(id), c.id + " names unknown rule " + id);
        named.add(id);
      }
    }
  }
  assert.equal(named.size, 125);
});

test("every title counts as its rule's id", () => {
  // every rule that a combination names, with the first rule of each other group
  let seen = 0;
  for (const r of RULES) {
    const c = COMBOS.find((x) => x.allOf.some((g) => g.includes(r.id)));
    if (!c) continue;
    seen++;
    const ids = c.allOf.map((g) => (g.includes(r.id) ? r.id : g[0]));
    const withTitle = ids.map((id) => (id === r.id ? r.flag : id));
    assert.ok(bonus(ids).notes.includes(c.title), c.id);
    assert.deepEqual(bonus(withTitle), bonus(ids), r.id);
  }
  assert.equal(seen, 125);
  // a text that is no rule's title names nothing
  assert.deepEqual(bonus(["Bank details or payment destination changed!"]), { bonus: 0, notes: [] });
});

test("every expression is case-insensitive only and unanchored", () => {
  const expressions = page.TovaliRuleEngine.expressions();
  assert.equal(expressions.length, 163);
  for (const { source: body, flags } of expressions) {
    assert.equal(flags, "i", body.slice(0, 60));
    const outsideClasses = body.replace(/\\./g, "").replace(/\[[^\]]*\]/g, "");
    assert.doesNotMatch(outsideClasses, /[\^$]/, body.slice(0, 60));
  }
});

test("an expression written over several lines is the expression on one", () => {
  const { re } = page.TovaliRuleEngine;
  const rows = [
    // [what, written, the same on one line]
    ["one line", re("i")`\bgift (card|code)s?\b`, /\bgift (card|code)s?\b/i],
    ["broken at the top", re("i")`\bwire\b
      |\bbitcoin\b`, /\bwire\b|\bbitcoin\b/i],
    ["broken inside a group, deeper", re("i")`\b(send|give
          | tell) (me|us)\b.{0,20}
        |\$\s?\d`, /\b(send|give| tell) (me|us)\b.{0,20}|\$\s?\d/i],
    ["other flags", re("gs")`a.b
      |c`, /a.b|c/gs],
  ];
  for (const [what, written, one] of rows) {
    assert.equal(written.source, one.source, what);
    assert.equal(written.flags, one.flags, what);
  }
  // What an editor could change unseen, or a break that is not at a "|".
  assert.throws(() => re("i")`\bwire
      transfer\b`, /does not begin with \|/);
  assert.throws(() => re("i")`(me ${""}|us)`, /takes no/);
  const raw = (text) => Object.assign([text], { raw: [text] });
  assert.throws(() => re("i")(raw("(me \n      |us)")), /ends in white space/);
});

test("the globals are read-only for other scripts", () => {
  const before = page.TOVALI_RULES;
  assert.throws(() => { page.TOVALI_RULES = []; }, TypeError);
  assert.equal(page.TOVALI_RULES, before);
  assert.ok(Object.isFrozen(page.TOVALI_RULES) && Object.isFrozen(page.TOVALI_COMBOS));
  assert.ok(Object.isFrozen(page.TOVALI_RULES[0]) && Object.isFrozen(page.TOVALI_COMBOS[0].allOf[0]));
});

test("every rule matches its positive and not its near miss", () => {
  assert.deepEqual(RULE_CASES.map((c) => c[0]).sort(), RULES.map((r) => r.id).sort(),
    "one row per rule");
  for (const [id, hit, miss] of [...RULE_CASES, ...MORE_RULE_CASES]) {
    const r = ruleById.get(id);
    assert.equal(r.test(fold(hit)), true, id + " should match: " + hit);
    assert.equal(r.test(fold(miss)), false, id + " should not match: " + miss);
  }
});

test("the example texts match exactly their rules", () => {
  const rows = [
    ["bec", ["bank-change", "exec-impersonation", "urgency", "secrecy", "irreversible-payment", "large-payment"], 42,
      ["combo-bec-escalation", "combo-exec-pressure", "combo-large-payment-context"]],
    ["cra", ["urgency", "irreversible-payment", "gov-impersonation", "threats"], 18, ["combo-gov-giftcard"]],
    ["deal", ["pay-to-claim-fee", "deal-guaranteed-income", "deal-done-for-you", "deal-scarcity", "deal-upfront-fee", "deal-contract-pressure"], 41,
      ["combo-deal-escalation", "combo-crypto-guaranteed", "combo-deal-pressure"]],
    ["normal", [], 0, []],
  ];
  const titleOf = new Map(COMBOS.map((c) => [c.id, c.title]));
  for (const [key, ids, expectedBonus, combos] of rows) {
    const hits = hitsOf(EXAMPLES[key]);
    assert.deepEqual(hits, ids, key);
    assert.deepEqual(bonus(hits), { bonus: expectedBonus, notes: combos.map((c) => titleOf.get(c)) }, key);
  }
  // The harmless example stays clean whatever the names in it.
  for (const [to, from] of [["Priya", "Tom"], ["Jean-Luc", "Ana"], ["Mohammed", "Li"]]) {
    assert.deepEqual(hitsOf(EXAMPLES.normal.replace("Dana", to).replace("Sam", from)), []);
  }
});

test("special rule shapes", () => {
  const rows = [
    ["bank-change", "Our bank details are unchanged since last year.", false],
    ["bank-change", "Our bank details have changed since last year.", true],
    ["unicode-lookalike-letters", "Log in to your Microsоft account", true], // Cyrillic o
    ["unicode-lookalike-letters", "Καλημέρα from Athens", false], // Greek word alone
    ["large-payment", "Invoice for $1,860 attached.", true],
    ["large-payment", "Invoice for $860 attached.", false],
    ["large-payment", "Invoice for $12400 attached.", false],
    ["large-payment", "We spent $1,860 on the trip.", false],
    ["vendor-impersonation", "Supplier invoice attached.", false],
    ["vendor-impersonation", "Supplier invoice attached, it is overdue.", true],
    ["doc-sharing-lure", "Your DocuSign document is ready to sign.", false],
    ["doc-sharing-lure", "Your DocuSign document is ready to sign. Action required.", true],
    ["suspicious-link", "see t.co/abc", true],
    ["suspicious-link", "see t.co for short links", false],
    ["url-structure-trick", "Help desk portal: contoso-it.onmicrosoft.com, internal use", true],
  ];
  for (const [id, text, expected] of rows) {
    assert.equal(ruleById.get(id).test(fold(text)), expected, id + ": " + text);
  }
});

test("combination bonus", async (t) => {
  await t.test("nothing present gives nothing", () => {
    for (const arg of [[], undefined, null, "not a list"]) {
      assert.deepEqual(bonus(arg), { bonus: 0, notes: [] });
    }
  });
  await t.test("titles count like ids, and the two can be mixed", () => {
    for (const c of COMBOS) {
      const ids = c.allOf.map((g) => g[0]);
      const titles = ids.map((id) => ruleById.get(id).flag);
      const mixed = ids.map((id, i) => (i % 2 ? id : ruleById.get(id).flag));
      const byIds = bonus(ids);
      assert.ok(byIds.notes.includes(c.title), c.id);
      assert.deepEqual(bonus(titles), byIds, c.id);
      assert.deepEqual(bonus(mixed), byIds, c.id);
    }
  });
  await t.test("no combination fires on one rule alone", () => {
    for (const r of RULES) assert.deepEqual(bonus([r.id]), { bonus: 0, notes: [] }, r.id);
  });
  await t.test("a combination adds its weight once", () => {
    const all = bonus(["urgency", "secrecy", "bypass-approval", "bank-change", "bec-remit-change", "urgency"]);
    const one = bonus(["urgency", "secrecy", "bank-change"]);
    assert.equal(all.notes.filter((n) => n === "Combination: urgency + secrecy + new/irreversible payment").length, 1);
    assert.equal(one.bonus, 18);
    assert.equal(all.bonus, 18);
  });
  await t.test("fired combinations come in table order; unknown names are ignored", () => {
    const r = bonus(["large-payment", "urgency", "no-such-rule", "secrecy", "exec-impersonation", "bank-change"]);
    assert.deepEqual(r.notes, [
      "Combination: urgency + secrecy + new/irreversible payment",
      "Combination: executive ask + secrecy + urgency",
      "Combination: large payment + change/pressure context",
    ]);
    assert.equal(r.bonus, 18 + 12 + 12);
  });
});

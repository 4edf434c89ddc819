// The rule tables saved with the page (rule-tables-saved.js) stand in for
// the ones the engine builds from the expressions at the first check: the
// file must be what the engine builds now, every answer of the check must
// be the same with it as without it, and tables that do not fit the
// expressions loaded (another rule set, a file cut short) are never used.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import vm from "node:vm";
import { CHECK_SCRIPTS, EXAMPLES, fold, loadPage, plain, scriptText } from "./load.mjs";
import { RULE_CASES, MORE_RULE_CASES } from "./rule_cases.mjs";
import { HARMLESS } from "./eval/harmless.mjs";
import { SCAMS } from "./eval/scams.mjs";
import { SAVED_FILE, savedTablesText } from "../../scripts/save-rule-tables.mjs";

const SAVED = "rule-tables-saved.js";
const WITHOUT_SAVED = CHECK_SCRIPTS.filter((n) => n !== SAVED);

test("the saved tables are what the engine builds from the rules now", () => {
  assert.ok(CHECK_SCRIPTS.includes(SAVED), "the check loads the saved tables");
  assert.ok(fs.readFileSync(SAVED_FILE, "utf8") === savedTablesText(),
    "web/rule-tables-saved.js is out of date: run node scripts/save-rule-tables.mjs");
});

// Every rule's answer on each folded text and every whole result.
function answers(ctx, texts) {
  const rules = ctx.TOVALI_RULES;
  return texts.map((t) => {
    const folded = fold(t);
    return { result: plain(ctx.TovaliScanner.scoreText(t)), rules: rules.filter((r) => r.test(folded)).map((r) => r.id).join(" ") };
  });
}

const TEXTS = [
  "", ...Object.values(EXAMPLES), ...HARMLESS.map((m) => m.text), ...SCAMS.map((m) => m.text),
  ...[...RULE_CASES, ...MORE_RULE_CASES].flatMap((row) => row.slice(1)),
  // capitals, letters outside ASCII beside the rules' words, the whole corpus at once
  ...SCAMS.slice(0, 20).map((m) => m.text.toUpperCase()),
  ...SCAMS.slice(0, 20).map((m) => m.text.replace(/a/g, "а").replace(/ /g, "\u00a0ſ ")),
  SCAMS.map((m) => m.text).join("\n"),
];

test("with the saved tables every answer of the check is the one of tables built afresh", () => {
  const saved = loadPage();
  const fresh = loadPage(WITHOUT_SAVED);
  const got = answers(saved, TEXTS);
  const want = answers(fresh, TEXTS);
  assert.equal(saved.TovaliRuleEngine.usesSavedTables(), true);
  assert.equal(fresh.TovaliRuleEngine.usesSavedTables(), false);
  assert.ok(want.some((a) => a.rules !== ""), "the texts meet the rules");
  for (let i = 0; i < TEXTS.length; i++) assert.deepEqual(got[i], want[i], "text " + i + ": " + TEXTS[i].slice(0, 80));
});

// The check's scripts with one of them changed.
function pageWith(name, change) {
  const ctx = vm.createContext({ URL, URLSearchParams });
  for (const n of CHECK_SCRIPTS) {
    const text = scriptText(n);
    const changed = n === name ? change(text) : text;
    if (n === name) assert.notEqual(changed, text, "the change applies");
    vm.runInContext(changed, ctx, { filename: n });
  }
  return ctx;
}

test("saved tables that do not fit the expressions loaded are left for a fresh build", () => {
  const cases = [
    // an expression changed, one added, one flag changed: the saved tables are another rule set's
    ["rules.js", (t) => t.replace("(ceo|cfo|owner|president|director|boss)", "(ceo|cfo|owner|president|director|boss|chair)"),
      "This is the chair. Please wire the payment today, keep it confidential.", "exec-impersonation", true],
    ["rules.js", (t) => t.replace("const RULES = [", 'const RULES = [\n rule("extra", 5, "Extra", "Extra.", /\\bzebra\\b/i),'),
      "a zebra crossing", "extra", true],
    ["rules.js", (t) => t.replace("/\\b(urgent|immediately|today only|", "/\\b(URGENT|immediately|today only|")
      .replace("(minutes?|mins?|hours?)|offer expires|final notice|overdue|act now|asap|before close of business)\\b/i)",
        "(minutes?|mins?|hours?)|offer expires|final notice|overdue|act now|asap|before close of business)\\b/)"),
    "this is urgent", "urgency", false],
    // the saved text cut short, or not the engine's at all
    [SAVED, (t) => t.replace(/json: "(.{1000})[^\n]*",/, 'json: "$1",'), "Pay immediately with gift cards", "urgency", true],
    [SAVED, (t) => t.replace(/json: "[^\n]*",/, 'json: "[]",'), "Pay immediately with gift cards", "urgency", true],
    [SAVED, (t) => t.replace('\\"steps\\":[', '\\"steps\\":[999999999,'), "Pay immediately with gift cards", "urgency", true],
  ];
  for (const [name, change, text, id, matches] of cases) {
    const ctx = pageWith(name, change);
    const rule = ctx.TOVALI_RULES.find((r) => r.id === id);
    assert.equal(rule.test(fold(text)), matches, name + ": " + id + " on " + text);
    assert.equal(ctx.TovaliRuleEngine.usesSavedTables(), false, name + ": " + text);
  }
});

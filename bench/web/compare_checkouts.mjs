// Every result of the message check, this checkout's page scripts against
// another checkout's (say the one before a change), on the same texts: the
// evaluation mail, the rule cases, the check view's examples, the
// benchmark's generated mail and links, and pieces of all of them cut at
// places of their own. Compares every rule's answer on the folded text and
// every whole result, and prints how many differ (and the first few).
//
//   node bench/web/compare_checkouts.mjs DIR
//
// DIR holds the other checkout's web/ (`git archive COMMIT web | tar -x -C DIR`).
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { ROOT, SERVED, EXAMPLES, fold, generator, checkScriptsOf } from "../../tests/web/load.mjs";
import { HARMLESS } from "../../tests/web/eval/harmless.mjs";
import { SCAMS } from "../../tests/web/eval/scams.mjs";
import { RULE_CASES, MORE_RULE_CASES } from "../../tests/web/rule_cases.mjs";

const dir = process.argv[2];
if (!dir) throw new Error("usage: node bench/web/compare_checkouts.mjs DIR");

function pageOf(web) {
  const ctx = vm.createContext({ URL, URLSearchParams, performance });
  for (const name of checkScriptsOf(web)) {
    let text = fs.readFileSync(path.join(web, name), "utf8");
    for (const [marker, value] of Object.entries(SERVED)) text = text.split(marker).join(value);
    vm.runInContext(text, ctx, { filename: name });
  }
  return ctx;
}
const mine = pageOf(path.join(ROOT, "web"));
const theirs = pageOf(path.join(dir, "web"));

globalThis.__TOVALI_BENCH_MAIL = HARMLESS;
const shapes = await new (async () => {}).constructor(fs.readFileSync(path.join(ROOT, "bench/web/page_bench.js"), "utf8"))
  .call(null, true);
const base = [
  ...HARMLESS.map((m) => m.text), ...SCAMS.map((m) => m.text), ...Object.values(EXAMPLES),
  ...[...RULE_CASES, ...MORE_RULE_CASES].flatMap((row) => row.slice(1)),
];
const rnd = generator(20261225);
const all = base.join("\n\n");
const texts = [...base, "", " ", ...Object.values(shapes.shapes).map((t) => t.slice(0, 300000))];
for (let i = 0; i < 3000; i++) {
  const at = Math.floor(rnd() * all.length);
  texts.push(all.slice(at, at + 1 + Math.floor(rnd() * 6000)));
}

let rules = 0;
let results = 0;
const diffs = [];
for (const text of texts) {
  const f = fold(text);
  mine.TOVALI_RULES.forEach((r, i) => {
    rules++;
    const a = r.test(f);
    const b = theirs.TOVALI_RULES[i].test(f);
    if (a !== b) diffs.push(`rule ${r.id} on ${JSON.stringify(text.slice(0, 80))}: ${a} here, ${b} there`);
  });
  results++;
  const a = JSON.stringify(mine.TovaliScanner.scoreText(text));
  const b = JSON.stringify(theirs.TovaliScanner.scoreText(text));
  if (a !== b) diffs.push(`result on ${JSON.stringify(text.slice(0, 80))}: ${a} here, ${b} there`);
}
console.log(`${texts.length} texts, ${rules} rule answers and ${results} whole results compared: ${diffs.length} differ`);
for (const d of diffs.slice(0, 10)) console.log("  " + d);
process.exitCode = diffs.length === 0 ? 0 : 1;

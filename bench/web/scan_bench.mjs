// Timing of one message check on typical and hostile input. Prints results;
// nothing here asserts a time.
//
//   node bench/web/scan_bench.mjs [--before DIR]... [--rounds N]
//
// With --before, the page scripts in DIR/web (another checkout, say the one
// before a change; the option may be given more than once) are timed in the
// same run, turn about with these, on the inputs of page_bench.js.
import os from "node:os";
import vm from "node:vm";
import fs from "node:fs";
import path from "node:path";
import { scriptText, fold, ROOT, SERVED, CHECK_SCRIPTS, checkScriptsOf } from "../../tests/web/load.mjs";
import { HARMLESS } from "../../tests/web/eval/harmless.mjs";
import { SCAMS } from "../../tests/web/eval/scams.mjs";

// Loaded on this script's own global object, as a page loads them.
globalThis.URL = URL;
const loadStart = performance.now();
for (const name of CHECK_SCRIPTS) vm.runInThisContext(scriptText(name), { filename: name });
const loadMs = performance.now() - loadStart;
const page = globalThis;
const scanner = page.TovaliScanner;

function ms(fn) {
  const t = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t) / 1e6;
}

function repeatTo(unit, size) {
  return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
}

function fmt(x) {
  return x.toFixed(2).padStart(8) + " ms";
}

const cases = [
  ["1 MB \"a-a-a-…\"", repeatTo("a-", 1 << 20)],
  ["1 MB \"a1.a1.…\"", repeatTo("a1.", 1 << 20)],
  ["100 KB From line without \"@\"", "From: " + repeatTo("a", 100 * 1024)],
  // further hostile shapes, for the record
  ["1 MB one long word", repeatTo("a", 1 << 20)],
  ["1 MB \"xn--\" repeated", repeatTo("xn--", 1 << 20)],
  ["1 MB \"http://a\" repeated", repeatTo("http://a", 1 << 20)],
  ["1 MB \"$1,000\" repeated", repeatTo("$1,000", 1 << 20)],
  ["1 MB \"ab1.ab1.…\" (all names)", repeatTo("ab1.", 1 << 20)],
  ["1 MB of dots and spaces", repeatTo(". ", 1 << 20)],
  ["1 MB scam text", repeatTo(SCAMS.map((m) => m.text).join("\n\n") + "\n\n", 1 << 20)],
  // one rule's opening word everywhere, and openings far from what follows them
  ["1 MB \"owner \" repeated", repeatTo("owner ", 1 << 20)],
  ["1 MB \"pay \" repeated", repeatTo("pay ", 1 << 20)],
  ["1 MB \"new bank unchanged \"", repeatTo("new bank unchanged ", 1 << 20)],
];

console.log(`machine: ${os.cpus().length} cores, ${os.cpus()[0].model}, node ${process.version}, load ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}`);

// The inputs the speed targets name, the same script the window smoke test
// runs inside the product's web view.
const PAGE_BENCH = fs.readFileSync(ROOT + "/bench/web/page_bench.js", "utf8");
const AsyncFunction = (async () => {}).constructor;
globalThis.__TOVALI_BENCH_MAIL = HARMLESS;

// The page scripts of another checkout in a context of their own.
function contextOf(dir) {
  const ctx = vm.createContext({ URL, URLSearchParams, performance, __TOVALI_BENCH_MAIL: HARMLESS });
  const texts = checkScriptsOf(path.join(dir, "web")).map((name) => {
    let text = fs.readFileSync(path.join(dir, "web", name), "utf8");
    for (const [marker, value] of Object.entries(SERVED)) text = text.split(marker).join(value);
    return [name, text];
  });
  const start = performance.now();
  for (const [name, text] of texts) vm.runInContext(text, ctx, { filename: name });
  return [ctx, performance.now() - start];
}

function printPage(label, r) {
  console.log(label);
  for (const x of r.rows) {
    const name = `  ${x.name.padEnd(48)}`;
    if (x.p95 !== undefined) console.log(`${name} p50 ${fmt(x.p50)}  p95 ${fmt(x.p95)}  max ${fmt(x.max)}`);
    else if (x.ratio !== undefined) {
      console.log(`${name} check median ${fmt(x.checkMedian)} (best ${fmt(Math.min(...x.check))}),` +
        ` anchor median ${fmt(x.passMedian)} (best ${fmt(Math.min(...x.pass))}): ${x.ratio.toFixed(1)}x`);
    } else if (x.ms !== undefined) console.log(`${name} ${fmt(x.ms)}`);
    else console.log(`${name} best ${fmt(x.best)}  worst ${fmt(x.worst)}`);
  }
}

const befores = process.argv.flatMap((a, i) => (a === "--before" ? [process.argv[i + 1]] : []));
const roundsAt = process.argv.indexOf("--rounds");
const rounds = roundsAt > 0 ? Number(process.argv[roundsAt + 1]) : befores.length ? 2 : 1;
const others = befores.map((dir) => {
  const [ctx, took] = contextOf(dir);
  return { label: "before (" + dir + ")", ctx, took };
});
let pageBench = null;
for (let round = 0; round < rounds; round++) {
  // Every checkout in turn, starting with a different one each round.
  const order = [...others.map((o) => o), { label: befores.length ? "after" : "this checkout", ctx: null, took: loadMs }];
  for (let k = 0; k < order.length; k++) {
    const o = order[(k + round) % order.length];
    const r = o.ctx ? await vm.runInContext(`(async function () { ${PAGE_BENCH} })()`, o.ctx) : await new AsyncFunction(PAGE_BENCH)();
    if (!o.ctx) pageBench = r;
    printPage(`${o.label}, round ${round + 1}${round === 0 ? ` (page scripts loaded in ${fmt(o.took).trim()})` : ""}:`, r);
    console.log(`  load average after it: ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
  }
}
// Ordinary mail, every checkout in turns, check by check, each text made
// unique by a line of its own, the first round left out: every message of
// the evaluation mail, and 5 KB pieces of all of it.
function inTurns(name, messages, rounds) {
  const all = [...others.map((o) => ({ label: o.label, S: o.ctx.TovaliScanner, t: [] })),
    { label: "after", S: globalThis.TovaliScanner, t: [] }];
  for (let round = 0; round < rounds; round++) {
    messages.forEach((m, i) => {
      const t = m + "\n" + round + "-" + i;
      for (let k = 0; k < all.length; k++) {
        const c = all[(k + i + round) % all.length];
        const took = ms(() => c.S.scoreText(t));
        if (round > 0) c.t.push(took);
      }
    });
  }
  const q = (xs, p) => xs.slice().sort((a, b) => a - b)[Math.floor(p * (xs.length - 1))];
  console.log(`${name} in turns (${all[0].t.length} checks each):`);
  for (const c of all) console.log(`  ${c.label}: p50 ${fmt(q(c.t, 0.5))} p95 ${fmt(q(c.t, 0.95))}`);
}
if (others.length) {
  const messages = [...HARMLESS, ...SCAMS].map((m) => m.text);
  inTurns("one message of the evaluation mail", messages, 12);
  const all = messages.join("\n\n");
  const pieces = Array.from({ length: 40 }, (_, i) => all.slice(i * 997 % (all.length - 5120)).slice(0, 5120));
  inTurns("5 KB of the evaluation mail", pieces, 8);
}
console.log("further shapes:");
for (const [name, text] of cases) {
  // The first check of a new input shape includes the engine's compilation
  // of expressions for it; worst shows that cold run, best the steady state.
  const runs = [0, 1, 2, 3, 4].map((i) => ms(() => scanner.scoreText(text + "\n" + i)));
  let was = "";
  for (const o of others) {
    const theirs = [0, 1, 2, 3, 4].map((i) => ms(() => o.ctx.TovaliScanner.scoreText(text + "\n" + i)));
    was += `  (${o.label}: best ${fmt(Math.min(...theirs))}  worst ${fmt(Math.max(...theirs))})`;
  }
  console.log(`${name.padEnd(32)} best ${fmt(Math.min(...runs))}  worst ${fmt(Math.max(...runs))}${was}`);
}

// Which rules cost most on the hostile inputs (on the folded text, as scored).
// Text by text, as the scorer asks, so what the rules learn once about a
// text is counted once, against the first rule.
const hostile = cases.map(([, t]) => fold(t));
const perRule = [...page.TOVALI_RULES].map((r) => ({ id: r.id, t: 0 }));
for (const t of hostile) page.TOVALI_RULES.forEach((r, i) => { perRule[i].t += ms(() => r.test(t)); });
perRule.sort((a, b) => b.t - a.t);
console.log("slowest rules over the hostile inputs: " + perRule.slice(0, 5).map((r) => `${r.id} ${r.t.toFixed(1)} ms`).join(", "));
const linkT = hostile.map((t) => ms(() => scanner.linkFlags(t)));
console.log("link search over the hostile inputs: " + linkT.map((t) => t.toFixed(1)).join(", ") + " ms");

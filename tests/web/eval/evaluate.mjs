// Scores the evaluation corpus with the page scripts and prints the share of
// harmless messages at 25 or more and of scams at 50 or more. Exits non-zero
// when either misses its target, listing the messages that missed.
//
//   node tests/web/eval/evaluate.mjs [--verbose]
import { loadPage } from "../load.mjs";
import { HARMLESS } from "./harmless.mjs";
import { SCAMS } from "./scams.mjs";

const HARMLESS_LIMIT = 0.05; // at most this share of harmless messages at 25+
const SCAM_TARGET = 0.90; // at least this share of scams at 50+

const scanner = loadPage().TovaliScanner;
const verbose = process.argv.includes("--verbose");
const head = (text) => text.replace(/\s+/g, " ").slice(0, 70);

const harmless = HARMLESS.map((m) => ({ ...m, r: scanner.scoreText(m.text) }));
const scams = SCAMS.map((m) => ({ ...m, r: scanner.scoreText(m.text) }));
const falseAlarms = harmless.filter((m) => m.r.score >= 25);
const caught = scams.filter((m) => m.r.score >= 50);
const harmlessShare = falseAlarms.length / harmless.length;
const scamShare = caught.length / scams.length;

const pct = (x) => (100 * x).toFixed(1) + "%";
console.log(`harmless at 25+: ${falseAlarms.length}/${harmless.length} = ${pct(harmlessShare)} (target at most ${pct(HARMLESS_LIMIT)})`);
console.log(`scams at 50+:    ${caught.length}/${scams.length} = ${pct(scamShare)} (target at least ${pct(SCAM_TARGET)})`);

const families = new Map();
for (const m of scams) {
  const f = families.get(m.family) || { n: 0, caught: 0 };
  f.n += 1;
  if (m.r.score >= 50) f.caught += 1;
  families.set(m.family, f);
}
console.log("scam families: " + [...families].map(([k, f]) => `${k} ${f.caught}/${f.n}`).join(", "));

const show = (m) => console.log(`  ${String(m.r.score).padStart(3)}  ${head(m.text)}\n       ${m.r.flags.join(" | ")}`);
if (falseAlarms.length) {
  console.log("harmless messages at 25+:");
  falseAlarms.forEach(show);
}
const missed = scams.filter((m) => m.r.score < 50);
if (missed.length) {
  console.log("scams below 50:");
  missed.forEach(show);
}
if (verbose) {
  console.log("all harmless:");
  harmless.forEach(show);
  console.log("all scams:");
  scams.forEach(show);
}

const ok = harmless.length >= 50 && scams.length >= 50 && harmlessShare <= HARMLESS_LIMIT && scamShare >= SCAM_TARGET;
console.log(ok ? "evaluation: targets met" : "evaluation: targets MISSED");
process.exit(ok ? 0 : 1);

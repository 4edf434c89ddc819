// The first message check in a fresh node process: the check's scripts of
// a checkout's web/ loaded as the page loads them, then one 2 KB text
// checked twice (the first call builds the rule set's tables). Run it once
// per checkout and launch, in turns; it prints one line.
//
//   node bench/web/first_check_node.mjs [WEB_DIR]
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { ROOT, SERVED, checkScriptsOf } from "../../tests/web/load.mjs";

const web = process.argv[2] || path.join(ROOT, "web");
globalThis.URL = URL;
const t0 = performance.now();
for (const name of checkScriptsOf(web)) {
  let text = fs.readFileSync(path.join(web, name), "utf8");
  for (const [marker, value] of Object.entries(SERVED)) text = text.split(marker).join(value);
  vm.runInThisContext(text, { filename: name });
}
const t1 = performance.now();
const unit = "Hello Dana, please note our banking details have changed due to an audit. Kindly update the " +
  "remittance information and send the payment of $48,750.00 to the new account today; keep this between us. " +
  "The invoice is at https://northwind-billing.example.top/pay?next=https%3A%2F%2Fevil.example%2Flogin and " +
  "the agenda is at https://intranet.example.com/agenda.html. Thanks, Sam\n";
const text = unit.repeat(Math.ceil(2048 / unit.length)).slice(0, 2048);
const a = performance.now();
globalThis.TovaliScanner.scoreText(text);
const b = performance.now();
globalThis.TovaliScanner.scoreText(text + "\n1");
const c = performance.now();
console.log(`${web}: scripts ${(t1 - t0).toFixed(1)} ms, first check ${(b - a).toFixed(1)} ms, second ${(c - b).toFixed(1)} ms`);

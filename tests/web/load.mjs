// Loads the page scripts into one fresh script context, in page order, the
// way the page does: plain scripts sharing one global object.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

// What the app writes into the scripts when it serves them with its
// default configuration.
export const SERVED = { "{{TOVALI_OWN_HOSTS}}": "tovali.invalid,api.tovali.invalid,account.tovali.invalid" };

export function scriptText(name) {
  let text = fs.readFileSync(path.join(ROOT, "web", name), "utf8");
  for (const [marker, value] of Object.entries(SERVED)) text = text.split(marker).join(value);
  return text;
}

// The scripts of the message check in the order they load: the list the
// check's worker imports (the page loads them in the same order). Of
// another checkout's web/ too, for the benchmarks.
export function checkScriptsOf(webDir) {
  const worker = fs.readFileSync(path.join(webDir, "scanner-worker.js"), "utf8");
  const call = /importScripts\(([^)]*)\)/.exec(worker);
  if (!call) throw new Error(webDir + "/scanner-worker.js imports no scripts");
  return [...call[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]);
}
export const CHECK_SCRIPTS = checkScriptsOf(path.join(ROOT, "web"));
// The rule set alone: its engine and its data.
export const RULE_SCRIPTS = CHECK_SCRIPTS.slice(0, CHECK_SCRIPTS.indexOf("rules.js") + 1);

// `names` lets a test leave a script out (the scorer must run without rules).
export function loadPage(names = CHECK_SCRIPTS) {
  const ctx = vm.createContext({ URL, URLSearchParams });
  for (const name of names) {
    vm.runInContext(scriptText(name), ctx, { filename: name });
  }
  return ctx;
}

// Values from another context carry that context's prototypes; compare them
// as plain data.
export function plain(value) {
  return JSON.parse(JSON.stringify(value));
}

export function fold(text) {
  return text.replace(/[ \t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g, " ");
}

// The four example texts of the check view.
export const EXAMPLES = {
  bec: "Hi, this is the owner. We changed our bank details — please wire the invoice payment of $12,400 to the new account today. Keep this confidential and do not call the office, I am in a meeting. Urgent.",
  cra: "This is the CRA. You owe back taxes and an arrest warrant will be issued. Pay immediately with gift cards or bitcoin to avoid arrest.",
  deal: "Guaranteed passive income with our done-for-you proven system. Only 3 spots left — pay the upfront activation fee and sign today, no need for a lawyer.",
  normal: "Hi Dana, attached is invoice 1042 for last week’s delivery, $860 due in 30 days on the usual account. Let me know if anything looks off. Thanks, Sam",
};

// A small deterministic generator, so a failure names a text that comes back.
export function generator(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
}

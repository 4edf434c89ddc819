// Writes web/rule-tables-saved.js: the message check's rule tables as the
// engine builds them from the expressions of web/rules.js, saved so that
// the first check of a fresh page need not build them. Run it after any
// change to the rules or to how their expressions are read; the page
// scripts' tests fail while the saved file is not what it writes.
//
//   node scripts/save-rule-tables.mjs [--check]
//
// With --check it writes nothing and exits 1 when the file is out of date.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { loadPage, RULE_SCRIPTS, ROOT } from "../tests/web/load.mjs";

export const SAVED_FILE = path.join(ROOT, "web", "rule-tables-saved.js");

// The file's text, from the rule scripts as they are now.
export function savedTablesText() {
  const { sources, json } = loadPage(RULE_SCRIPTS).TovaliRuleEngine.savedTables();
  return `// The message check's rule tables, as rule-engine.js builds them from the
// expressions of rules.js, saved so that the first check of a fresh page
// parses them instead of reading every expression. Written by
// scripts/save-rule-tables.mjs: do not edit. The engine uses them only
// while the expressions loaded are those they were built from (sources).
(function (root) {
  "use strict";

  const TovaliSavedRuleTables = Object.freeze({
    sources: ${JSON.stringify(sources)},
    json: ${JSON.stringify(json)},
  });

  Object.defineProperty(root, "TovaliSavedRuleTables", {
    value: TovaliSavedRuleTables, writable: false, enumerable: true, configurable: false,
  });
})(typeof globalThis !== "undefined" ? globalThis : this);
`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const text = savedTablesText();
  const now = fs.existsSync(SAVED_FILE) ? fs.readFileSync(SAVED_FILE, "utf8") : null;
  if (process.argv.includes("--check")) {
    if (now !== text) {
      console.error(path.relative(ROOT, SAVED_FILE) + " is out of date: run node scripts/save-rule-tables.mjs");
      process.exit(1);
    }
  } else if (now !== text) {
    fs.writeFileSync(SAVED_FILE, text);
    console.log("wrote " + path.relative(ROOT, SAVED_FILE) + " (" + text.length + " bytes)");
  }
}

// The page's files and the names they share. Every script of web/ is
// loaded by the page (the build embeds every one: assets_test.cpp). Each
// page script keeps its names inside one function and offers what the
// others use of it as one frozen object on the global object, named after
// the file.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { ROOT, scriptText, CHECK_SCRIPTS } from "./load.mjs";
import { functionsOf } from "../../scripts/check-page-scripts.mjs";

const WEB = path.join(ROOT, "web");
const SCRIPTS = fs.readdirSync(WEB).filter((n) => n.endsWith(".js")).sort();

// What each script adds to the global object: the object named after the
// file ("view-tech-chat.js": ViewTechChat), but for these.
const NAMED_AFTER = (name) => name.replace(/\.js$/, "").replace(/(^|-)([a-z])/g, (m, dash, c) => c.toUpperCase());
const ADDS = {
  "rule-reader.js": ["TovaliRuleReader"],
  "rule-tables.js": ["TovaliRuleTables"],
  "rule-engine.js": ["TovaliRuleEngine"],
  "rule-tables-saved.js": ["TovaliSavedRuleTables"],
  "rules.js": ["TOVALI_RULES_VERSION", "TOVALI_RULES", "TOVALI_COMBOS", "TOVALI_COMBO_BONUS"],
  "link-text.js": ["TovaliLinkText"],
  "link-checks.js": ["TovaliLinkChecks"],
  "scanner.js": ["TovaliScanner"],
  "technician.js": ["TovaliTechnician"],
  // The Check view's script offers nothing to the others.
  "view-check.js": [],
};
// The worker's own scope, where it imports the check's scripts.
const WORKER = "scanner-worker.js";

// The page's scripts in the order the page runs them: the markup's, then
// each group page-load.js loads.
function pageOrder(groups) {
  const html = fs.readFileSync(path.join(WEB, "index.html"), "utf8");
  const tags = [...html.matchAll(/<script src="([^"]+)"([^>]*)><\/script>/g)];
  // Deferred, so that they have run before the first frame, which is then
  // Home drawn from the reads the page is served with.
  for (const m of tags) assert.equal(m[2], " defer", m[1] + " is deferred");
  const first = tags.map((m) => m[1]);
  return [first, ...Object.values(groups).map((g) => g.scripts)];
}

// A window as the scripts meet it while the page is still being parsed.
function pageContext() {
  const ctx = vm.createContext({
    URL, URLSearchParams,
    document: { readyState: "loading", addEventListener() {} },
    navigator: { platform: "" },
  });
  ctx.window = ctx;
  return ctx;
}

function loadInOrder() {
  const ctx = pageContext();
  const before = new Set(Object.keys(ctx));
  const added = {};
  const run = (name) => {
    vm.runInContext(scriptText(name), ctx, { filename: name });
    added[name] = Object.keys(ctx).filter((k) => !before.has(k));
    added[name].forEach((k) => before.add(k));
  };
  run("app.js");
  run("page-load.js");
  const groups = ctx.PageLoad.SCRIPT_GROUPS;
  for (const name of pageOrder(groups).flat()) if (!added[name]) run(name);
  return { ctx, added };
}

test("each page script adds one frozen object to the global object, named after it", () => {
  const { ctx, added } = loadInOrder();
  for (const name of SCRIPTS.filter((n) => n !== WORKER)) {
    const want = ADDS[name] || [NAMED_AFTER(name)];
    assert.deepEqual(added[name], want, name);
    for (const key of want) {
      const d = Object.getOwnPropertyDescriptor(ctx, key);
      assert.ok(!d.writable && !d.configurable, name + ": " + key + " cannot be replaced");
      if (typeof d.value === "object") assert.ok(Object.isFrozen(d.value), name + ": " + key + " is frozen");
    }
  }
});

// The function around a whole script is its first code and ends on its
// last line of code, so the script declares nothing at the top level (a
// top-level const is no property of the global object, but every later
// script sees it).
test("each page script is one function around all of its code", () => {
  const codeLines = (text) => text.split("\n").map((l, i) => [i + 1, l.trim()])
    .filter(([, l]) => l !== "" && !l.startsWith("//"));
  for (const name of SCRIPTS.filter((n) => n !== WORKER)) {
    const text = scriptText(name);
    const wrapper = functionsOf(text).find((f) => f.wrapper);
    assert.ok(wrapper, name + " has no function around its code");
    const lines = codeLines(text);
    assert.equal(wrapper.line, lines[0][0], name + ": the function is the first code");
    assert.equal(wrapper.line + wrapper.lines - 1, lines[lines.length - 1][0], name + ": the function ends the script");
  }
});

test("every script of web/ is loaded, once, and the check's scripts in the worker's order", () => {
  const { ctx } = loadInOrder();
  const groups = ctx.PageLoad.SCRIPT_GROUPS;
  const byPage = pageOrder(groups).flat();
  const worker = /const WORKER_SCRIPT = "([^"]+)";/.exec(scriptText("scanner.js"));
  assert.ok(worker, "scanner.js names its worker");
  assert.equal(worker[1], WORKER);
  // The worker imports the check's scripts in its own scope.
  const loaded = new Set([...byPage, worker[1], ...CHECK_SCRIPTS]);
  assert.deepEqual([...loaded].sort(), SCRIPTS, "loaded by the page or its worker, and no name without a file");
  assert.equal(new Set(byPage).size, byPage.length, "the page loads no script twice: " + byPage.join(", "));
  const later = [...groups.later.scripts];
  assert.deepEqual(later.filter((n) => CHECK_SCRIPTS.includes(n)), CHECK_SCRIPTS, "in the order the worker imports them");
});

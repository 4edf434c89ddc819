// Every command name the page hands to the native side is one the native
// command table holds. Both lists are read from the sources, so a command
// renamed on either side, or a typo in the page, fails here rather than as
// "unknown command" in front of the user.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ROOT } from "./load.mjs";
import { functionsOf } from "../../scripts/check-page-scripts.mjs";

// The page's functions that pass on a name their caller gave, and where
// their callers put it: the argument's place, and for an options object
// the key. A call of invoke or invokeTimeout whose name is not a literal
// must sit in one of these (a new one is added here).
const FORWARDERS = {
  invoke: null,          // the bridge itself; its callers are calls of invoke
  invokeTimeout: null,   // the same
  firstRead: { arg: 0 },
  bindToggle: { arg: 1 },
  runCardAction: { arg: 0 },
  accountCall: { arg: 0, key: "cmd" },
};
const CALLS = ["invoke", "invokeTimeout"];

function filesUnder(dir, keep) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesUnder(file, keep));
    else if (keep(entry.name)) out.push(file);
  }
  return out.sort();
}

// The command table: the one array of CommandSpec rows in the native
// sources, wherever it lives. Its rows open with the command's name.
export function nativeCommands(srcDir) {
  const tables = [];
  for (const file of filesUnder(srcDir, (n) => /\.(cpp|h)$/.test(n))) {
    const text = fs.readFileSync(file, "utf8");
    const head = /\bCommandSpec\s+\w+\s*\[[^\]]*\]\s*=\s*\{/g;
    let m;
    while ((m = head.exec(text))) {
      const end = text.indexOf("\n};", m.index);
      if (end < 0) throw new Error(path.relative(srcDir, file) + ": the command table does not end");
      const body = text.slice(m.index + m[0].length, end).replace(/\/\/[^\n]*/g, "");
      const names = [...body.matchAll(/\{\s*"([^"]+)"\s*,/g)].map((r) => r[1]);
      tables.push({ file: path.relative(srcDir, file), names });
    }
  }
  if (tables.length !== 1) {
    throw new Error("expected one command table (an array of CommandSpec) under " + srcDir + ", found " +
      (tables.map((t) => t.file).join(", ") || "none"));
  }
  if (!tables[0].names.length) throw new Error(tables[0].file + ": the command table has no rows");
  return { file: tables[0].file, names: new Set(tables[0].names) };
}

// The text of each argument of the call whose "(" is at `open`, split at
// the commas outside brackets and strings.
function callArgs(text, open) {
  const args = [];
  let depth = 0, quote = null, start = open + 1;
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i++;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'" || c === "`") quote = c;
    else if (c === "(" || c === "[" || c === "{") depth++;
    else if ((c === ")" || c === "]" || c === "}") && depth > 0) depth--;
    else if ((c === "," || c === ")") && depth === 0) {
      args.push(text.slice(start, i).trim());
      if (c === ")") return args;
      start = i + 1;
    }
  }
  throw new Error("a call that does not end");
}

const literals = (s) => [...s.matchAll(/"([^"\\]*)"|'([^'\\]*)'/g)].map((m) => m[1] ?? m[2]);
const lineAt = (text, index) => text.slice(0, index).split("\n").length;

// Whole-line comments are left out, so a comment naming a call is no call.
function code(text) {
  return text.split("\n").map((l) => (/^\s*(\/\/|\/?\*)/.test(l) ? "" : l)).join("\n");
}

// Every command name the page passes on, with where, and the calls whose
// name could not be told from the source.
export function pageCommands(webDir) {
  const found = [];
  const unresolved = [];
  for (const file of filesUnder(webDir, (n) => n.endsWith(".js"))) {
    const name = path.basename(file);
    const text = code(fs.readFileSync(file, "utf8"));
    const fns = functionsOf(text);
    const within = (line) => fns.filter((f) => line >= f.line && line < f.line + f.lines).map((f) => f.name);
    const callee = new RegExp("(?<![\\w$])(" + [...CALLS, ...Object.keys(FORWARDERS)].join("|") + ")\\s*\\(", "g");
    let m;
    while ((m = callee.exec(text))) {
      const fn = m[1];
      if (/function\s*$/.test(text.slice(Math.max(0, m.index - 12), m.index))) continue;  // its definition
      const line = lineAt(text, m.index);
      const where = name + ":" + line;
      const args = callArgs(text, m.index + m[0].length - 1);
      const rule = CALLS.includes(fn) ? { arg: 0 } : FORWARDERS[fn];
      if (!rule) continue;
      let arg = args[rule.arg] || "";
      if (rule.key) {
        const keyed = new RegExp("(?:^|[{,\\s])" + rule.key + "\\s*:\\s*(\"[^\"]*\"|'[^']*')").exec(arg);
        arg = keyed ? keyed[1] : "";
      }
      const names = literals(arg);
      if (names.length) names.forEach((n) => found.push({ name: n, where, via: fn }));
      else if (!CALLS.includes(fn) || !within(line).some((f) => Object.hasOwn(FORWARDERS, f))) {
        unresolved.push(where + ": " + fn + "(" + args.join(", ") + ")");
      }
    }
  }
  return { found, unresolved };
}

// What a test run reports: the names the table lacks and the calls whose
// name cannot be read.
function problems(webDir, srcDir) {
  const table = nativeCommands(srcDir);
  const page = pageCommands(webDir);
  return [
    ...page.found.filter((c) => !table.names.has(c.name)).map((c) => `${c.where}: "${c.name}" is not in ${table.file}`),
    ...page.unresolved.map((u) => u + ": the command's name is not a literal nor passed on by a known forwarder"),
  ];
}

test("every command the page calls is in the native command table", () => {
  assert.deepEqual(problems(path.join(ROOT, "web"), path.join(ROOT, "src")), []);
});

test("the page's commands are found through each way they are passed", () => {
  const { found } = pageCommands(path.join(ROOT, "web"));
  const via = new Set(found.map((c) => c.via));
  // Each way of naming a command is in use, so none of them is read as
  // naming nothing; most of the table is the page's.
  for (const fn of CALLS.concat(Object.keys(FORWARDERS).filter((f) => FORWARDERS[f]))) assert.ok(via.has(fn), fn);
  const names = new Set(found.map((c) => c.name));
  const table = nativeCommands(path.join(ROOT, "src")).names;
  assert.ok(names.size >= table.size - 2, [...table].filter((n) => !names.has(n)).join(", "));
});

function fixture(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-commands-"));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

const TABLE = `const CommandSpec kTable[kCommandCount] = {
    {"get_status", none, RunMode::Task},
    // a comment {"commented_out", none},
    {"set_watcher_enabled", kEnabled, RunMode::Task},
};
`;

test("a name missing from the table, on either side, is reported where it is used", () => {
  const rows = [
    // [what, page script, table source, problems expected (prefixes)]
    ["known names pass", 'invoke("get_status");\ninvokeTimeout("set_watcher_enabled", 5);\n', TABLE, []],
    ["a typo in the page", 'invoke("get_statuz");\n', TABLE, ['a.js:1: "get_statuz" is not in']],
    ["through invokeTimeout", 'x();\ninvokeTimeout("nope", READ_MS, {});\n', TABLE, ['a.js:2: "nope"']],
    ["either side of a choice", 'invoke(dir ? "get_status" : "get_stats", {});\n', TABLE, ['a.js:1: "get_stats"']],
    ["a commented-out row is no row", 'invoke("commented_out");\n', TABLE, ['a.js:1: "commented_out"']],
    ["renamed in the table", 'invoke("get_status");\n', TABLE.replace('"get_status"', '"read_status"'), ['a.js:1: "get_status"']],
    ["through a forwarder's caller", 'bindToggle("setX", "set_watcher_enable", "k", "Label");\n', TABLE, ['a.js:1: "set_watcher_enable"']],
    ["in an options object", 'accountCall({ waiting: "…", cmd: "account_sign_inn", args: () => ({}) });\n', TABLE, ['a.js:1: "account_sign_inn"']],
    ["a name from elsewhere", "function f(cmd) {\n  return invoke(cmd);\n}\n", TABLE, ["a.js:2: invoke(cmd)"]],
    ["a forwarder given a variable", "runCardAction(which, {}, \"ok\", \"no\", true);\n", TABLE, ["a.js:1: runCardAction(which"]],
    ["a comment is no call", '// invoke("not_a_command")\ninvoke("get_status");\n', TABLE, []],
  ];
  for (const [what, page, table, expected] of rows) {
    const got = problems(fixture({ "a.js": page }), fixture({ "core/d.cpp": table }));
    assert.equal(got.length, expected.length, what + ": " + got.join(" | "));
    expected.forEach((prefix, i) => assert.ok(got[i].startsWith(prefix), what + ": " + got[i]));
  }
});

test("the real page and table, with one command renamed on either side, fail", () => {
  const web = fs.readdirSync(path.join(ROOT, "web")).filter((n) => n.endsWith(".js"));
  const page = Object.fromEntries(web.map((n) => [n, fs.readFileSync(path.join(ROOT, "web", n), "utf8")]));
  const { file } = nativeCommands(path.join(ROOT, "src"));
  const table = fs.readFileSync(path.join(ROOT, "src", file), "utf8");
  const src = fixture({ [file]: table });
  assert.deepEqual(problems(fixture(page), src), [], "the copies pass as they are");

  const where = Object.keys(page).find((n) => page[n].includes('"get_engine_status"'));
  const renamed = { ...page, [where]: page[where].replace('"get_engine_status"', '"get_engines_status"') };
  assert.match(problems(fixture(renamed), src).join("\n"), /"get_engines_status" is not in/);

  const moved = fixture({ [file]: table.replace('{"scan_folder",', '{"scan_directory",') });
  assert.match(problems(fixture(page), moved).join("\n"), /view-shield\.js:\d+: "scan_folder" is not in/);
});

test("the table is found by what it is, and only once", () => {
  assert.throws(() => nativeCommands(fixture({ "a.cpp": "int x;\n" })), /found none/);
  assert.throws(() => nativeCommands(fixture({ "a.cpp": TABLE, "b/c.cpp": TABLE })), /found a\.cpp, b\/c\.cpp/);
  assert.deepEqual([...nativeCommands(fixture({ "x/y.cpp": TABLE })).names], ["get_status", "set_watcher_enabled"]);
});

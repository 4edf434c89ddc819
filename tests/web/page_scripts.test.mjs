// The page scripts' size limits, and the checker that holds them: a script
// over 600 lines (rules.js excepted) or a function over 80 lines fails.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { ROOT } from "./load.mjs";
import { checkScripts, functionsOf } from "../../scripts/check-page-scripts.mjs";

const CHECKER = path.join(ROOT, "scripts", "check-page-scripts.mjs");

// A function whose body's "{" and "}" are `lines` lines apart, inclusive,
// written in one of the shapes the page scripts use.
const SHAPES = {
  declaration: (name, body) => `function ${name}(a) {\n${body}}\n`,
  arrow: (name, body) => `const ${name} = (a) => {\n${body}};\n`,
  method: (name, body) => `const o = {\n  ${name}(a) {\n${body}  },\n};\n`,
  classMethod: (name, body) => `class K {\n  ${name}(a) {\n${body}  }\n}\n`,
  getter: (name, body) => `const g = {\n  get ${name}() {\n${body}  },\n};\n`,
};
const body = (lines) => "  a++;\n".repeat(lines - 2);
const fn = (shape, name, lines) => SHAPES[shape](name, body(lines));
const wrapped = (inner) => `(function (root) {\n  "use strict";\n${inner}})(globalThis);\n`;
const linesOf = (n) => "x++;\n".repeat(n);

function fixture(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "page-scripts-"));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

test("the checker's verdict over a table of fixtures", () => {
  const rows = [
    // [what, files, problems expected (prefixes)]
    ["600 lines pass", { "a.js": linesOf(600) }, []],
    ["601 lines fail", { "a.js": linesOf(601) }, ["a.js: 601 lines"]],
    ["rules.js may be longer", { "rules.js": linesOf(1200) }, []],
    ["without a final newline", { "a.js": linesOf(600) + "x++;" }, ["a.js: 601 lines"]],
    ...Object.keys(SHAPES).flatMap((shape) => [
      [`a ${shape} of 80 lines passes`, { "a.js": fn(shape, "fine", 80) }, []],
      [`a ${shape} of 81 lines fails`, { "a.js": fn(shape, "long", 81) }, ["a.js:"]],
    ]),
    // the wrapper around a whole script is the script, but what it holds is not
    ["the script's wrapper", { "a.js": wrapped(linesOf(300) + fn("declaration", "inner", 80)) }, []],
    ["a long function in the wrapper", { "a.js": wrapped(fn("declaration", "inner", 81)) }, ["a.js:3: function inner is 81"]],
    ["a wrapper that is not the first statement", { "a.js": "x();\n" + wrapped(linesOf(79)) }, ["a.js:2: function (anonymous) is 82"]],
    ["a long wrapper is still a long script", { "a.js": wrapped(linesOf(599)) }, ["a.js: 602 lines"]],
    ["an unreadable script", { "a.js": "function f() {\n  return 1;\n" }, ["a.js: could not be read"]],
    ["only .js files", { "notes.txt": linesOf(900) }, []],
  ];
  for (const [what, files, expected] of rows) {
    const got = checkScripts(fixture(files));
    assert.equal(got.length, expected.length, what + ": " + got.join(" | "));
    expected.forEach((prefix, i) => assert.ok(got[i].startsWith(prefix), what + ": " + got[i]));
  }
});

test("braces inside strings, templates, comments and expressions do not count", () => {
  const tricky = [
    "function tricky(s) {",
    "  const a = \"}}\" + '{' + `}${ { k: \"}\" }.k }` + `${`${'}'}`}`;",
    "  // } a closing brace in a comment",
    "  /* { and } */",
    "  const re = /[}{/]\\/}/g, half = s.length / 2 / 1;",
    "  if (re.test(s)) return typeof /}/;",
    "  return (x) => { return { y: x }; };",
    "}",
    "const after = () => {",
    "  return 1;",
    "};",
  ].join("\n");
  const got = functionsOf(tricky).map((f) => [f.name, f.line, f.lines]);
  assert.deepEqual(got, [["(arrow)", 7, 1], ["tricky", 1, 8], ["after", 9, 3]]);
});

test("the command fails on a fixture and names what is over", () => {
  const dir = fixture({ "long.js": linesOf(700), "ok.js": fn("arrow", "fine", 80), "f.js": fn("declaration", "big", 90) });
  const r = spawnSync(process.execPath, [CHECKER, dir], { encoding: "utf8" });
  assert.equal(r.status, 1, r.stdout + r.stderr);
  assert.match(r.stderr, /f\.js:1: function big is 90 lines \(at most 80\)/);
  assert.match(r.stderr, /long\.js: 700 lines \(at most 600\)/);
  assert.doesNotMatch(r.stderr, /ok\.js/);
  const clean = spawnSync(process.execPath, [CHECKER, fixture({ "ok.js": fn("arrow", "fine", 80) })], { encoding: "utf8" });
  assert.equal(clean.status, 0, clean.stderr);
});

test("the page scripts keep within the limits", () => {
  assert.deepEqual(checkScripts(path.join(ROOT, "web")), []);
});

// Holds the page scripts to their size limits: no script over 600 lines
// (rules.js, which is rule data, excepted) and no function over 80 lines.
//
//   node scripts/check-page-scripts.mjs [DIR]     (DIR defaults to web/)
//
// Prints every script or function over its limit and exits 1 if there is
// one. A function's length runs from the line of its body's "{" to the line
// of its "}". The function wrapped around a whole script, the
// "(function (root) { … })(…)" that is its first code and keeps its names
// off the global object, is the script itself and is held to the script
// limit instead.
//
// It reads the scripts with a small tokenizer of its own (strings,
// templates, comments and regular expressions are skipped, so braces in
// them do not count); a script it cannot read to balanced braces is
// reported too, rather than passed.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const MAX_SCRIPT_LINES = 600;
export const MAX_FUNCTION_LINES = 80;
export const EXEMPT_SCRIPTS = new Set(["rules.js"]);

// Keywords after which a "/" starts a regular expression, not a division.
const BEFORE_EXPRESSION = new Set([
  "return", "typeof", "instanceof", "in", "of", "new", "delete", "void", "throw", "case", "do", "else", "yield", "await",
]);
// Keywords whose "( … ) {" opens a block, not a method body.
const BLOCK_HEADS = new Set(["if", "for", "while", "switch", "catch", "with", "function"]);

export function lineCount(text) {
  if (text === "") return 0;
  const lines = text.split("\n").length;
  return text.endsWith("\n") ? lines - 1 : lines;
}

// The functions of one script: { name, line, lines, wrapper }.
export function functionsOf(text) {
  const tokens = []; // significant tokens: { t: "id" | "num" | "str" | "re" | punctuator, v, line, open }
  const braces = []; // { kind: "fn" | "block" | "tmpl", line, name, wrapper }
  const parens = [];
  const found = [];
  let line = 1;
  let i = 0;
  const n = text.length;
  const fail = (why) => {
    throw new Error("line " + line + ": " + why);
  };
  const prev = (k = 1) => tokens[tokens.length - k];
  const push = (t, v) => tokens.push({ t, v, line });

  // Reads a template's text from i up to its end or to a "${", which opens
  // a brace of kind "tmpl".
  function template() {
    for (; i < n; i++) {
      const c = text[i];
      if (c === "\n") line++;
      else if (c === "\\") i++;
      else if (c === "`") {
        i++;
        push("str", "`");
        return;
      } else if (c === "$" && text[i + 1] === "{") {
        i += 2;
        braces.push({ kind: "tmpl", line });
        push("(", "${");
        return;
      }
    }
    fail("unterminated template");
  }

  function quoted(q) {
    for (i++; i < n; i++) {
      const c = text[i];
      if (c === "\\") i++;
      else if (c === q) {
        i++;
        push("str", q);
        return;
      } else if (c === "\n") fail("unterminated string");
    }
    fail("unterminated string");
  }

  function regex() {
    let inClass = false;
    for (i++; i < n; i++) {
      const c = text[i];
      if (c === "\\") i++;
      else if (c === "\n") fail("unterminated regular expression");
      else if (inClass) inClass = c !== "]";
      else if (c === "[") inClass = true;
      else if (c === "/") break;
    }
    for (i++; i < n && /[a-z]/i.test(text[i]); i++);
    push("re", "/");
  }

  function slashStartsRegex() {
    const p = prev();
    if (!p) return true;
    if (p.t === "id") return BEFORE_EXPRESSION.has(p.v);
    if (p.t === "num" || p.t === "str" || p.t === "re") return false;
    return !(p.v === ")" || p.v === "]" || p.v === "}");
  }

  // What opens at a "{": a function body (and its name) or another block.
  function opening() {
    const p = prev();
    if (!p) return { kind: "block" };
    if (p.v === "=>") return { kind: "fn", name: arrowName(tokens.length - 2) };
    if (p.v !== ")" || p.open === undefined) return { kind: "block" };
    const before = tokens[p.open - 1];
    const before2 = tokens[p.open - 2];
    if (before && before.v === "function") {
      return { kind: "fn", name: "(anonymous)", wrapper: isWrapperStart(p.open - 1) };
    }
    if (before && before.t === "id" && !BLOCK_HEADS.has(before.v)) {
      const named = before2 && (before2.v === "function" || (before2.v === "*" && tokens[p.open - 3]?.v === "function"));
      return { kind: "fn", name: before.v, wrapper: named && isWrapperStart(p.open - 2) };
    }
    return { kind: "block" };
  }

  // "(function" as the script's first code.
  function isWrapperStart(fnToken) {
    return fnToken === 1 && tokens[0].v === "(";
  }

  // The name an arrow function is given ("x = (…) => {", "x: (…) => {").
  function arrowName(k) {
    let j = k;
    if (tokens[j] && tokens[j].v === ")" && tokens[j].open !== undefined) j = tokens[j].open;
    j--;
    if (tokens[j] && tokens[j].t === "id" && tokens[j].v === "async") j--;
    if (tokens[j] && (tokens[j].v === "=" || tokens[j].v === ":") && tokens[j - 1] && tokens[j - 1].t === "id") {
      return tokens[j - 1].v;
    }
    return "(arrow)";
  }

  while (i < n) {
    const c = text[i];
    if (c === "\n") {
      line++;
      i++;
    } else if (c === " " || c === "\t" || c === "\r" || c === "\f" || c === "\v" || c === "\ufeff") {
      i++;
    } else if (c === "/" && text[i + 1] === "/") {
      while (i < n && text[i] !== "\n") i++;
    } else if (c === "/" && text[i + 1] === "*") {
      const end = text.indexOf("*/", i + 2);
      if (end < 0) fail("unterminated comment");
      for (; i < end + 2; i++) if (text[i] === "\n") line++;
    } else if (c === "'" || c === '"') {
      quoted(c);
    } else if (c === "`") {
      i++;
      template();
    } else if (c === "/" && slashStartsRegex()) {
      regex();
    } else if (/[A-Za-z_$\u0080-\uffff]/.test(c)) {
      const start = i;
      while (i < n && /[\w$\u0080-\uffff]/.test(text[i])) i++;
      push("id", text.slice(start, i));
    } else if (/[0-9]/.test(c) || (c === "." && /[0-9]/.test(text[i + 1] || ""))) {
      while (i < n && /[\w.]/.test(text[i])) i++;
      push("num", "0");
    } else if (c === "=" && text[i + 1] === ">") {
      i += 2;
      push("=>", "=>");
    } else if (c === "(" || c === "[") {
      parens.push(tokens.length);
      push(c, c);
      i++;
    } else if (c === ")" || c === "]") {
      if (parens.length === 0) fail("unbalanced " + c);
      const open = parens.pop();
      push(c, c);
      prev().open = open;
      i++;
    } else if (c === "{") {
      const o = opening();
      braces.push({ ...o, line });
      push("{", "{");
      i++;
    } else if (c === "}") {
      const b = braces.pop();
      if (!b) fail("unbalanced }");
      i++;
      if (b.kind === "tmpl") {
        template();
        continue;
      }
      if (b.kind === "fn") found.push({ name: b.name, line: b.line, lines: line - b.line + 1, wrapper: !!b.wrapper });
      push("}", "}");
    } else {
      push(c, c);
      i++;
    }
  }
  if (braces.length || parens.length) fail("unbalanced brackets at the end");
  return found;
}

// Every limit the scripts of dir break, as printable lines.
export function checkScripts(dir) {
  const problems = [];
  const names = fs.readdirSync(dir).filter((f) => f.endsWith(".js")).sort();
  for (const name of names) {
    const file = path.join(dir, name);
    const text = fs.readFileSync(file, "utf8");
    const lines = lineCount(text);
    if (lines > MAX_SCRIPT_LINES && !EXEMPT_SCRIPTS.has(name)) {
      problems.push(`${name}: ${lines} lines (at most ${MAX_SCRIPT_LINES})`);
    }
    let fns;
    try {
      fns = functionsOf(text);
    } catch (e) {
      problems.push(`${name}: could not be read (${e.message})`);
      continue;
    }
    for (const f of fns) {
      if (f.wrapper || f.lines <= MAX_FUNCTION_LINES) continue;
      problems.push(`${name}:${f.line}: function ${f.name} is ${f.lines} lines (at most ${MAX_FUNCTION_LINES})`);
    }
  }
  return problems;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const dir = path.resolve(process.argv[2] || path.join(root, "web"));
  const problems = checkScripts(dir);
  for (const p of problems) console.error(p);
  if (problems.length) {
    console.error(`${problems.length} page-script limit(s) broken in ${dir}`);
    process.exit(1);
  }
  console.log(`page scripts in ${dir}: within ${MAX_SCRIPT_LINES} lines a script, ${MAX_FUNCTION_LINES} a function`);
}

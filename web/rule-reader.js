// Reads the source of a rule's expression (rule-engine.js runs the rules):
// into a tree of the syntax the rules use, and from that tree the literals
// any match must begin with (its openings), the words it cannot match
// without (its need), how far into a match those words stand, and the
// characters outside ASCII a class of it needs. Everything here works on
// the source alone, once per expression, and never on a text.
(function (root) {
  "use strict";

  // An expression's openings: at most this many, of at most this many
  // characters each (openings() and bounded() below).
  const MAX_OPENINGS = 200;
  const OPENING_LENGTH = 8;
  const MARK = "\uffff"; // a \b inside an opening (never part of a literal)

  // The expression syntax the rules use, read into a tree: an alternation
  // { branches, spans } of sequences of items { t, zero, min, max, s, inner },
  // where t is "lit" (the literal text s; a quantifier applies to a literal
  // of one character only), "set" (a class, ".", \d …), "group" (with
  // inner), "look" (a lookaround), "wb" (\b) or "edge" (\B, ^, $); zero marks
  // the items that match no character. Anything else (back references, \p,
  // a quantified assertion) gives null, and the expression runs as written.
  const QUANTIFIER = /(?:([?*+])|\{(\d+)(?:(,)(\d*))?\})\??/y;
  const GROUP_HEAD = /\?(?::|=|!|<=|<!|<[A-Za-z_$][\w$]*>)/y;
  const PLAIN_RUN = /[^\\[\](){}|?*+.^$]+/y;
  const HEX = { x: /[0-9A-Fa-f]{2}/y, u: /[0-9A-Fa-f]{4}/y };

  // The reader's place: r.src at r.i. A reader that meets what it does not
  // know throws NOT_READ.
  const NOT_READ = new SyntaxError("not read");
  const item = (t, zero, s, inner) => ({ t, zero, min: 1, max: 1, s, inner });
  function stickyAt(r, re) {
    re.lastIndex = r.i;
    return re.exec(r.src);
  }

  function parseSource(src) {
    const r = { src, i: 0 };
    try {
      const tree = readAlternation(r);
      return r.i === src.length ? tree : null;
    } catch (e) {
      if (e === NOT_READ) return null;
      throw e;
    }
  }

  function readAlternation(r) {
    const branches = [];
    const spans = [];
    for (;;) {
      const from = r.i;
      branches.push(readSequence(r));
      spans.push([from, r.i]);
      if (r.src[r.i] !== "|") return { branches, spans };
      r.i++;
    }
  }

  function readSequence(r) {
    const items = [];
    while (r.i < r.src.length && r.src[r.i] !== "|" && r.src[r.i] !== ")") {
      const start = r.i;
      const it = readAtom(r);
      it.start = start;
      const q = stickyAt(r, QUANTIFIER);
      if (q) {
        if (it.zero) throw NOT_READ;
        if (it.t === "lit" && it.s.length > 1) { // the quantifier takes the last character
          items.push(Object.assign(item("lit", false, it.s.slice(0, -1), null), { end: r.i - 1 }));
          it.s = it.s.slice(-1);
        }
        r.i += q[0].length;
        const min = q[1] ? (q[1] === "+" ? 1 : 0) : Number(q[2]);
        it.min = min;
        it.max = q[1] ? (q[1] === "?" ? 1 : Infinity) : q[3] === undefined ? min : q[4] === "" ? Infinity : Number(q[4]);
      }
      it.end = r.i; // where the item ends in the source
      const last = items[items.length - 1];
      if (it.t === "lit" && it.min === 1 && it.max === 1 && last && last.t === "lit" && last.min === 1 && last.max === 1) {
        last.s += it.s;
        last.end = it.end;
      } else {
        items.push(it);
      }
    }
    return items;
  }

  function readAtom(r) {
    const run = stickyAt(r, PLAIN_RUN);
    if (run) {
      r.i += run[0].length;
      return item("lit", false, run[0], null);
    }
    const c = r.src[r.i++];
    if (c === "(") {
      const head = r.src[r.i] === "?" ? stickyAt(r, GROUP_HEAD) : null;
      if (r.src[r.i] === "?" && !head) throw NOT_READ;
      if (head) r.i += head[0].length;
      const look = head !== null && head[0] !== "?:" && !/^\?<[^=!]/.test(head[0]);
      const inner = readAlternation(r);
      if (r.src[r.i++] !== ")") throw NOT_READ;
      return item(look ? "look" : "group", look, "", inner);
    }
    if (c === "[") {
      const from = r.i;
      while (r.i < r.src.length && r.src[r.i] !== "]") r.i += r.src[r.i] === "\\" ? 2 : 1;
      if (r.src[r.i++] !== "]") throw NOT_READ;
      return Object.assign(item("set", false, "", null), { nonWord: onlyNonWord(r.src.slice(from, r.i - 1)), src: r.src.slice(from - 1, r.i) });
    }
    if (c === "\\") return readEscape(r, r.src[r.i++]);
    if (c === ".") return Object.assign(item("set", false, "", null), { src: "." });
    if (c === "^" || c === "$") return item("edge", true, "", null);
    if (c === "{" || c === "}" || c === "]") return item("lit", false, c, null); // literal where no quantifier can be
    throw NOT_READ;
  }

  function readEscape(r, e) {
    if (e === "b") return item("wb", true, "", null);
    if (e === "B") return item("edge", true, "", null);
    if (e !== undefined && "dDwWsS".includes(e)) return Object.assign(item("set", false, "", null), { nonWord: e === "s" || e === "W", src: "\\" + e });
    const control = e === undefined ? -1 : "nrtfv".indexOf(e);
    if (control >= 0) return item("lit", false, "\n\r\t\f\v"[control], null);
    const hex = HEX[e] ? stickyAt(r, HEX[e]) : null;
    if (hex) {
      r.i += hex[0].length;
      return item("lit", false, String.fromCharCode(parseInt(hex[0], 16)), null);
    }
    if (e === "0" && !/[0-9]/.test(r.src[r.i] || "")) return item("lit", false, "\0", null);
    if (e === undefined || /[A-Za-z0-9]/.test(e)) throw NOT_READ;
    return item("lit", false, e, null);
  }

  // Whether a class (its source between the brackets) holds no word
  // character: then a word character after it begins a word. Ranges,
  // negations and escapes of letters are not read.
  function onlyNonWord(body) {
    if (body === "" || body[0] === "^") return false;
    for (let i = 0; i < body.length; i++) {
      let ch = body[i];
      if (ch === "\\") {
        ch = body[++i];
        if (ch === "s" || ch === "W") continue;
        if (ch === undefined || /[A-Za-z0-9]/.test(ch)) return false;
      } else if (ch === "-" && i > 0 && i < body.length - 1) {
        return false;
      }
      if (isWordChar(ch)) return false;
    }
    return true;
  }

  const isWordCode = (c) => (c >= 48 && c <= 57) || (c >= 97 && c <= 122) || (c >= 65 && c <= 90) || c === 95;
  const isWordChar = (ch) => ch !== undefined && isWordCode(ch.charCodeAt(0));
  // The openings of a sequence: a list of { s, open }, each s a lower-cased
  // literal (with MARK where a \b stands) such that every match begins with
  // one of them; open says that such a match may go on past its s. They are
  // found by trying every way through the sequence, each as far as its
  // first OPENING_LENGTH characters of literal (longer ones are rare enough
  // already, and only multiply) or to the first item that is not a literal.
  // Null when there are more ways than MAX_WAYS.
  const MAX_WAYS = 20000;
  const END_OPEN = { items: [], k: 0, up: null, open: true }; // after a repeated group

  function openings(items) {
    const out = [];
    let ways = 0;
    // A way that opens with no literal makes the sequence one without
    // openings: the walk stops there.
    const push = (o, n) => {
      if (n === 0) ways = MAX_WAYS + 1;
      else out.push(o);
    };
    const visit = (frame, s, n) => {
      if (++ways > MAX_WAYS) return;
      if (frame === null || frame === END_OPEN) return void push({ s, open: frame === END_OPEN }, n);
      if (n >= OPENING_LENGTH) return void out.push({ s, open: true });
      if (frame.k === frame.items.length) return visit(frame.up, s, n);
      const it = frame.items[frame.k];
      const next = { items: frame.items, k: frame.k + 1, up: frame.up };
      if (it.min === 0) visit(next, s, n); // the item left out
      if (it.zero) return visit(next, it.t === "wb" ? s + MARK : s, n);
      if (it.t === "group") {
        const after = it.max === 1 ? next : END_OPEN;
        for (const b of it.inner.branches) visit({ items: b, k: 0, up: after }, s, n);
        return;
      }
      if (it.t !== "lit") return void push({ s, open: true }, n);
      let m = 0;
      while (m < it.s.length && m < OPENING_LENGTH - n && it.s.charCodeAt(m) < 128) m++;
      const t = s + it.s.slice(0, m).toLowerCase();
      if (m < it.s.length || it.max > 1) push({ s: t, open: true }, n + m);
      else visit(next, t, n + m);
    };
    visit({ items, k: 0, up: null }, "", 0);
    return ways > MAX_WAYS ? null : bounded(out);
  }

  // The same openings without repeats and without those that an open one
  // begins (their matches begin with that one too); at most MAX_OPENINGS,
  // cut shorter where there are more, as the beginning of an opening is an
  // opening too.
  function bounded(list) {
    if (list.length < 2) return list;
    // Tagged so that an open one sorts before its equal and before all it begins.
    const tagged = [...new Set(list.map((o) => o.s + (o.open ? "\u0001" : "\u0002")))].sort();
    let out = [];
    let open = null; // the last open one kept
    for (const t of tagged) {
      const o = { s: t.slice(0, -1), open: t.endsWith("\u0001") };
      if (open !== null && o.s.startsWith(open)) continue;
      out.push(o);
      if (o.open) open = o.s;
    }
    if (out.length > MAX_OPENINGS) {
      const n = Math.max(...out.map((o) => o.s.length)) - 1;
      out = bounded(out.map((o) => (o.s.length > n ? { s: o.s.slice(0, n), open: true } : o)));
    }
    return out;
  }

  // Where a match of a sequence can begin: literals, each with whether it
  // must begin a word (a \b before a word character) and whether a word must
  // end right after it. Null when a match can begin with anything.
  function startsOf(items) {
    if (items.starts === undefined) items.starts = startsRead(items); // asked more than once of one sequence
    return items.starts;
  }

  function startsRead(items) {
    const out = [];
    const list = openings(items);
    if (list === null) return null;
    for (const o of list) {
      const lit = o.s.split(MARK).join("");
      if (lit === "") return null;
      const wordStart = o.s[0] === MARK && isWordChar(lit[0]);
      const wordEnd = o.s.endsWith(MARK) && isWordChar(lit[lit.length - 1]);
      out.push({ lit, wordStart, wordEnd });
    }
    return out;
  }

  // A class that a match cannot do without and that holds no ASCII
  // character ("[\u0400-\u04ff]"): the characters it matches (in any
  // case), read once from every character outside ASCII. A text that holds
  // none of them holds no match.
  let everyOther = null;
  const EVERY_ASCII = String.fromCharCode(...Array.from({ length: 128 }, (_, c) => c));
  function outsideAscii(items) {
    for (const it of items) {
      // only a class that names characters outside ASCII can hold none inside
      if (it.t !== "set" || it.min < 1 || it.src === undefined || !/\\u|[^\0-\x7f]/.test(it.src)) continue;
      const re = new RegExp(it.src, "gi");
      if (re.test(EVERY_ASCII)) continue;
      if (everyOther === null) {
        const codes = new Uint16Array(0xff80).map((_, i) => 128 + i);
        everyOther = "";
        for (let i = 0; i < codes.length; i += 4096) everyOther += String.fromCharCode.apply(null, codes.subarray(i, i + 4096));
      }
      const chars = [];
      re.lastIndex = 0;
      for (let m; (m = re.exec(everyOther)) !== null;) chars.push(128 + m.index);
      return chars;
    }
    return null;
  }

  // The source of the sequence's first items, literals and classes up to
  // its first group or lookaround, where they end in a class that a
  // literal comes before ("\\bhttps?:\\/\\/\\d{1,3}"): every match begins
  // with a match of it, which a search finds more seldom than the openings.
  // Null where that is not so, or where it is the whole sequence.
  function leadOf(items, source, from) {
    let k = 0;
    while (k < items.length && (items[k].t === "lit" || items[k].t === "set" || items[k].t === "wb" || items[k].t === "edge")) k++;
    if (k === items.length) return null;
    while (k > 0 && (items[k - 1].zero || items[k - 1].min === 0)) k--;
    const last = items[k - 1];
    const litBefore = items.slice(0, k - 1).some((it) => it.t === "lit" && it.min >= 1);
    return k > 0 && last.t === "set" && litBefore ? source.slice(from, last.end) : null;
  }

  // An alternative (source[a, b), read into items) that may begin with a
  // class, as one alternative for each branch of the group it begins with
  // ("\\b(only \\d+ left|\\d+ left)" as "\\b(?:only \\d+ left)" and
  // "\\b(?:\\d+ left)"): it matches where one of them does, and those that
  // begin with literals run only where those stand. Each is [source of the
  // alternative, items, where it begins in its source, that source].
  const MAX_SPREAD = 40;
  function spread(source, a, b, items) {
    const whole = [[source.slice(a, b), items, a, source]];
    if (startsOf(items) !== null) return whole;
    let k = 0;
    while (k < items.length && items[k].t === "wb") k++;
    const g = items[k];
    if (!g || g.t !== "group" || g.min !== 1 || g.max !== 1 || g.inner.branches.length < 2 || g.inner.branches.length > MAX_SPREAD) return whole;
    const out = [];
    for (const [x, y] of g.inner.spans) {
      const src = source.slice(a, g.start) + "(?:" + source.slice(x, y) + ")" + source.slice(g.end, b);
      const tree = parseSource(src);
      if (tree === null || tree.branches.length !== 1) return whole;
      out.push([src, tree.branches[0], 0, src]);
    }
    return out;
  }

  // The openings of a sequence, and how far before them its matches begin:
  // a sequence that begins with one character of a class ("[\w-]\.exe")
  // opens where what follows that character opens, one place later.
  function startsAfterOne(items) {
    const starts = startsOf(items);
    if (starts !== null || items.length < 2) return [starts, 0];
    const first = items[0];
    if (first.t !== "set" || first.min !== 1 || first.max !== 1) return [null, 0];
    const rest = startsOf(items.slice(1));
    return rest === null ? [null, 0] : [rest, 1];
  }

  // What a sequence cannot match without: one of its branches must hold,
  // and a branch holds when all its parts do. A part is a set of words, one
  // of which a word of the text begins with (a literal right after \b, up to
  // the end of its first run of word characters); a set of other literals,
  // one of which the text holds anywhere; or the need of a group that the
  // branch cannot do without. Whatever the reader does not follow (classes,
  // lookarounds, optional parts) needs nothing.
  function needOfAlt(node, wordStart) {
    const branches = [];
    for (const items of node.branches) {
      const parts = partsOfSeq(items, wordStart);
      if (parts.length === 0) return null; // this branch needs nothing we can look up
      branches.push(parts);
    }
    return { branches };
  }

  const NOT_ASCII = /[^\0-\x7f]/;

  // Each part notes `at`, the item of the sequence where it begins. A word
  // of a literal begins a word of the text after a \b, and after a
  // character that is not a word character (a space, a class of such).
  function partsOfSeq(items, wordStart) {
    const parts = [];
    let run = "";
    let runItems = []; // [offset in run, item] of each piece
    let runAtWord = false;
    let pendingWord = wordStart;
    const itemAt = (j) => runItems.reduce((k, [o, i]) => (o <= j ? i : k), runItems[0][1]);
    const flush = () => {
      if (run === "") return;
      if (!runAtWord || !isWordChar(run[0])) parts.push({ subs: [run.toLowerCase()], at: runItems[0][1] });
      for (let j = 0; j < run.length; j++) {
        if (!isWordChar(run[j]) || (j === 0 ? !runAtWord : isWordChar(run[j - 1]))) continue;
        let e = j + 1;
        while (e < run.length && isWordChar(run[e])) e++;
        parts.push({ words: [run.slice(j, e).toLowerCase()], at: itemAt(j) });
      }
      run = "";
      runItems = [];
    };
    for (let k = 0; k < items.length; k++) {
      const it = items[k];
      if (it.t === "wb") {
        flush();
        pendingWord = true;
        continue;
      }
      if (it.t === "lit" && it.min >= 1) {
        // A character outside ASCII reads like a class: it ends the run.
        const pieces = NOT_ASCII.test(it.s) ? it.s.split(NOT_ASCII) : [it.s];
        pieces.forEach((piece, n) => {
          if (n > 0) {
            flush();
            pendingWord = false;
          }
          if (piece === "") return;
          if (run === "") runAtWord = pendingWord;
          runItems.push([run.length, k]);
          pendingWord = false;
          run += piece;
        });
        if (it.max > 1) flush(); // what follows need not touch this character
        pendingWord = pieces[pieces.length - 1] !== "" && !isWordChar(it.s[it.s.length - 1]);
        continue;
      }
      flush();
      if (it.t === "group" && it.min >= 1) {
        const n = needOfAlt(it.inner, pendingWord);
        if (n) parts.push(Object.assign(simplify(n), { at: k }));
      }
      // What stands after a class of characters that are not word
      // characters begins a word; so does what stands after one left out,
      // where what came before it did.
      pendingWord = it.t === "set" && it.nonWord && (it.min >= 1 || pendingWord);
    }
    flush();
    // Words first (the walk's marks), then other literals (a search each),
    // then the needs of groups, which cost more to look up.
    const cost = (x) => (x.words ? 0 : x.subs ? 1 : 2);
    return parts.sort((x, y) => cost(x) - cost(y));
  }

  // A group whose every branch is one literal part of one kind is that part.
  function simplify(n) {
    if (n.branches.every((b) => b.length === 1 && b[0].words)) return { words: n.branches.flatMap((b) => b[0].words) };
    if (n.branches.every((b) => b.length === 1 && b[0].subs)) return { subs: n.branches.flatMap((b) => b[0].subs) };
    return n;
  }

  // The most characters an item can match (Infinity when unbounded).
  function maxLength(it) {
    if (it.zero || it.max === 0) return 0;
    if (it.t === "lit") return it.s.length * it.max;
    if (it.t === "set") return it.max;
    const branch = (b) => b.reduce((n, x) => n + maxLength(x), 0);
    return Math.max(...it.inner.branches.map(branch)) * it.max;
  }

  // For a sequence that opens with no literal: literals one of which every
  // match holds, beginning at most `far` characters after the match does
  // (the openings of the sequence from a later item on, as startsOf gives
  // them), or null. A text whose first such literal stands at q holds no
  // match that begins before q - far, and one that holds none of them holds
  // no match.
  function floorOf(items) {
    let far = 0;
    for (let k = 1; k < items.length; k++) {
      far += maxLength(items[k - 1]);
      if (far === Infinity) return null;
      const it = items[k];
      if (it.min < 1 || !(it.t === "lit" || it.t === "group" || it.t === "wb")) continue;
      const starts = startsOf(items.slice(k));
      if (starts !== null) return { starts, far, ids: null };
    }
    return null;
  }

  // For a sequence that opens with a repeated class, after nothing but
  // assertions ("\\b\\d+ left"): the openings of what follows the class
  // (where a match's run of it ends) and whether a character is of the
  // class (`holds`, a table for ASCII, the engine for the rest). A match
  // begins in the run of the class's characters that ends at one of them.
  // Null for any other sequence.
  function runFloorOf(items, flags) {
    let j = 0;
    while (j < items.length && items[j].zero) j++;
    // a group of one branch, there once, is its items ("\\b(?:\\d+ left)")
    while (items[j] && items[j].t === "group" && items[j].min === 1 && items[j].max === 1 && items[j].inner.branches.length === 1) {
      items = [...items.slice(0, j), ...items[j].inner.branches[0], ...items.slice(j + 1)];
      while (j < items.length && items[j].zero) j++;
    }
    const set = items[j];
    const next = items[j + 1];
    if (!set || set.t !== "set" || set.min < 1 || set.max !== Infinity || set.src === undefined) return null;
    if (!next || next.min < 1 || !(next.t === "lit" || next.t === "group")) return null;
    const starts = startsOf(items.slice(j + 1));
    if (starts === null) return null;
    return { starts, ids: null, holds: classTester(set.src, flags), src: set.src };
  }

  // Whether a character is of a class, by a table for ASCII and the engine
  // for the rest; one tester for each class and flags, as many rules'
  // alternatives open with the same class.
  const classTesters = new Map();
  function classTester(src, flags) {
    const key = flags + "/" + src;
    let holds = classTesters.get(key);
    if (holds === undefined) {
      const re = new RegExp(src, flags);
      const ascii = new Uint8Array(128);
      for (let c = 0; c < 128; c++) ascii[c] = re.test(String.fromCharCode(c)) ? 1 : 0;
      holds = (c) => (c < 128 ? ascii[c] === 1 : re.test(String.fromCharCode(c)));
      classTesters.set(key, holds);
    }
    return holds;
  }

  // The words, one of which begins a word of the text, that a part of a
  // need cannot do without: its own, or for a group one part's words from
  // each of its branches. Null where a branch needs no word.
  function wordsOf(part) {
    if (part.words) return part.words;
    if (!part.branches) return null;
    const out = new Set();
    for (const parts of part.branches) {
      const words = parts.map(wordsOf).find((w) => w !== null);
      if (words === undefined) return null;
      for (const w of words) out.add(w);
    }
    return [...out];
  }

  // The words the alternative needs after the item it begins with, each
  // with how far from the start of a match it can begin at most: a place
  // where one of them does not begin within its reach cannot start a
  // match. Null when there is no such word with a bound.
  function reachOf(items, need) {
    if (need === null || need.branches.length !== 1) return null;
    const first = items.findIndex((it) => !it.zero);
    const out = [];
    for (const p of need.branches[0]) {
      const words = p.at > first ? wordsOf(p) : null;
      if (words === null) continue;
      let far = 0;
      for (let k = 0; k <= p.at; k++) far += maxLength(items[k]);
      if (far !== Infinity) out.push({ words, far, ids: null });
    }
    // the nearest first, as it rules out most
    return out.length === 0 ? null : out.sort((a, b) => a.far - b.far);
  }

  // The literals of a need of one kind ("words" or "subs").
  const literalsOfNeed = (need, kind) => (need === null ? [] : need.branches.flat().flatMap(
    (p) => (p[kind] ? p[kind] : p.branches ? literalsOfNeed(p, kind) : [])));

  const TovaliRuleReader = Object.freeze({
    isWordCode,
    parseSource,
    spread,
    startsAfterOne,
    outsideAscii,
    leadOf,
    needOfAlt,
    reachOf,
    floorOf,
    runFloorOf,
    classTester,
    literalsOfNeed,
  });

  Object.defineProperty(root, "TovaliRuleReader", {
    value: TovaliRuleReader, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliRuleReader;
})(typeof globalThis !== "undefined" ? globalThis : this);

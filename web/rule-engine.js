// Runs the rules of the message check (rules.js holds them, as data):
// rule(), combo() and notAfter() make the rule set's entries, and a rule's
// test() answers whether a text holds a match of every one of its
// expressions.
(function (root) {
  "use strict";

  const Reader = root.TovaliRuleReader || (typeof require === "function" ? require("./rule-reader.js") : null);
  const Tables = root.TovaliRuleTables || (typeof require === "function" ? require("./rule-tables.js") : null);
  if (!Reader || !Tables) throw new Error("rule-engine.js needs rule-reader.js and rule-tables.js loaded first");

  // ---- running the expressions less -----------------------------------------
  //
  // On a long paste each expression is a pass over the whole text, and most
  // passes find nothing, or find it late. So the source of every expression
  // is read once (ahead of time, or at the first check): for the literals
  // that any match of it must begin with ("gift", "bitcoin", "wire
  // transfer"), and for the words it cannot match without. One walk over
  // the text, through a table of all those words, then finds where they
  // stand. An expression runs only where one of its openings stands,
  // anchored there: the engine's own matcher at that place on the whole
  // text, so word boundaries and lookbehinds read what they always read. Where none stands, or a word it needs is missing,
  // it does not run at all. The answer is always the expression's own: the
  // openings only ever leave out places where no match can begin.
  //
  // An expression that opens with a class or a dot runs near the literals
  // every match of it holds, where the reader can bound how far before
  // them its match begins (a run of the class's characters counts as such
  // a bound). It runs as written where it cannot, when its openings are so
  // frequent in the text that running from each would cost more than one
  // pass, and when it has a flag other than "i".
  //
  // Only ASCII letters are folded: under "i" without "u", no other character
  // matches an ASCII letter (no Kelvin sign for "k", no dotless i for "i"),
  // so a literal ends before any other character, and the text's other
  // characters stand for none.
  const PREFILTER = true;
  // Running from each opening costs about what a pass costs over this many
  // characters; more openings than that run the expression as written.
  const PASS_PER_OPENING = 24;
  const LEAD_PLACES = 32;

  // ---- the word tables ------------------------------------------------------
  //
  // Two tries, as flat arrays, built once for the rule set: one of every
  // literal that opens a match at the start of a word and of every word an
  // expression needs, walked from each start of a word of the text; one of
  // the other openings, walked from every place. A walk notes, per opening,
  // the places it stands, and marks the node of every needed word it passes.
  // rule-tables.js builds them.
  const { buildTrie, NOTES, startsOfTrie, pairTableOf } = Tables;
  const { OUTSIDE, WORD_OPENS, OPENS, PAIR_OPENS, WHOLE_PAIR } = Tables.PAIRS;
  const NOTES_OPENING = NOTES.OPENING;
  const NOTES_WORD = NOTES.WORD;

  // Walks one trie from p, noting every opening that stands there and
  // marking with gen every needed word's node on the way.
  function walkFrom(t, text, p, gen) {
    const n = text.length;
    const { sym, nsym, next, seen, notes } = t;
    let node = 0;
    for (let j = p; j < n; j++) {
      const d = text.charCodeAt(j);
      const s = d < 128 ? sym[d] : 0;
      if (s === 0) return;
      node = next[node * nsym + s - 1];
      if (node === 0) return;
      const m = notes[node];
      if (m === 0) continue;
      if ((m & NOTES_WORD) !== 0) seen[node] = gen;
      if ((m & NOTES_OPENING) === 0) continue;
      const pk = t.prefixKey[node];
      if (pk >= 0) note(pk, p);
      const ek = t.exactKey[node];
      if (ek >= 0 && !(j + 1 < n && Reader.isWordCode(text.charCodeAt(j + 1)))) note(ek, p);
    }
  }

  // walkFrom through the words trie, from a place whose character c the
  // walk has read: most of its steps are made here, by a function of its own
  // that reads one trie only.
  function walkWordFrom(t, text, p, c, gen) {
    const n = text.length;
    const { sym, nsym, next, seen, notes, prefixKey, exactKey } = t;
    let node = next[sym[c] - 1];
    for (let j = p; ;) {
      const m = notes[node];
      if (m !== 0) {
        if ((m & NOTES_WORD) !== 0) seen[node] = gen;
        if ((m & NOTES_OPENING) !== 0) {
          if (prefixKey[node] >= 0) note(prefixKey[node], p);
          const ek = exactKey[node];
          if (ek >= 0 && !(j + 1 < n && Reader.isWordCode(text.charCodeAt(j + 1)))) note(ek, p);
        }
      }
      if (++j >= n) return;
      const d = text.charCodeAt(j);
      const s = d < 128 ? sym[d] : 0;
      if (s === 0) return;
      node = next[node * nsym + s - 1];
      if (node === 0) return;
    }
  }

  // The walk notes (opening, place) in one growing buffer, in the order it
  // finds them, and groups them by opening when done: in the web view, a
  // list per opening grown one place at a time costs more than the walk.
  let noted = new Int32Array(1 << 14);
  let noting = 0;
  function note(id, p) {
    if (noting === noted.length) {
      const grown = new Int32Array(noted.length * 2);
      grown.set(noted);
      noted = grown;
    }
    noted[noting] = id;
    noted[noting + 1] = p;
    noting += 2;
  }

  // The places of every opening, grouped by a counting sort, each group in
  // the order found (which is the order of the text).
  function groupNoted(count) {
    const start = new Int32Array(count + 1);
    for (let i = 0; i < noting; i += 2) start[noted[i] + 1]++;
    for (let id = 0; id < count; id++) start[id + 1] += start[id];
    const fill = start.slice(0, count);
    const places = new Int32Array(noting >> 1);
    for (let i = 0; i < noting; i += 2) places[fill[noted[i]]++] = noted[i + 1];
    return { start, places };
  }

  // The walks over the text: from each start of a word through the words
  // trie, and from each place where an opening of the other trie could
  // begin through that one. Capitals walk as small letters; a character
  // outside ASCII walks as none (no other character matches an ASCII
  // letter case-insensitively without "u", and none is a word character to
  // \b without it). Each character is read once, with the one before it:
  // one look-up in a table of pairs says whether a word starts there, an
  // opening starts there on its own, or the pair of the two may begin an
  // opening one place back.
  function walk(t, text, gen) {
    const { pairTable, pairs, thirds, outside } = t;
    const words = t.words;
    const n = text.length;
    let before = OUTSIDE; // what stands before the text: no word character
    for (let p = 0; p < n; p++) {
      let c = text.charCodeAt(p);
      if (c >= OUTSIDE) {
        outside[c] = gen;
        c = OUTSIDE;
      }
      const k = pairTable[(before << 8) | c];
      const b = before;
      before = c;
      if (k === 0) continue;
      if ((k & PAIR_OPENS) !== 0) {
        const row = pairs[(b << 7) | c];
        if (row === WHOLE_PAIR) walkFrom(t.anywhere, text, p - 1, gen);
        else if (p + 1 < n) {
          const e = text.charCodeAt(p + 1);
          if (e < 128 && thirds[((row - 1) << 7) | e] === 1) walkFrom(t.anywhere, text, p - 1, gen);
        }
      }
      if ((k & WORD_OPENS) !== 0) walkWordFrom(words, text, p, c, gen);
      if ((k & OPENS) !== 0) walkFrom(t.anywhere, text, p, gen);
    }
  }

  // ---- the expressions of the rules -----------------------------------------

  // notAfter(before, re): the expression re, whose match counts only when
  // the text just before it does not end in a match of `before` (a sender
  // saying it will never ask for what re finds). Only the text before each
  // match is read, so the check costs nothing where re does not match (a
  // lookbehind would, in some engines).
  const BEFORE_CHARS = 100;

  function notAfter(before, re) {
    return { re, before };
  }

  // Every pattern of every rule, read at the first check.
  const PATTERNS = [];
  let table = null;
  let tablesSaved = false;

  function gate(pattern) {
    const re = pattern instanceof RegExp ? pattern : pattern.re;
    const before = pattern instanceof RegExp ? null : pattern.before;
    const gated = { re, before, alternatives: null };
    PATTERNS.push(gated);
    return gated;
  }

  // The alternatives of one pattern. An expression matches somewhere exactly
  // when one of its top-level alternatives does, so each runs on its own.
  function alternativesOf({ re, before }) {
    const flags = re.flags.replace("g", "");
    const tree = PREFILTER && re.flags === "i" ? Reader.parseSource(re.source) : null;
    const parts = tree ? tree.spans.flatMap(([a, b], i) => Reader.spread(re.source, a, b, tree.branches[i])) : [[re.source, null, 0, re.source]];
    return parts.map(([src, items, from, source]) => {
      const g = alternative(src, flags, re, items, before, items ? Reader.leadOf(items, source, from) : null);
      if (g.items) {
        [g.starts, g.offset] = Reader.startsAfterOne(g.items);
        g.outside = Reader.outsideAscii(g.items);
        g.need = Reader.needOfAlt({ branches: [g.items] }, false);
        g.reach = g.starts === null ? null : Reader.reachOf(g.items, g.need);
        g.floor = g.starts === null && !g.lead && !g.before ? Reader.floorOf(g.items) : null;
        g.runFloor = g.starts === null && !g.lead && !g.before && g.floor === null ? Reader.runFloorOf(g.items, flags) : null;
      }
      return g;
    });
  }

  // One alternative as a check uses it, read or loaded (items: its tree, or
  // true where only its having been read counts).
  function alternative(src, flags, re, items, before, lead) {
    return {
      src,
      flags,
      re: before || items ? null : re, // made when first run
      at: null,
      items,
      before,
      need: null,
      starts: null,
      offset: 0,
      outside: null,
      lead,
      leadRe: null,
      reFrom: null,
      reach: null,
      floor: null,
      runFloor: null,
    };
  }

  // The tables of the rule set: saved ahead of time with the page when they
  // were built from these very expressions (rule-tables-saved.js), else
  // built here from them.
  function tableOf() {
    if (table) return table;
    const saved = root.TovaliSavedRuleTables;
    const loaded = PREFILTER && saved && saved.sources === sources() ? Tables.load(saved, PATTERNS, alternative) : null;
    table = loaded || built();
    tablesSaved = loaded !== null;
    return table;
  }

  // What the saved tables must have been built from: every pattern's source
  // and flags and those of the words it must not follow, in order (no
  // source holds a line break: the engine writes it as "\n").
  const sources = () => PATTERNS.map((p) => [p.re.source, p.re.flags, p.before ? p.before.source : "",
    p.before ? p.before.flags : ""].join("\n")).join("\n");

  // Reads every pattern and builds the word table over the openings and
  // needs of all their alternatives.
  function built() {
    const keys = [];
    const keyIds = new Map();
    const wordSet = new Set();
    const idOf = (k) => {
      const name = (k.wordStart ? "1" : "0") + (k.wordEnd ? "1" : "0") + k.lit;
      if (!keyIds.has(name)) {
        keyIds.set(name, keys.length);
        keys.push(k);
      }
      return keyIds.get(name);
    };
    for (const p of PATTERNS) {
      p.alternatives = alternativesOf(p);
      for (const g of p.alternatives) {
        for (const w of Reader.literalsOfNeed(g.need, "words")) wordSet.add(w);
        if (g.floor !== null) g.floor.ids = g.floor.starts.map(idOf);
        if (g.runFloor !== null) g.runFloor.ids = g.runFloor.starts.map(idOf);
        if (g.starts === null) continue;
        g.starts = g.starts.map(idOf);
        if (g.reach !== null) for (const r of g.reach) r.ids = r.words.map((lit) => idOf({ lit, wordStart: true, wordEnd: false }));
      }
    }
    const entries = (start) => keys.map((k, id) => [k.lit, k.wordEnd, id]).filter((e) => keys[e[2]].wordStart === start);
    const anywhere = entries(false);
    const words = buildTrie(entries(true), [...wordSet]);
    for (const p of PATTERNS) for (const g of p.alternatives) noteNodes(g.need, words.wordNode);
    const starts = startsOfTrie(anywhere.map((e) => e[0]));
    return { keyCount: keys.length, words, anywhere: buildTrie(anywhere, []), pairTable: pairTableOf(words, starts),
      pairs: starts.pairs, thirds: starts.thirds, outside: new Int32Array(0x10000) };
  }

  // The rule set's tables as rule-tables-saved.js holds them, built afresh
  // from the expressions: what scripts/save-rule-tables.mjs writes.
  function savedTables() {
    const fresh = built();
    return { sources: sources(), json: Tables.save(fresh, PATTERNS) };
  }

  // What one text holds, worked out once for all the rules that test it:
  // the scorer hands every rule the same folded text.
  let scanned = { text: null };
  let generation = 0;

  function scanOf(text) {
    if (scanned.text === text) return scanned;
    const t = table;
    generation = (generation % 0x7ffffff0) + 1;
    if (generation === 1) {
      t.words.seen.fill(0);
      t.outside.fill(0);
    }
    noting = 0;
    walk(t, text, generation);
    const { start, places } = groupNoted(t.keyCount);
    noting = 0;
    scanned = { text, start, places, lists: new Array(t.keyCount), gen: generation, found: new Map(), lower: null, searches: 0 };
    return scanned;
  }

  const NONE = [];
  function placesOf(s, id) {
    const a = s.start[id];
    const b = s.start[id + 1];
    if (a === b) return NONE;
    return s.lists[id] || (s.lists[id] = s.places.subarray(a, b));
  }

  // Words are looked up in the walk's marks. Other literals cost a search
  // each, so they are looked up (withLiterals) only before a run over the
  // whole text, which costs more.
  function holdsPart(s, t, part, withLiterals) {
    if (part.nodes) {
      const seen = t.words.seen;
      for (let i = 0; i < part.nodes.length; i++) if (seen[part.nodes[i]] === s.gen) return true;
      return false;
    }
    if (part.subs) return !withLiterals || part.subs.some((x) => holdsLiteral(s, x));
    return holdsNeed(s, t, part, withLiterals);
  }

  // The trie nodes of a need's words, noted in each of its parts once the
  // trie is built, so that a check asks no table by name.
  function noteNodes(need, wordNode) {
    if (need === null) return;
    for (const parts of need.branches) {
      for (const part of parts) {
        if (part.words && !part.nodes) part.nodes = part.words.map((w) => wordNode.get(w));
        else if (part.branches) noteNodes(part, wordNode);
      }
    }
  }

  function holdsNeed(s, t, need, withLiterals) {
    return need.branches.some((parts) => parts.every((p) => holdsPart(s, t, p, withLiterals)));
  }

  // A literal with letters is looked up by the engine, case-insensitively
  // as the expression reads it, for the first few a check asks about
  // (lower-casing a long text for one or two costs more); past those, in a
  // lower-cased copy. Lower-casing turns no other character into an ASCII
  // letter it does not match case-insensitively, but the Kelvin sign into
  // "k": that search may find more than the expression would, never less.
  // A literal without letters is looked up as it stands.
  const SEARCHES_BEFORE_LOWER = 2;
  const literalSearch = new Map();
  function holdsLiteral(s, x) {
    let r = s.found.get(x);
    if (r === undefined) {
      if (!/[a-z]/.test(x)) r = s.text.includes(x);
      else if (s.lower !== null || s.searches >= SEARCHES_BEFORE_LOWER) {
        if (s.lower === null) s.lower = s.text.toLowerCase();
        r = s.lower.includes(x);
      } else {
        s.searches++;
        let re = literalSearch.get(x);
        if (re === undefined) literalSearch.set(x, (re = new RegExp(x.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&"), "i")));
        r = re.test(s.text);
      }
      s.found.set(x, r);
    }
    return r;
  }

  // Whether a match of the alternative begins at `at` and counts.
  function matchesAt(g, text, at) {
    if (g.at === null) g.at = new RegExp(g.src, g.flags + "y");
    g.at.lastIndex = at;
    if (!g.at.test(text)) return false;
    return !g.before || !g.before.test(text.slice(Math.max(0, at - BEFORE_CHARS), at));
  }

  // Whether the alternative, run over the whole text, finds a match that
  // counts.
  function matches(g, text, from = 0) {
    if (from > 0 && !g.before) {
      if (g.reFrom === null) g.reFrom = new RegExp(g.src, g.flags + "g");
      g.reFrom.lastIndex = from;
      return g.reFrom.test(text);
    }
    if (g.re === null) g.re = new RegExp(g.src, g.flags + (g.before ? "g" : ""));
    if (!g.before) return g.re.test(text);
    // Every start is tried, so a match that the words before it rule out
    // cannot hide one that begins inside it.
    for (let m, at = from; at <= text.length; at = m.index + 1) {
      g.re.lastIndex = at;
      m = g.re.exec(text);
      if (!m) return false;
      if (!g.before.test(text.slice(Math.max(0, m.index - BEFORE_CHARS), m.index))) return true;
    }
    return false;
  }

  // Whether the alternative matches, tried only where its lead does: the
  // engine finds those places (a whole run of some expressions costs the
  // web view far more than a search for their lead), and where they are
  // many the rest of the text is left to one run from the last of them.
  function leadMatches(g, text) {
    if (g.leadRe === null) g.leadRe = new RegExp(g.lead, g.flags + "g");
    const re = g.leadRe;
    const most = PASS_PER_OPENING > 0 ? text.length / PASS_PER_OPENING : Infinity;
    re.lastIndex = 0;
    for (let n = 0; ; n++) {
      const m = re.exec(text);
      if (m === null) return false;
      if (n >= most) return matches(g, text, m.index);
      if (matchesAt(g, text, m.index)) return true;
      re.lastIndex = m.index + 1;
    }
  }

  // Whether the alternative, which opens with no literal, matches: tried
  // from each place within reach before each of the literals every match
  // holds (the walk noted their places), or, where that would cost more
  // than a run, run over the text from the last place where a match could
  // begin before the first of them.
  function floorMatches(g, s, text) {
    const far = g.floor.far;
    const lists = g.floor.ids.map((id) => placesOf(s, id));
    let first = Infinity;
    let count = 0;
    for (const l of lists) {
      count += l.length;
      if (l.length > 0 && l[0] < first) first = l[0];
    }
    if (count === 0) return false;
    const from = Math.max(0, first - far);
    if (count * (far + 1) * PASS_PER_OPENING > text.length - from) return matches(g, text, from);
    for (const places of lists) {
      let next = 0; // the first place not tried yet
      for (const q of places) {
        for (let p = Math.max(next, q - far); p <= q; p++) if (matchesAt(g, text, p)) return true;
        next = q + 1;
      }
    }
    return false;
  }

  // Whether the alternative, which opens with a repeated class, matches:
  // tried from every place of the run of the class's characters that ends
  // where an opening of what follows the class stands. Where that would
  // cost more than a run, or a run is long, it runs over the whole text.
  const LONGEST_RUN = 64;
  function runFloorMatches(g, s, text) {
    const f = g.runFloor;
    const lists = f.ids.map((id) => placesOf(s, id));
    const count = lists.reduce((n, l) => n + l.length, 0);
    if (count === 0) return false;
    if (count * PASS_PER_OPENING > text.length) return matches(g, text);
    for (const places of lists) {
      for (const q of places) {
        let p = q;
        while (p > 0 && q - p <= LONGEST_RUN && f.holds(text.charCodeAt(p - 1))) p--;
        if (q - p > LONGEST_RUN) return matches(g, text);
        for (; p < q; p++) if (matchesAt(g, text, p)) return true;
      }
    }
    return false;
  }

  function alternativeHolds(g, text) {
    if (!g.items) return matches(g, text);
    const t = table;
    const s = scanOf(text);
    if (g.need !== null && !holdsNeed(s, t, g.need, false)) return false;
    if (g.outside !== null && !g.outside.some((c) => t.outside[c] === s.gen)) return false;
    const whole = () => (g.need === null || holdsNeed(s, t, g.need, true)) &&
      (g.lead ? leadMatches(g, text) : g.floor ? floorMatches(g, s, text) : g.runFloor ? runFloorMatches(g, s, text) : matches(g, text));
    if (g.starts === null) return whole();
    const lists = g.starts.map((id) => placesOf(s, id));
    const count = lists.reduce((n, l) => n + l.length, 0);
    if (count === 0) return false;
    // An expression with a lead, at more than a few openings: one search
    // for the lead rules out more places than the openings do, at the
    // cost of a few runs from them.
    if (count * PASS_PER_OPENING > text.length || (g.lead !== null && PASS_PER_OPENING > 0 && count > LEAD_PLACES)) return whole();
    const reach = g.reach === null ? [] : g.reach.map((r) => ({ lists: r.ids.map((id) => placesOf(s, id)), next: r.ids.map(() => 0), far: r.far }));
    // Opening by opening, each list in order (whether a match begins
    // somewhere does not depend on the order the places are tried in, and
    // merging them costs a sort of all).
    for (let l = 0; l < lists.length; l++) {
      const places = lists[l];
      if (places.length === 0) continue;
      if (l > 0) for (const r of reach) r.next.fill(0);
      for (let i = 0; i < places.length; i++) {
        const p = places[i] - g.offset;
        if (p < 0) continue;
        if (!reach.every((r) => reaches(r.lists, r.next, p, p + r.far))) continue;
        if (matchesAt(g, text, p)) return true;
      }
    }
    return false;
  }

  // Whether one of the sorted lists holds a place from p to end; next keeps
  // each list's first place not before the last p asked about.
  function reaches(lists, next, p, end) {
    for (let j = 0; j < lists.length; j++) {
      const l = lists[j];
      let k = next[j];
      while (k < l.length && l[k] < p) k++;
      next[j] = k;
      if (k < l.length && l[k] <= end) return true;
    }
    return false;
  }

  // re(flags)`…`: an expression too long for one line, written over
  // several. Each line after the first begins with the "|" of an
  // alternation (a line indented further goes on inside a group of the
  // line above); the line break and the indentation before that "|" are no
  // part of the expression. The text is read raw, as between the slashes
  // of a literal. A line may not end in white space, which an editor
  // would drop unseen.
  function re(flags) {
    return (strings, ...values) => {
      if (values.length > 0) throw new SyntaxError("re`…` takes no ${…}");
      const lines = strings.raw[0].split("\n");
      lines.forEach((line, i) => {
        if (i > 0 && !/^\s*\|/.test(line)) throw new SyntaxError("re`…`: a line that does not begin with |: " + line);
        if (i < lines.length - 1 && /\s$/.test(line)) throw new SyntaxError("re`…`: a line that ends in white space: " + line);
      });
      return new RegExp(lines.map((line, i) => (i === 0 ? line : line.replace(/^\s+/, ""))).join(""), flags);
    };
  }

  // A rule holds for a text that holds a match of each of its patterns.
  function rule(id, points, flag, detail, ...patterns) {
    const gated = patterns.map(gate);
    const test = (input) => {
      const text = typeof input === "string" ? input : String(input);
      if (table === null) tableOf();
      return gated.every((p) => p.alternatives.some((g) => alternativeHolds(g, text)));
    };
    return Object.freeze({ id, points, flag, detail, test });
  }

  // A combination adds its weight when each of its groups of rule ids has
  // one that matched.
  function combo(id, weight, allOf, title, detail) {
    return Object.freeze({
      id, weight, title, detail,
      allOf: Object.freeze(allOf.map((g) => Object.freeze(g.slice()))),
    });
  }

  // The bonus and notes of the combinations whose every group has a rule
  // present, given the ids or titles of the rules a text matched. Titles
  // are unique, so a title names its rule.
  function comboBonusOf(rules, combos) {
    const titleToId = new Map(rules.map((r) => [r.flag, r.id]));
    return function comboBonus(flagsOrIds) {
      const present = new Set();
      for (const item of Array.isArray(flagsOrIds) ? flagsOrIds : []) {
        present.add(item);
        const id = titleToId.get(item);
        if (id !== undefined) present.add(id);
      }
      let bonus = 0;
      const notes = [];
      for (const c of combos) {
        if (c.allOf.every((group) => group.some((id) => present.has(id)))) {
          bonus += c.weight;
          notes.push(c.title);
        }
      }
      return { bonus, notes };
    };
  }

  // Every rule's expressions made so far, in order, as { source, flags }
  // (not the ones a match must not follow): for the tests that read them.
  const expressions = () => Object.freeze(PATTERNS.map((p) => Object.freeze({ source: p.re.source, flags: p.re.flags })));

  const usesSavedTables = () => tablesSaved; // whether the tables in use came from rule-tables-saved.js
  const TovaliRuleEngine = Object.freeze({ rule, notAfter, combo, re, comboBonusOf, expressions, savedTables, usesSavedTables });

  Object.defineProperty(root, "TovaliRuleEngine", {
    value: TovaliRuleEngine, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliRuleEngine;
})(typeof globalThis !== "undefined" ? globalThis : this);

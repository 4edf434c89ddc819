// The word tables of the message check's rules, built once for the rule
// set from the openings and words rule-reader.js reads out of its
// expressions: tries as flat arrays, and the tables that say where a walk
// through them may begin. rule-engine.js walks them over each text.
(function (root) {
  "use strict";

  const Reader = root.TovaliRuleReader || (typeof require === "function" ? require("./rule-reader.js") : null);
  if (!Reader) throw new Error("rule-tables.js needs rule-reader.js loaded first");
  const { isWordCode } = Reader;

  // What a node of a trie notes: an opening (OPENING), the end of a word an
  // expression needs (WORD), or, at most nodes of a walk, nothing.
  const NOTES = Object.freeze({ OPENING: 1, WORD: 2 });

  // A trie of the given literals: entries [lit, wordEnd, id] end in a node
  // that notes id, words only mark their nodes.
  //
  // It runs once, at the first check, in code the engine has not compiled
  // yet, so it does no look-up per character: the literals, spelt in
  // symbols, are sorted (by the engine), and each adds the nodes past what
  // it shares with the one before it. The edges are kept as a list, and
  // only they are sorted and renumbered; the rest of the table (most of
  // it: a row of every symbol per node) is the engine's own fill.
  function buildTrie(entries, words) {
    const sym = new Uint8Array(128);
    let nsym = 0;
    const lits = [...entries.map((e) => e[0]), ...words];
    for (const text of lits) {
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (sym[c] === 0) sym[c] = ++nsym;
        if (c >= 97 && c <= 122) sym[c - 32] = sym[c]; // the text's capitals walk as their small letters
      }
    }
    // A literal spelt in its symbols: those that walk the same path are one.
    const spelt = new Map();
    for (const text of lits) {
      if (spelt.has(text)) continue;
      let k = "";
      for (let i = 0; i < text.length; i++) k += String.fromCharCode(sym[text.charCodeAt(i)]);
      spelt.set(text, k);
    }
    // The edges, as made: edge i leads from node from[i] by symbol by[i]
    // (one less than its sym) to node i + 1.
    const chars = lits.reduce((n, t) => n + t.length, 0);
    const from = new Int32Array(chars);
    const by = new Int32Array(chars);
    const endOf = new Map(); // spelling -> its node
    const path = [0];
    let count = 1;
    let last = "";
    for (const k of [...new Set(spelt.values())].sort()) {
      let d = 0;
      while (d < k.length && d < last.length && k.charCodeAt(d) === last.charCodeAt(d)) d++;
      for (; d < k.length; d++) {
        from[count - 1] = path[d];
        by[count - 1] = k.charCodeAt(d) - 1;
        path[d + 1] = count++;
      }
      endOf.set(k, path[k.length]);
      last = k;
    }
    const nodeOf = (text) => endOf.get(spelt.get(text));
    const ends = entries.map(([lit, wordEnd, id]) => [nodeOf(lit), wordEnd, id]);
    const wordNode = new Map(words.map((w) => [w, nodeOf(w)]));
    // Numbered again breadth first: most steps of a walk are in the first
    // levels, whose rows then lie together in a few pages of the table.
    const renumbered = breadthFirst(from, by, count, nsym);
    const edges = count - 1;
    // In half the memory where the nodes allow it.
    const packed = count < 0x10000 ? new Uint16Array(count * nsym) : new Int32Array(count * nsym);
    for (let e = 0; e < edges; e++) packed[renumbered[from[e]] * nsym + by[e]] = renumbered[e + 1];
    for (const e of ends) e[0] = renumbered[e[0]];
    for (const [w, node] of wordNode) wordNode.set(w, renumbered[node]);
    const prefixKey = new Int32Array(count).fill(-1);
    const exactKey = new Int32Array(count).fill(-1);
    // What each node notes (NOTES).
    const notes = new Uint8Array(count);
    for (const [node, wordEnd, id] of ends) {
      (wordEnd ? exactKey : prefixKey)[node] = id;
      notes[node] |= NOTES.OPENING;
    }
    for (const node of wordNode.values()) notes[node] |= NOTES.WORD;
    return { sym, nsym, next: packed, prefixKey, exactKey, notes, wordNode, seen: new Int32Array(count) };
  }

  // The nodes' numbers breadth first, each node's children by symbol, from
  // the trie's edges (edge e from node from[e] by symbol by[e] to e + 1):
  // the edges sorted by (node, symbol), by symbol and then stably by node.
  function breadthFirst(from, by, count, nsym) {
    const edges = count - 1;
    const bySym = new Int32Array(edges);
    const start = new Int32Array(Math.max(nsym, count) + 1);
    for (let e = 0; e < edges; e++) start[by[e] + 1]++;
    for (let s = 0; s < nsym; s++) start[s + 1] += start[s];
    for (let e = 0; e < edges; e++) bySym[start[by[e]]++] = e;
    start.fill(0);
    for (let e = 0; e < edges; e++) start[from[e] + 1]++;
    for (let v = 0; v < count; v++) start[v + 1] += start[v];
    const first = start.slice(0, count + 1); // a node's children: sorted[first[v]] up to sorted[first[v + 1]]
    const sorted = new Int32Array(edges);
    for (let k = 0; k < edges; k++) {
      const e = bySym[k];
      sorted[start[from[e]]++] = e;
    }
    const order = new Int32Array(count);
    const renumbered = new Int32Array(count);
    for (let head = 0, tail = 1; head < tail; head++) {
      const v = order[head];
      for (let k = first[v]; k < first[v + 1]; k++) {
        const child = sorted[k] + 1;
        renumbered[child] = tail;
        order[tail++] = child;
      }
    }
    return renumbered;
  }

  // The first three characters of every literal of a trie, in either case:
  // the walk from anywhere starts only where they stand. A literal of one
  // character sets its first only, one of two its pair as a whole; the
  // pairs of longer ones note which third characters go on from them (most
  // places where a pair stands, inside some word, go no further).
  const WHOLE_PAIR = 0xffff;
  function startsOfTrie(literals) {
    const first = new Uint8Array(128);
    const pairs = new Uint16Array(128 * 128); // 0, a row of thirds + 1, or WHOLE_PAIR
    const rows = [];
    const cases = (c) => (c >= 97 && c <= 122 ? [c, c - 32] : [c]);
    for (const lit of literals) {
      for (const a of cases(lit.charCodeAt(0))) {
        if (lit.length === 1) {
          first[a] = 1;
          continue;
        }
        for (const b of cases(lit.charCodeAt(1))) {
          const at = (a << 7) | b;
          if (lit.length === 2) pairs[at] = WHOLE_PAIR;
          if (pairs[at] === WHOLE_PAIR) continue;
          if (pairs[at] === 0) {
            rows.push(new Uint8Array(128));
            pairs[at] = rows.length;
          }
          const c = lit.charCodeAt(2);
          if (c < 128) for (const x of cases(c)) rows[pairs[at] - 1][x] = 1;
        }
      }
    }
    const thirds = new Uint8Array(128 * Math.max(1, rows.length));
    rows.forEach((row, i) => thirds.set(row, i * 128));
    return { first, pairs, thirds };
  }

  // What a character may begin in the walk, by the character before it
  // (OUTSIDE for one outside ASCII, or none): the table of pairs, indexed
  // (before << 8) | character.
  const OUTSIDE = 128;
  const WORD_OPENS = 1; // a word starts here and the words trie holds its first letter
  const OPENS = 2; // an opening of the other trie on its own
  const PAIR_OPENS = 4; // the character before and this one begin one of its openings
  function pairTableOf(words, anywhere) {
    const table = new Uint8Array((OUTSIDE + 1) << 8);
    const word = (c) => c < OUTSIDE && isWordCode(c);
    for (let b = 0; b <= OUTSIDE; b++) {
      for (let c = 0; c <= OUTSIDE; c++) {
        let k = 0;
        if (word(c) && !word(b) && words.sym[c] > 0 && words.next[words.sym[c] - 1] > 0) k |= WORD_OPENS;
        if (c < OUTSIDE && anywhere.first[c] === 1) k |= OPENS;
        // a character that opens on its own was walked from already
        if (b < OUTSIDE && c < OUTSIDE && anywhere.first[b] !== 1 && anywhere.pairs[(b << 7) | c] !== 0) k |= PAIR_OPENS;
        table[(b << 8) | c] = k;
      }
    }
    return table;
  }

  // ---- the tables saved ahead of time -----------------------------------------
  //
  // Building the tables reads every expression, which at the first check of
  // a fresh page costs several times the check itself. So they are saved
  // with the page (rule-tables-saved.js, written by
  // scripts/save-rule-tables.mjs) as one JSON text, which the engine
  // parses and unpacks instead, while the expressions it was built from are
  // those loaded. A typed array is saved as the list of its values, or where
  // most are its most common one (0 or -1) as the others, each with the step
  // from the place of the one before: most of a trie's table is empty. The
  // edges of a trie numbered breadth first lead to nodes 1, 2, 3 … in the
  // order of their places, so its table saves the places alone. What runs
  // here runs once, before the engine has compiled it: the parser and the
  // typed arrays' own constructors do the work per value, and a loop only
  // where it must place a value.
  const ARRAYS = { Uint8Array, Uint16Array, Int32Array };

  function pack(a) {
    let minus = 0;
    for (let i = 0; i < a.length; i++) if (a[i] === -1) minus++;
    const fill = minus * 2 > a.length ? -1 : 0;
    const steps = [];
    const values = [];
    for (let i = 0, last = -1; i < a.length; i++) {
      if (a[i] === fill) continue;
      steps.push(i - last);
      values.push(a[i]);
      last = i;
    }
    const type = a.constructor.name;
    if (steps.length * 2 >= a.length) return { type, length: a.length, fill: null, steps: null, values: Array.from(a) };
    const counting = values.every((v, i) => v === i + 1);
    return { type, length: a.length, fill, steps, values: counting ? null : values };
  }

  function unpack(p) {
    if (p.steps === null) return new ARRAYS[p.type](p.values);
    const a = new ARRAYS[p.type](p.length);
    if (p.fill !== 0) a.fill(p.fill);
    const { steps, values } = p;
    if (values !== null && values.length !== steps.length) throw new RangeError("saved table: a value without its place");
    let at = -1;
    for (let k = 0; k < steps.length; k++) {
      at += steps[k];
      a[at] = values === null ? k + 1 : values[k];
    }
    if (!Number.isInteger(at) || at >= p.length) throw new RangeError("saved table: a place past its end");
    return a;
  }

  const packTrie = (t) => ({ nsym: t.nsym, sym: pack(t.sym), next: pack(t.next), prefixKey: pack(t.prefixKey),
    exactKey: pack(t.exactKey), notes: pack(t.notes) });

  // As buildTrie gives it, less the words' nodes by name, which only the
  // build reads.
  function unpackTrie(p) {
    const notes = unpack(p.notes);
    return { sym: unpack(p.sym), nsym: p.nsym, next: unpack(p.next), prefixKey: unpack(p.prefixKey), exactKey: unpack(p.exactKey),
      notes, wordNode: null, seen: new Int32Array(notes.length) };
  }

  // A need as saved: its branches, each a list of parts, a part the nodes
  // of its words in the trie (numbers), its other literals (texts) or, for
  // a group, the group's branches (lists).
  const savedNeed = (need) => (need === null ? null : need.branches.map((parts) => parts.map((part) => {
    if (part.nodes && part.nodes.every((n) => typeof n === "number")) return part.nodes;
    if (part.nodes) throw new Error("a word of a need is not in the trie");
    return part.subs ? part.subs : savedNeed(part);
  })));
  const needOf = (saved) => (saved === null ? null : { branches: saved.map((parts) => parts.map(partOf)) });
  const partOf = (p) => (typeof p[0] === "number" ? { nodes: p } : typeof p[0] === "string" ? { subs: p } : needOf(p));

  // What a check reads of an alternative, once the engine has read it; its
  // source as where it stands in the pattern's, if it does.
  function savedAlternative(g, source) {
    const at = source.indexOf(g.src);
    return {
      src: at >= 0 ? [at, g.src.length] : g.src, read: g.items !== null, lead: g.lead, need: savedNeed(g.need), starts: g.starts,
      offset: g.offset, outside: g.outside, reach: g.reach && g.reach.map((r) => ({ far: r.far, ids: r.ids })),
      floor: g.floor && { far: g.floor.far, ids: g.floor.ids },
      runFloor: g.runFloor && { ids: g.runFloor.ids, src: g.runFloor.src },
    };
  }

  // The engine's tables (and each pattern's alternatives) as saved.
  function save(t, patterns) {
    return JSON.stringify({
      keyCount: t.keyCount, words: packTrie(t.words), anywhere: packTrie(t.anywhere), pairTable: pack(t.pairTable),
      pairs: pack(t.pairs), thirds: pack(t.thirds), patterns: patterns.map((p) => p.alternatives.map((g) => savedAlternative(g, p.re.source))),
    });
  }

  // The saved tables, each pattern given its alternatives (made by the
  // engine's `make`); null where they do not fit the patterns.
  function load(saved, patterns, make) {
    try {
      const d = JSON.parse(saved.json);
      if (!d || !Array.isArray(d.patterns) || d.patterns.length !== patterns.length) return null;
      const alternatives = patterns.map((p, i) => {
        const flags = p.re.flags.replace("g", "");
        return d.patterns[i].map((a) => {
          const src = typeof a.src === "string" ? a.src : p.re.source.slice(a.src[0], a.src[0] + a.src[1]);
          const g = make(src, flags, p.re, a.read || null, p.before, a.lead);
          Object.assign(g, { need: needOf(a.need), starts: a.starts, offset: a.offset, outside: a.outside, reach: a.reach, floor: a.floor });
          if (a.runFloor) g.runFloor = { ids: a.runFloor.ids, holds: Reader.classTester(a.runFloor.src, flags), src: a.runFloor.src };
          return g;
        });
      });
      const t = { keyCount: d.keyCount, words: unpackTrie(d.words), anywhere: unpackTrie(d.anywhere), pairTable: unpack(d.pairTable),
        pairs: unpack(d.pairs), thirds: unpack(d.thirds), outside: new Int32Array(0x10000) };
      patterns.forEach((p, i) => { p.alternatives = alternatives[i]; });
      return t;
    } catch (e) {
      return null; // a file cut short or not the engine's: the engine builds its own
    }
  }

  const TovaliRuleTables = Object.freeze({
    buildTrie,
    NOTES,
    startsOfTrie,
    pairTableOf,
    save,
    load,
    PAIRS: Object.freeze({ OUTSIDE, WORD_OPENS, OPENS, PAIR_OPENS, WHOLE_PAIR }),
  });

  Object.defineProperty(root, "TovaliRuleTables", {
    value: TovaliRuleTables, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliRuleTables;
})(typeof globalThis !== "undefined" ? globalThis : this);

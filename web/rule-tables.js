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

  const TovaliRuleTables = Object.freeze({
    buildTrie,
    NOTES,
    startsOfTrie,
    pairTableOf,
    PAIRS: Object.freeze({ OUTSIDE, WORD_OPENS, OPENS, PAIR_OPENS, WHOLE_PAIR }),
  });

  Object.defineProperty(root, "TovaliRuleTables", {
    value: TovaliRuleTables, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliRuleTables;
})(typeof globalThis !== "undefined" ? globalThis : this);

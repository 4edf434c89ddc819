// Finding link-like tokens in a pasted text, and undoing the lookalike
// letters of a name. Shared by the link checks (link-checks.js) and the
// sender checks (scanner.js).
//
// Input has no length limit, so everything here is linear in it: the link
// search is a single pass rather than an expression an engine would retry
// from every position, so a long pasted line without separators must not
// freeze the page, and every real host is still found.
(function (root) {
  "use strict";

  // ---- lookalike letters ----------------------------------------------------

  // Characters that pass for Latin letters in a name, and what they stand
  // for. One table for both the link and the sender checks, so a swap that
  // one of them undoes the other undoes too. Pairs are replaced left to
  // right; no replacement forms a new pair.
  const LOOKALIKES = [
    ["а", "a"], ["е", "e"], ["о", "o"], ["р", "p"], ["с", "c"], ["х", "x"], ["у", "y"], // Cyrillic
    ["0", "o"], ["1", "l"], ["3", "e"], ["5", "s"],
    ["rn", "m"], ["vv", "w"],
  ];
  const LOOKALIKE_OF = new Map(LOOKALIKES);
  const LOOKALIKE_ONE = new RegExp("[" + LOOKALIKES.filter(([k]) => k.length === 1).map(([k]) => k).join("") + "]", "g");
  const LOOKALIKE_TWO = new RegExp(LOOKALIKES.filter(([k]) => k.length === 2).map(([k]) => k).join("|"), "g");
  const swapLookalike = (c) => LOOKALIKE_OF.get(c);

  // Lower case with every lookalike undone; other characters stay.
  function undoLookalikes(s) {
    return String(s).toLowerCase().replace(LOOKALIKE_ONE, swapLookalike).replace(LOOKALIKE_TWO, swapLookalike);
  }

  // The letters a to z of a name with its lookalikes undone.
  function skeleton(s) {
    const t = String(s);
    if (!/[^a-z]|rn|vv/.test(t)) return t; // most name parts need no fold
    return asciiSkeleton(t) ?? undoLookalikes(t).replace(/[^a-z]+/g, "");
  }

  // The same in one pass for text of ASCII alone (names and paths, mostly),
  // or null for other text: a letter in small, a lookalike digit as its
  // letter, a pair as its letter, the rest left out. No swap of a digit
  // makes a letter of a pair, so pairs are read from the letters as given.
  const ASCII_LETTER = new Uint8Array(128);
  for (let c = 97; c <= 122; c++) ASCII_LETTER[c] = ASCII_LETTER[c - 32] = c;
  for (const [k, v] of LOOKALIKES) if (k.length === 1 && k.charCodeAt(0) < 128) ASCII_LETTER[k.charCodeAt(0)] = v.charCodeAt(0);
  const PAIR_NEXT = new Uint8Array(128); // the second letter of a pair that begins with this one
  const PAIR_TO = new Uint8Array(128); // and the letter the pair stands for
  for (const [k, v] of LOOKALIKES) {
    if (k.length === 2) {
      PAIR_NEXT[k.charCodeAt(0)] = k.charCodeAt(1);
      PAIR_TO[k.charCodeAt(0)] = v.charCodeAt(0);
    }
  }
  let letters = new Uint16Array(256); // the skeleton's letters, made into a string at once
  function asciiSkeleton(t) {
    if (letters.length < t.length) letters = new Uint16Array(2 * t.length);
    let n = 0;
    for (let i = 0; i < t.length; i++) {
      const c = t.charCodeAt(i);
      if (c >= 128) return null;
      const m = ASCII_LETTER[c];
      if (m === 0) continue;
      if (PAIR_NEXT[m] !== 0 && i + 1 < t.length && (t.charCodeAt(i + 1) | 32) === PAIR_NEXT[m]) {
        letters[n++] = PAIR_TO[m];
        i++;
      } else {
        letters[n++] = m;
      }
    }
    let out = "";
    for (let i = 0; i < n; i += 4096) out += String.fromCharCode.apply(null, letters.subarray(i, Math.min(n, i + 4096)));
    return out;
  }

  // ---- link candidates -----------------------------------------------------

  // Link candidates are what the case-insensitive global expression
  //   (?:https?:\/\/|www\.)[^\s<>"')\]]+
  //   |\b[a-z0-9-]{1,63}(?:\.[a-z0-9-]{1,63}){0,126}\.[a-z]{2,63}(?:\/[^\s<>"')\]]*)?
  // finds, left to right. The name part is bounded at DNS limits (63 a label,
  // 127 labels). Even so an engine retries it from every word start inside a
  // long run of name characters, re-reading up to 127 labels each time, which
  // takes seconds on a pasted "a1.a1.a1…". findLinks gives the same matches
  // in one pass: each run of [a-z0-9.-] is split into its dot-separated
  // segments once, and every start is decided from those tables.
  const MAX_LABEL = 63;
  const MAX_GROUPS = 126;
  const MAX_FINAL = 63;

  const isLetter = (c) => (c >= 65 && c <= 90) || (c >= 97 && c <= 122);
  const isDigit = (c) => c >= 48 && c <= 57;
  const isWord = (c) => isLetter(c) || isDigit(c) || c === 95;
  const isName = (c) => isLetter(c) || isDigit(c) || c === 45;
  const isRun = (c) => isName(c) || c === 46;
  const isSpace = (c) => c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
    c === 0x205f || c === 0x3000 || c === 0xfeff;
  // white space, < > " ' ) ]; looked up for ASCII, as every character of
  // every link is asked
  const isStopWide = (c) => c === 60 || c === 62 || c === 34 || c === 39 || c === 41 || c === 93 || isSpace(c);
  const ASCII_STOP = Uint8Array.from({ length: 128 }, (_, c) => (isStopWide(c) ? 1 : 0));
  const isStop = (c) => (c < 128 ? ASCII_STOP[c] === 1 : isStopWide(c));

  // The length of the scheme ("http://", "https://", "www.", in any case)
  // at p, or 0; read character by character, as it is asked at every
  // candidate.
  const lowerAt = (s, i) => s.charCodeAt(i) | 32; // ASCII letters in small; a letter only from a letter
  function schemeLength(s, p) {
    const c = lowerAt(s, p);
    if (c === 104) {
      if (lowerAt(s, p + 1) !== 116 || lowerAt(s, p + 2) !== 116 || lowerAt(s, p + 3) !== 112) return 0;
      const q = lowerAt(s, p + 4) === 115 ? p + 5 : p + 4;
      return s.charCodeAt(q) === 58 && s.charCodeAt(q + 1) === 47 && s.charCodeAt(q + 2) === 47 ? q + 3 - p : 0;
    }
    if (c === 119) return lowerAt(s, p + 1) === 119 && lowerAt(s, p + 2) === 119 && s.charCodeAt(p + 3) === 46 ? 4 : 0;
    return 0;
  }

  // A run in which no name starts; one object for all of them, as findLinks
  // holds one run at a time.
  const NO_NAMES = { end: 0, starts: null, ends: null, lead: null, good: null, lastFinal: null, count: 1, k: 0 };

  // The dot-separated segments of the run of [a-z0-9.-] around position p.
  // A run where no dot is followed by two letters has no segment that can
  // end a name, so no name starts in it: it counts as one segment (most runs
  // are a word, or a word that ends a sentence).
  function runAround(s, p) {
    let a = p;
    let finals = 0;
    while (a > 0 && isRun(s.charCodeAt(a - 1))) {
      a--;
      if (s.charCodeAt(a) === 46 && isLetter(s.charCodeAt(a + 1)) && isLetter(s.charCodeAt(a + 2))) finals++;
    }
    let b = p;
    let dots = 0;
    for (; b < s.length; b++) {
      const c = s.charCodeAt(b);
      if (c === 46) {
        if (isLetter(s.charCodeAt(b + 1)) && isLetter(s.charCodeAt(b + 2))) finals++;
      } else if (!isName(c)) break;
    }
    for (let i = a; i < b; i++) if (s.charCodeAt(i) === 46) dots++;
    if (finals === 0) {
      NO_NAMES.end = b;
      return NO_NAMES;
    }
    const count = dots + 1;
    const run = runOf(count);
    const { starts, ends, lead, good, lastFinal } = run;
    let from = a;
    let seg = 0;
    for (let i = a; i <= b; i++) {
      if (i < b && s.charCodeAt(i) !== 46) continue;
      let l = from;
      while (l < i && isLetter(s.charCodeAt(l))) l++;
      starts[seg] = from;
      ends[seg] = i;
      lead[seg] = l - from;
      seg++;
      from = i + 1;
    }
    good[count] = 0; // segments of 1 to 63 in a row from here
    for (let i = count - 1; i >= 0; i--) {
      const len = ends[i] - starts[i];
      good[i] = len >= 1 && len <= MAX_LABEL ? good[i + 1] + 1 : 0;
    }
    // nearest segment at or before i that can end a name
    for (let i = 0; i < count; i++) lastFinal[i] = lead[i] >= 2 ? i : (i > 0 ? lastFinal[i - 1] : -1);
    run.end = b;
    run.count = count;
    run.k = 0;
    return run;
  }

  // The tables of the run findLinks holds, kept from run to run (it holds
  // one at a time) and grown when a run needs more.
  let RUN = null;
  function runOf(count) {
    if (RUN === null || RUN.starts.length < count + 1) {
      const size = Math.max(count + 1, RUN === null ? 64 : 2 * RUN.starts.length);
      const table = () => new Int32Array(size);
      RUN = { end: 0, starts: table(), ends: table(), lead: table(), good: table(), lastFinal: table(), count: 0, k: 0 };
    }
    return RUN;
  }

  // End of the bare name starting at p (a name character at a word
  // boundary), or -1 when none starts there.
  function bareNameEnd(s, run, p) {
    if (run.count === 1) return -1;
    while (run.ends[run.k] <= p) run.k++;
    const k = run.k;
    if (run.ends[k] - p > MAX_LABEL || k === run.count - 1) return -1;
    const last = Math.min(k + 1 + Math.min(MAX_GROUPS, run.good[k + 1]), run.count - 1);
    const f = run.lastFinal[last];
    if (f < k + 1) return -1;
    let e = run.starts[f] + Math.min(run.lead[f], MAX_FINAL);
    if (e < s.length && s.charCodeAt(e) === 47) {
      e++;
      while (e < s.length && !isStop(s.charCodeAt(e))) e++;
    }
    return e;
  }

  // The positions the loop below would try one by one are only worth trying
  // at a scheme, or in a run of name characters that holds a dot followed by
  // two letters (a name has to end in such a label); the engine finds both
  // quickly, and the loop jumps from one to the next.
  const SCHEME = /https?:\/\/|www\./gi;
  const FINAL_DOT = /\.[a-z]{2}/gi;

  // The next scheme, or the next dot followed by two letters, at or after
  // p. The few characters after p are read one by one, as on text dense
  // with links that costs less than a search; past them the engine
  // searches.
  const NEAR = 48;

  function nextScheme(s, p) {
    const near = Math.min(s.length, p + NEAR);
    for (let i = p; i < near; i++) {
      const c = s.charCodeAt(i) | 32; // as lowerAt, written out: this loop reads most of a text of links
      if ((c === 104 || c === 119) && schemeLength(s, i) > 0) return i;
    }
    if (near === s.length) return near;
    SCHEME.lastIndex = near;
    const m = SCHEME.exec(s);
    return m ? m.index : s.length;
  }

  function nextFinalDot(s, p) {
    const near = Math.min(s.length, p + NEAR);
    for (let i = p; i < near; i++) {
      if (s.charCodeAt(i) === 46 && isLetter(s.charCodeAt(i + 1)) && isLetter(s.charCodeAt(i + 2))) return i;
    }
    if (near === s.length) return near;
    FINAL_DOT.lastIndex = near;
    const m = FINAL_DOT.exec(s);
    return m ? m.index : s.length;
  }

  function findLinks(s) {
    const out = [];
    const n = s.length;
    let run = null;
    let p = 0;
    let scheme = -1; // the next scheme at or after p
    let from = 0; // the run [from, to) holds the next dot that can end a name
    let to = 0;
    while (p < n) {
      if (scheme < p) scheme = nextScheme(s, p);
      if (to <= p) {
        const dot = nextFinalDot(s, p);
        from = dot;
        to = dot;
        if (dot < n) {
          while (from > 0 && isRun(s.charCodeAt(from - 1))) from--;
          while (to < n && isRun(s.charCodeAt(to))) to++;
        }
      }
      const next = Math.min(scheme, Math.max(from, p));
      if (next >= n) break;
      p = next;
      const a = schemeLength(s, p);
      if (a && p + a < n && !isStop(s.charCodeAt(p + a))) {
        let e = p + a + 1;
        while (e < n && !isStop(s.charCodeAt(e))) e++;
        out.push({ index: p, text: s.slice(p, e) });
        p = e;
        continue;
      }
      const c = s.charCodeAt(p);
      if (p >= from && p < to && isName(c) && isWord(c) !== (p > 0 && isWord(s.charCodeAt(p - 1)))) {
        if (!run || p >= run.end) run = runAround(s, p);
        const e = bareNameEnd(s, run, p);
        if (e > 0) {
          out.push({ index: p, text: s.slice(p, e) });
          p = e;
          continue;
        }
      }
      p++;
    }
    return out;
  }

  // Strips every trailing ".", ",", ";", ":", "!" and "?" (a loop: an
  // expression anchored at the end retries from each mark of a long run).
  const isTrailingMark = (c) => c === 46 || c === 44 || c === 59 || c === 58 || c === 33 || c === 63;
  function withoutTrailingPunctuation(t) {
    let e = t.length;
    while (e > 0 && isTrailingMark(t.charCodeAt(e - 1))) e--;
    return e === t.length ? t : t.slice(0, e);
  }

  const TovaliLinkText = Object.freeze({ undoLookalikes, skeleton, findLinks, withoutTrailingPunctuation });

  Object.defineProperty(root, "TovaliLinkText", {
    value: TovaliLinkText, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliLinkText;
})(typeof globalThis !== "undefined" ? globalThis : this);

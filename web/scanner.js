// Message scorer, link checks and sender-identity checks.
//
// Everything here works on the pasted text alone: no address is opened,
// fetched or resolved, and nothing leaves the page. A check combines three
// sources of warnings: the text rules of the rule set, lexical checks of every
// link-like token, and the Authentication-Results / From / Reply-To headers
// of a pasted e-mail. Where a link warning explains the same trick as a text
// rule, the link warning replaces the rule so one trick is scored once.
//
// Input has no length limit, so everything here is linear in it. Name runs
// are bounded at DNS limits (63 characters a label, 127 labels, 64 before
// "@"), and the link search is a single pass rather than an expression an
// engine would retry from every position: a long pasted line without
// separators must not freeze the page, and every real host is still found.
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
    return undoLookalikes(t).replace(/[^a-z]+/g, "");
  }

  // ---- link checks --------------------------------------------------------

  const TOVALI_LINK = (function () {
    // The first three also feed the text rule for suspicious links.
    const SHORTENERS = [
      "bit.ly", "tinyurl.com", "t.co", "goo.gl", "ow.ly", "is.gd", "buff.ly",
      "rebrand.ly", "cutt.ly", "shorturl.at", "tiny.cc", "rb.gy", "t.ly",
      "s.id", "lnkd.in", "bl.ink", "v.gd", "qrco.de",
    ];
    const FREE_HOSTS = [
      "github.io", "netlify.app", "vercel.app", "pages.dev", "workers.dev",
      "web.app", "firebaseapp.com", "herokuapp.com", "glitch.me",
      "onrender.com", "replit.app", "blogspot.com", "wordpress.com",
      "weebly.com", "wixsite.com", "notion.site",
    ];
    // The product's own web hosts: the app writes the hosts of its
    // configured service addresses in place of the marker when it serves
    // this script, as a comma-separated list. Unserved, the list is empty.
    const OWN_HOSTS = "{{TOVALI_OWN_HOSTS}}".split(",").filter((h) => /^[a-z0-9.-]+$/.test(h));
    const SUFFIX2 = [
      "co.uk", "org.uk", "com.au", "net.au", "co.nz", "com.br", "co.jp",
      "co.kr", "com.mx", "gc.ca", "gov.uk", "gov.au",
    ];
    const RISKY_TLDS = new Set([
      "top", "xyz", "click", "loan", "work", "party", "buzz", "rest", "quest",
      "sbs", "cfd", "icu", "live", "online", "site", "website", "space", "host",
      "press", "fun", "lol", "best", "monster", "fit", "tk", "ml", "cf", "gq",
      "ga", "men", "review", "trade", "webcam", "win", "bid", "stream",
      "download", "racing", "date", "faith", "cricket", "ninja", "rocks", "sucks",
    ]);
    const FILE_TLDS = new Set(["zip", "mov"]);
    // Key order decides ties; the first domain of a key is its primary one.
    const BRANDS = [
      ["paypal", ["paypal.com"]],
      ["microsoft", ["microsoft.com", "live.com", "office.com", "microsoftonline.com", "outlook.com"]],
      ["apple", ["apple.com", "icloud.com"]],
      ["google", ["google.com", "google.ca", "googleapis.com"]],
      ["amazon", ["amazon.com", "amazon.ca", "amazon.co.uk"]],
      ["quickbooks", ["intuit.com"]],
      ["intuit", ["intuit.com"]],
      ["netflix", ["netflix.com"]],
      ["facebook", ["facebook.com", "fb.com"]],
      ["instagram", ["instagram.com"]],
      ["dhl", ["dhl.com"]],
      ["fedex", ["fedex.com"]],
      ["canadapost", ["canadapost-postescanada.ca"]],
      ["interac", ["interac.ca"]],
      ["docusign", ["docusign.com", "docusign.net"]],
      ["adobe", ["adobe.com"]],
      ["chase", ["chase.com"]],
      ["binance", ["binance.com"]],
      ["coinbase", ["coinbase.com"]],
      ["scotiabank", ["scotiabank.com"]],
      ["cibc", ["cibc.com"]],
      ["rbc", ["rbc.com", "rbcroyalbank.com"]],
      ["td", ["td.com"]],
      ["bmo", ["bmo.com"]],
      ["servicecanada", ["canada.ca"]],
      ["dropbox", ["dropbox.com"]],
      ["sharepoint", ["sharepoint.com"]],
      ["onedrive", ["onedrive.live.com", "live.com"]],
      ["okta", ["okta.com"]],
      ["shopify", ["shopify.com"]],
      ["stripe", ["stripe.com"]],
    ].map(([key, domains]) => ({ key, domains, skel: skeleton(key) }));
    const BRAND_BY_KEY = new Map(BRANDS.map((b) => [b.key, b]));
    const GOV_DOMAIN = BRAND_BY_KEY.get("servicecanada").domains[0];
    const TRUST = /(^|[-.])(secure|verify|login|billing|payment|payments|account|support|update|confirm|refund)([-.]|$)/i;
    const REDIRECT_PARAMS = new Set([
      "next", "returnurl", "return_url", "redirect", "redirect_uri", "url",
      "target", "continue", "dest", "destination", "goto", "r",
    ]);
    const SUPPRESS = {
      "lookalike": ["bec-lookalike-homoglyph", "homoglyph-expanded", "suspicious-link"],
      "brand-subdomain": ["url-structure-trick", "bec-lookalike-homoglyph", "homoglyph-expanded"],
      "brand-wrong-domain": ["bec-lookalike-homoglyph", "homoglyph-expanded", "suspicious-link"],
      "punycode-brand": ["bec-lookalike-homoglyph", "homoglyph-expanded"],
      "punycode": ["bec-lookalike-homoglyph"],
      "ip": ["url-structure-trick"],
      "userinfo": ["url-structure-trick"],
      "shortener": ["suspicious-link"],
      "login-path": ["login-payment-path"],
    };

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
    // white space, < > " ' ) ]
    const isStop = (c) => c === 60 || c === 62 || c === 34 || c === 39 || c === 41 || c === 93 || isSpace(c);

    function schemeLength(s, p) {
      const c = s.charCodeAt(p) | 32;
      if (c === 104) {
        if (s.substr(p, 8).toLowerCase() === "https://") return 8;
        if (s.substr(p, 7).toLowerCase() === "http://") return 7;
      } else if (c === 119 && s.substr(p, 4).toLowerCase() === "www.") {
        return 4;
      }
      return 0;
    }

    // The dot-separated segments of the run of [a-z0-9.-] around position p.
    function runAround(s, p) {
      let a = p;
      let dots = 0;
      while (a > 0 && isRun(s.charCodeAt(a - 1))) {
        a--;
        if (s.charCodeAt(a) === 46) dots++;
      }
      let b = p;
      for (; b < s.length; b++) {
        const c = s.charCodeAt(b);
        if (c === 46) dots++;
        else if (!isName(c)) break;
      }
      if (dots === 0) return { end: b, starts: null, ends: null, lead: null, good: null, lastFinal: null, count: 1, k: 0 };
      const count = dots + 1;
      const starts = new Int32Array(count), ends = new Int32Array(count), lead = new Int32Array(count);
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
      const good = new Int32Array(count + 1); // segments of 1 to 63 in a row from here
      for (let i = count - 1; i >= 0; i--) {
        const len = ends[i] - starts[i];
        good[i] = len >= 1 && len <= MAX_LABEL ? good[i + 1] + 1 : 0;
      }
      const lastFinal = new Int32Array(count); // nearest segment at or before i that can end a name
      for (let i = 0; i < count; i++) lastFinal[i] = lead[i] >= 2 ? i : (i > 0 ? lastFinal[i - 1] : -1);
      return { end: b, starts, ends, lead, good, lastFinal, count, k: 0 };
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

    function findLinks(s) {
      const out = [];
      const n = s.length;
      let run = null;
      let p = 0;
      while (p < n) {
        const a = schemeLength(s, p);
        if (a && p + a < n && !isStop(s.charCodeAt(p + a))) {
          let e = p + a + 1;
          while (e < n && !isStop(s.charCodeAt(e))) e++;
          out.push({ index: p, text: s.slice(p, e) });
          p = e;
          continue;
        }
        const c = s.charCodeAt(p);
        if (isName(c) && isWord(c) !== (p > 0 && isWord(s.charCodeAt(p - 1)))) {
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

    const BAD_SCHEME = /^(javascript|data|file|vbscript):/i;
    const EXPLICIT_SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
    const LOGIN_PATH = /\/(login|verify|secure|payment|pay|update|confirm|signin|auth)/i;
    const HTML_FILE = /\.(html?|shtml|svg)(\?|$)/i;
    const ONENOTE_FILE = /\.one(pkg)?(\?|$)/i;
    const NESTED = /(%3a%2f%2f|https?%3a|%2f%2f[a-z0-9-]{1,63}\.)/i;
    const GOV_WORD = /(^|[-.])(cra|irs|revenue|tax-refund|service-canada|canada-revenue)([-.]|$)/;
    const WRONG_DOMAIN_LEADS = ["secure", "verify", "login", "billing", "account", "support", "update"];

    function mk(code, points, flag, d) {
      return { code, points, w: points, flag, t: flag, d: d || "" };
    }

    function edit1(a, b) {
      if (a === b) return true;
      const la = a.length, lb = b.length;
      if (Math.abs(la - lb) > 1) return false;
      let i = 0;
      while (i < la && i < lb && a.charCodeAt(i) === b.charCodeAt(i)) i++;
      // Past the first difference, the rest must agree after skipping one
      // character of the longer text (or one of each when equally long).
      let x = la >= lb ? i + 1 : i;
      let y = lb >= la ? i + 1 : i;
      while (x < la && y < lb && a.charCodeAt(x) === b.charCodeAt(y)) {
        x++;
        y++;
      }
      return x >= la && y >= lb;
    }

    // Every entry of both lists has two labels, so only a host's last two
    // labels can be one: a lookup instead of a walk over the lists.
    const FREE_HOST_SET = new Set(FREE_HOSTS);
    const SUFFIX2_SET = new Set(SUFFIX2);

    function registrable(host) {
      const parts = host.split(".");
      const n = parts.length;
      const last2 = n >= 2 ? parts[n - 2] + "." + parts[n - 1] : null;
      const freeHost = last2 !== null && FREE_HOST_SET.has(last2);
      if (freeHost || (last2 !== null && SUFFIX2_SET.has(last2))) {
        const label = n >= 3 ? parts[n - 3] : "";
        return { domain: label + "." + last2, label, suffix: last2, sub: parts.slice(0, -3).join("."), freeHost };
      }
      return {
        domain: parts.slice(-2).join("."),
        label: n >= 2 ? parts[n - 2] : "",
        suffix: parts[n - 1],
        sub: parts.slice(0, -2).join("."),
        freeHost: false,
      };
    }

    function isOfficial(host, brand) {
      return brand.domains.some((d) => host === d || host.endsWith("." + d));
    }

    // The brands for which host is official: host itself and each of its
    // parent names looked up among the official domains.
    const BRANDS_BY_DOMAIN = new Map();
    for (const b of BRANDS) {
      for (const d of b.domains) {
        if (!BRANDS_BY_DOMAIN.has(d)) BRANDS_BY_DOMAIN.set(d, []);
        BRANDS_BY_DOMAIN.get(d).push(b);
      }
    }
    function officialBrands(host) {
      const out = new Set();
      for (let name = host; ;) {
        for (const b of BRANDS_BY_DOMAIN.get(name) || []) out.add(b);
        const dot = name.indexOf(".");
        if (dot === -1) return out;
        name = name.slice(dot + 1);
      }
    }

    function entropyFlag(label) {
      if (label.length < 12) return false;
      const vowels = (label.match(/[aeiou]/g) || []).length;
      return vowels / label.length < 0.15 && /\d/.test(label) && /[a-z]/.test(label);
    }

    function brandishPunycode(labelSkel) {
      for (const b of BRANDS) {
        const k = b.skel;
        if (k.length < 4) continue;
        if (labelSkel.includes(k)) return true;
        for (let i = 0; i < k.length; i++) {
          if (labelSkel.includes(k.slice(0, i) + k.slice(i + 1))) return true;
        }
      }
      return false;
    }

    function parse(text) {
      try {
        return new URL(text);
      } catch (e) {
        return null;
      }
    }

    function hostOf(url) {
      let h = url.hostname.toLowerCase();
      if (h.endsWith(".")) h = h.slice(0, -1);
      return h;
    }

    function sortByPoints(list) {
      // Array.prototype.sort is stable, so equal points keep their order.
      return list.slice().sort((a, b) => b.points - a.points);
    }

    // The brand analysis of one host. Candidates from the host (all 30
    // points) always sort ahead of a path candidate, so the host part is
    // worked out once per host and the path is read only when the host gave
    // none: `pathBrands` are the brands left for the path check, in order.
    function brandsOfHost(official, reg) {
      const labelSkel = skeleton(reg.label);
      const subSkel = skeleton(reg.sub);
      let first = null;
      const pathBrands = [];
      let partSkels = null; // the hyphen- and dot-separated parts, folded once
      for (const brand of BRANDS) {
        if (official.has(brand)) continue;
        const key = brand.skel;
        if (key.length < 4) {
          if (partSkels === null) partSkels = new Set((reg.label + "." + reg.sub).split(/[-.]/).map(skeleton));
          if (!first && (labelSkel === key || subSkel === key || partSkels.has(key))) first = wrongDomain(brand);
          continue;
        }
        let c = null;
        const startsKey = labelSkel.startsWith(key);
        if (subSkel.includes(key)) {
          c = mk("brand-subdomain", 30, "Brand name in a subdomain (" + brand.key + ")",
            "The real domain is " + reg.domain + " — “" + brand.key + "” is just decoration in front of it.");
        } else if (startsKey && (/\d/.test(reg.label) || /rn|vv/.test(reg.label.toLowerCase()))) {
          c = mk("lookalike", 30, "Lookalike spelling of “" + brand.key + "”",
            "Swapped characters imitate the real name — a classic impersonation trick.");
        } else if (startsKey || leadsWithTrustWord(labelSkel, key)) {
          c = wrongDomain(brand);
        } else if (edit1(labelSkel, key) || (subSkel !== "" && edit1(subSkel, key))) {
          c = mk("lookalike", 30, "Lookalike spelling of “" + brand.key + "”",
            "One character off the real name — a classic impersonation trick.");
        }
        if (c) {
          if (!first) first = c;
        } else {
          pathBrands.push(brand);
        }
      }
      return { first, pathBrands, labelSkel };
    }

    function wrongDomain(brand) {
      return mk("brand-wrong-domain", 30, "Brand name, wrong domain (" + brand.key + ")",
        "Uses the " + brand.key + " name but is not " + brand.domains[0] + ".");
    }

    function leadsWithTrustWord(labelSkel, key) {
      const at = labelSkel.indexOf(key);
      if (at <= 0) return false;
      const before = labelSkel.slice(0, at);
      return WRONG_DOMAIN_LEADS.some((w) => before.endsWith(w));
    }

    // Everything the checks read from the host alone, worked out once per
    // host of a check: a newsletter repeats a few hosts hundreds of times.
    function hostFacts(host) {
      const reg = registrable(host);
      const labels = host.split(".");
      const ending = labels[labels.length - 1];
      const isIp = /^\d+\.\d+\.\d+\.\d+$/.test(host) || /^\d{7,}$/.test(host) || /^0x[0-9a-f]+$/i.test(host);
      const isPuny = host.includes("xn--");
      const official = officialBrands(host);
      const brands = isIp ? null : brandsOfHost(official, reg);
      return {
        reg, labels, ending, isIp, isPuny, brands,
        official: official.size > 0,
        brandishPuny: isPuny && brandishPunycode(brands ? brands.labelSkel : skeleton(reg.label)),
        subCount: reg.sub ? reg.sub.split(".").length : 0,
        hyphens: (reg.label.match(/-/g) || []).length,
        digits: (host.match(/\d/g) || []).length,
        entropy: entropyFlag(reg.label),
        gov: GOV_WORD.test(host) && reg.domain !== GOV_DOMAIN && !host.endsWith(".gov"),
        trustHost: TRUST.test(host),
        trustParts: TRUST.test(reg.label) || TRUST.test(reg.sub),
      };
    }

    // Per-check caches: one address is examined once however often it
    // stands in the text, one host is analysed once however many addresses
    // share it. Both live only for one call.
    function newMemo() {
      return { urls: new Map(), hosts: new Map() };
    }

    function flagsForUrl(raw, depth) {
      return examine(raw, depth, newMemo());
    }

    function examine(raw, depth, memo) {
      const s = String(raw === undefined || raw === null ? "" : raw).trim();
      const key = (depth ? "1 " : "0 ") + s;
      let out = memo.urls.get(key);
      if (out === undefined) {
        out = examineOnce(s, depth, memo);
        memo.urls.set(key, out);
      }
      return out;
    }

    // The brand flag the host or, failing that, the path earns, if any.
    function brandCandidate(c) {
      const b = c.h.brands;
      if (!b) return null;
      if (b.first) return b.first;
      const pathSkel = skeleton(c.url.pathname);
      const brand = b.pathBrands.find((x) => pathSkel.includes(x.skel));
      return brand ? mk("brand-path", 12, "Brand name in the page path (" + brand.key + ")",
        "The domain is " + c.reg.domain + ", not " + brand.domains[0] + ".") : null;
    }

    // The onward addresses in the redirect parameters, decoded, that lead
    // to another host.
    function redirectTargets(c) {
      const out = [];
      for (const [key, value] of c.url.searchParams) {
        if (!REDIRECT_PARAMS.has(key.toLowerCase())) continue;
        let target = value;
        try {
          target = decodeURIComponent(value);
        } catch (e) {
          // keep the value as the parser decoded it
        }
        const qualifies = /^(https?:\/\/|\/\/)/i.test(target) || /^[a-z0-9-]+\.[a-z]{2,}(\/|$)/i.test(target);
        if (!qualifies) continue;
        const tUrl = /^https?:\/\//i.test(target)
          ? parse(target)
          : parse("https://" + target.replace(/^\/\//, ""));
        const tHost = tUrl ? tUrl.hostname : "";
        if (tHost !== "" && tHost !== c.host) out.push({ target, host: tHost });
      }
      return out;
    }

    const FREE_HOST_TITLE = (c) => "Page on a free-hosting subdomain (" + c.reg.suffix + ")";
    const FREE_HOST_DETAIL = "Anyone can publish there free in minutes — the platform name says nothing about who made this page.";
    const brandLike = (c) => c.has("brand-subdomain") || c.has("brand-wrong-domain") || c.has("lookalike");

    // The link checks, run in order on one address. A code is flagged once:
    // where two rows share a code, the first that applies wins. A row with
    // `flags` adds the flags it returns instead of one of its own. Titles and
    // details are text or functions of the check's context.
    const LINK_CHECKS = [
      { code: "http", points: 12, when: (c) => c.explicit && c.url.protocol === "http:",
        title: "Link is not secure (http)", detail: "Real vendor and bank login/payment pages use https." },
      { code: "ip", points: 28, when: (c) => c.h.isIp,
        title: "Link points to a raw IP address",
        detail: "Legitimate companies use their named website, not a bare number address." },
      { code: "userinfo", points: 26, when: (c) => c.url.username || c.url.password || /%40/i.test(c.authority),
        title: "“@” trick hides the real destination",
        detail: "Everything before the @ is treated as a username — the real site is after it." },
      { code: "port", points: 12, when: (c) => c.url.port !== "" && c.url.port !== "80" && c.url.port !== "443",
        title: (c) => "Unusual port in the address (:" + c.url.port + ")",
        detail: "Real bank and vendor pages don’t send you to odd ports." },
      { code: "shortener", points: 18, when: (c) => SHORTENERS.includes(c.host) || SHORTENERS.includes(c.reg.domain),
        title: "Shortened link — real destination hidden", detail: "You can’t see where this goes until you’ve clicked." },
      { code: "file-tld", points: 18, when: (c) => FILE_TLDS.has(c.h.ending),
        title: (c) => "Link ending (." + c.h.ending + ") imitates a file name",
        detail: (c) => "“invoice." + c.h.ending + "” looks like a file but is a website anyone can register." },
      { code: "risky-tld", points: 12, when: (c) => RISKY_TLDS.has(c.h.ending),
        title: (c) => "High-abuse domain ending (." + c.h.ending + ")",
        detail: "Cheap, disposable endings are rarely used by established businesses for billing or login." },
      { code: "punycode-brand", points: 40, when: (c) => c.h.isPuny && (c.h.brandishPuny || !!(c.h.brands && c.h.brands.first)),
        title: "Disguised characters in the domain (xn--) imitating a brand",
        detail: "Lookalike letters from another alphabet may be impersonating a familiar name. Type the real site yourself." },
      { code: "punycode", points: 20, when: (c) => c.h.isPuny && !c.has("punycode-brand"),
        title: "Disguised characters in the domain (xn--)",
        detail: "Lookalike letters from another alphabet may be impersonating a familiar name." },
      { when: (c) => !c.h.isPuny, flags: (c) => { const f = brandCandidate(c); return f ? [f] : []; } },
      { code: "gov", points: 28, when: (c) => c.h.gov,
        title: "Government name in a non-government domain",
        detail: "Tax/refund pages live on " + GOV_DOMAIN + " or .gov — type the official address yourself." },
      { code: "free-host-brand", points: 28, when: (c) => c.reg.freeHost && (c.h.trustHost || brandLike(c)),
        title: FREE_HOST_TITLE, detail: FREE_HOST_DETAIL },
      { code: "free-host", points: 14, when: (c) => c.reg.freeHost && !c.has("free-host-brand"),
        title: FREE_HOST_TITLE, detail: FREE_HOST_DETAIL },
      { code: "trust-words", points: 14, when: (c) => !c.h.official && !c.has("brand-wrong-domain") && c.h.trustParts,
        title: "Trust words tacked onto the domain name",
        detail: "Domains like “company-secure-verify” impersonate the real vendor." },
      { code: "login-path", points: 8, when: (c) => LOGIN_PATH.test(c.url.pathname),
        title: "Link leads straight to a login/payment page",
        detail: "A link dropping you on a sign-in or payment page deserves a second look." },
      { code: "html-download", points: 16, when: (c) => HTML_FILE.test(c.pathQuery),
        title: "Link delivers a web-page file (.html/.svg)",
        detail: "Downloaded HTML/SVG files open fake login pages that work offline. Real invoices don’t arrive as web pages." },
      { code: "onenote", points: 20, when: (c) => ONENOTE_FILE.test(c.pathQuery),
        title: "Link delivers a OneNote file (.one)",
        detail: "OneNote files can hide embedded programs behind a “double-click to view” image." },
      { code: "deep-sub", points: 14,
        when: (c) => !c.h.isIp && !c.has("brand-subdomain") && (c.h.labels.length >= 5 || c.h.subCount >= 3),
        title: "Deep subdomains bury the real domain",
        detail: (c) => "Extra layers before " + c.reg.domain + " make a fake page look official at a glance." },
      { code: "deep-sub", points: 10,
        when: (c) => !c.h.isIp && !c.has("brand-subdomain") && (c.h.labels.length >= 4 || c.h.subCount >= 2),
        title: "Extra subdomains in the link",
        detail: (c) => "The real domain is " + c.reg.domain + " — read addresses right-to-left." },
      { code: "hyphens", points: 12, when: (c) => !c.h.isPuny && !c.h.isIp && c.h.hyphens >= 3,
        title: "Many hyphens in the domain", detail: "Real company domains are usually short and clean." },
      { code: "hyphens", points: 8, when: (c) => !c.h.isPuny && !c.h.isIp && c.h.hyphens === 2,
        title: "Hyphen-stuffed domain", detail: "Hyphen-stuffed names are cheap to register for scams." },
      { code: "digits", points: 10, when: (c) => !c.h.isIp && c.h.digits >= 5,
        title: "Lots of numbers in the domain",
        detail: "Established businesses rarely use number-stuffed domains for billing or login." },
      { code: "entropy", points: 8, when: (c) => !c.h.isPuny && !c.h.isIp && c.h.entropy,
        title: "Random-looking domain name", detail: "Machine-generated names are common in throwaway scam infrastructure." },
      { code: "length", points: 10, when: (c) => c.s.length > 140,
        title: "Very long, tangled address",
        detail: "Scam links are padded to hide the real domain. Read the part before the first slash." },
      { code: "length", points: 6, when: (c) => c.s.length > 75,
        title: "Long address", detail: "Extra length can hide the real domain — check the part before the first slash." },
      { code: "open-redirect", points: 22, when: (c) => !c.depth && c.redirects().length > 0,
        title: (c) => "Link redirects onward to " + c.redirects()[0].host,
        detail: "The visible domain lends its trust, then hands you to a different site." },
      { when: (c) => !c.depth, flags: (c) => c.redirects().flatMap((r) => examine(r.target, 1, c.memo)) },
      { code: "nested-encoded", points: 14,
        when: (c) => !c.depth && !c.has("open-redirect") && NESTED.test(c.url.search + c.url.hash),
        title: "Encoded/nested URL hidden in the link",
        detail: "Another address is encoded inside this one — the visible domain may not be the final destination." },
      { code: "esc-lookalike-login", points: 14, when: (c) => c.has("login-path") && brandLike(c),
        title: "Lookalike domain leading straight to a login page",
        detail: "A misspelled brand domain that drops you on a sign-in page is credential phishing until proven otherwise." },
      { code: "esc-punycode-brand-login", points: 14, when: (c) => c.has("login-path") && c.has("punycode-brand"),
        title: "Disguised brand domain leading straight to a login page",
        detail: "Disguised characters plus a sign-in page is credential phishing until proven otherwise." },
      { code: "esc-ip-login", points: 10, when: (c) => c.has("login-path") && c.has("ip"),
        title: "Raw IP address leading straight to a login page",
        detail: "No real company asks you to sign in on a bare number address." },
    ];

    const textOf = (v, c) => (typeof v === "function" ? v(c) : v);

    function examineOnce(s, depth, memo) {
      if (BAD_SCHEME.test(s)) {
        return [mk("scheme", 40, "Link uses a dangerous scheme",
          "Links starting javascript:, data:, or file: can run code or disguise a download.")];
      }
      const explicit = EXPLICIT_SCHEME.test(s);
      const url = parse(explicit ? s : "https://" + s);
      if (!url || url.hostname === "" || !url.hostname.includes(".")) {
        return [mk("malformed", 30, "Link doesn’t look like a real web address",
          "No proper domain could be read in it — itself a reason not to open it.")];
      }
      const host = hostOf(url);
      if (OWN_HOSTS.includes(host)) return [];

      let h = memo.hosts.get(host);
      if (h === undefined) {
        h = hostFacts(host);
        memo.hosts.set(host, h);
      }
      const rest = explicit ? s.slice(s.indexOf("://") + 3) : s;
      const cut = rest.search(/[/?#]/);
      const flags = [];
      const codes = new Set();
      let redirects = null;
      const c = {
        s, depth, memo, explicit, url, host, h, reg: h.reg,
        authority: cut < 0 ? rest : rest.slice(0, cut),
        pathQuery: url.pathname + url.search,
        has: (code) => codes.has(code),
        redirects: () => redirects || (redirects = redirectTargets(c)),
      };
      const add = (f) => {
        if (codes.has(f.code)) return;
        codes.add(f.code);
        flags.push(f);
      };
      for (const row of LINK_CHECKS) {
        if (row.flags) {
          if (row.when(c)) for (const f of row.flags(c)) add(f);
        } else if (!codes.has(row.code) && row.when(c)) {
          add(mk(row.code, row.points, textOf(row.title, c), textOf(row.detail, c)));
        }
      }
      return sortByPoints(flags);
    }

    // Strips every trailing ".", ",", ";", ":", "!" and "?" (a loop: an
    // expression anchored at the end retries from each mark of a long run).
    function withoutTrailingPunctuation(t) {
      let e = t.length;
      while (e > 0 && ".,;:!?".includes(t[e - 1])) e--;
      return e === t.length ? t : t.slice(0, e);
    }

    function linkFlags(text) {
      const s = String(text === undefined || text === null ? "" : text);
      const memo = newMemo();
      const kept = new Map(); // code -> flag; Map keeps first-seen order
      for (const m of findLinks(s)) {
        if (m.index > 0 && s[m.index - 1] === "@") continue;
        const token = withoutTrailingPunctuation(m.text);
        for (const f of examine(token, 0, memo)) {
          const prev = kept.get(f.code);
          if (!prev) kept.set(f.code, f);
          else if (f.points > prev.points) kept.set(f.code, f); // Map.set keeps the key's place
        }
      }
      return sortByPoints([...kept.values()]);
    }

    function linkScore(text) {
      return Math.min(100, linkFlags(text).reduce((sum, f) => sum + f.points, 0));
    }

    function suppressedRuleIds(flags) {
      const out = new Set();
      for (const f of Array.isArray(flags) ? flags : []) {
        for (const id of SUPPRESS[f && f.code] || []) out.add(id);
      }
      return out;
    }

    return { flagsForUrl, linkFlags, linkScore, suppressedRuleIds, BRANDS: BRAND_BY_KEY };
  })();

  // ---- sender-identity checks ---------------------------------------------

  const SENDER_BRANDS = [
    "microsoft", "google", "apple", "paypal", "amazon", "quickbooks", "intuit",
    "stripe", "shopify", "rbc", "scotiabank", "bmo", "cibc",
  ].map((key) => ({ key, domain: TOVALI_LINK.BRANDS.get(key).domains[0] }));
  const FREE_MAIL = new Set([
    "gmail.com", "yahoo.com", "outlook.com", "hotmail.com", "aol.com",
    "icloud.com", "protonmail.com", "gmx.com", "mail.com",
  ]);
  const AUTH_RESULTS = /authentication-results:[^\n]*(?:\n[ \t][^\n]*)*/i;
  // An address is up to 64 of [\w.+-] before "@" and DNS-bounded labels
  // after it: the first match of
  //   [\w.+-]{1,64}@([\w-]{1,63}(?:\.[\w-]{1,63}){1,126})
  // found from each "@" instead of from every position, so a long line of
  // name characters costs one pass.
  const ADDRESS_DOMAIN = /[\w-]{1,63}(?:\.[\w-]{1,63}){1,126}/y;
  const isLocalChar = (c) => (c >= 48 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) ||
    c === 95 || c === 46 || c === 43 || c === 45;
  const PAYMENT_WORD = /\b(invoice|payment|bank|wire|supplier|vendor|payroll)\b/i;

  function headerValue(lines, name) {
    for (const line of lines) {
      if (line.slice(0, name.length).toLowerCase() === name) {
        return line.slice(name.length).replace(/^\s+/, "");
      }
    }
    return null;
  }

  function firstAddress(value) {
    if (value === null) return null;
    let runStart = 0; // start of the run of local-part characters before `at`
    for (let at = value.indexOf("@"); at !== -1; at = value.indexOf("@", at + 1)) {
      for (let i = at - 1; i >= runStart; i--) {
        if (!isLocalChar(value.charCodeAt(i))) {
          runStart = i + 1;
          break;
        }
      }
      const start = Math.max(runStart, at - 64);
      runStart = at + 1;
      if (start === at) continue;
      ADDRESS_DOMAIN.lastIndex = at + 1;
      const m = ADDRESS_DOMAIN.exec(value);
      if (m) return { address: value.slice(start, at + 1 + m[0].length).toLowerCase(), domain: m[0].toLowerCase() };
    }
    return null;
  }

  // The value without its first "<…>" (what /<[^>]*>/ removes, found with
  // two searches: the expression retries from every "<" of a long line).
  function withoutFirstAngleAddress(value) {
    const open = value.indexOf("<");
    const close = open < 0 ? -1 : value.indexOf(">", open);
    return close < 0 ? value : value.slice(0, open) + value.slice(close + 1);
  }

  function senderIdentityHits(rawText) {
    const text = String(rawText === undefined || rawText === null ? "" : rawText);
    const hits = [];
    const hit = (id, points, flag, detail) => hits.push({ id, points, flag, detail });

    const auth = AUTH_RESULTS.exec(text);
    if (auth) {
      const a = auth[0].toLowerCase();
      if (/spf\s*=\s*(fail|softfail)/.test(a)) {
        hit("sender-spf-fail", 22, "SPF failed — sender server not authorized",
          "Authentication-Results shows SPF fail/softfail: the sending server is not on the domain's authorized list. Treat the sender as spoofed until a callback proves otherwise.");
      }
      if (/dkim\s*=\s*(fail|none)/.test(a)) {
        hit("sender-dkim-fail", 18, "DKIM failed or missing — message not signed by the domain",
          "Authentication-Results shows DKIM fail/none: the message carries no valid signature from the claimed domain.");
      }
      if (/dmarc\s*=\s*(fail|none)/.test(a)) {
        hit("sender-dmarc-fail", 20, "DMARC failed — domain owner did not authorize this",
          "Authentication-Results shows DMARC fail/none: the message does not align with the domain owner's published policy.");
      }
      if (/spf\s*=\s*pass/.test(a) && /dkim\s*=\s*pass/.test(a) && /dmarc\s*=\s*pass/.test(a)) {
        hit("sender-auth-pass", 0, "SPF, DKIM and DMARC all pass",
          "The headers say this message was authorized by its domain. That proves the domain sent it — not that the request itself is honest. Still verify bank changes by callback.");
      }
    }

    const lines = text.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
    const fromValue = headerValue(lines, "from:");
    const from = firstAddress(fromValue);
    const replyTo = firstAddress(headerValue(lines, "reply-to:"));

    if (from && replyTo && from.domain !== replyTo.domain) {
      hit("sender-replyto-mismatch", 20, "Reply-To domain differs from sender",
        "From is " + from.address + " but replies go to " + replyTo.address + ". Replies reaching a different domain is a classic business-email-compromise tell — start a fresh email to the address in your records.");
    }

    if (from) {
      const root2 = from.domain.split(".").slice(-2).join(".");
      const label = root2.split(".")[0].replace(/[^a-z0-9]/g, "");
      const undone = undoLookalikes(label);
      const display = withoutFirstAngleAddress(fromValue).toLowerCase();

      if (from.domain.includes("xn--")) {
        hit("sender-punycode", 22, "Punycode sender domain",
          "xn-- domains can imitate real names with lookalike characters. Compare the address letter by letter with your records.");
      }
      if (FREE_MAIL.has(root2) && PAYMENT_WORD.test(text)) {
        hit("sender-free-mail", 16, "Business payment request from a free email account",
          "Invoices and bank changes rarely come from " + root2 + ". Compare with the address on past invoices before paying.");
      }
      for (const b of SENDER_BRANDS) {
        if (root2 === b.domain || from.domain.endsWith("." + b.domain)) continue;
        if (label.includes(b.key) || undone.includes(b.key)) {
          hit("sender-lookalike", 24, "Sender domain looks like " + b.key + " — but isn't",
            "The address is " + from.address + ", not " + b.domain + ". Lookalike domains are how impersonation passes a quick glance.");
          break;
        }
        if (display.includes(b.key)) {
          hit("sender-display-mismatch", 24, "Display name claims " + b.key + ", address doesn't match",
            "The name says " + b.key + " but the address is " + from.address + ", not " + b.domain + ". Trust the address, not the name.");
          break;
        }
      }
    }
    return hits;
  }

  // ---- scorer ---------------------------------------------------------------

  const WHITESPACE_RUN = /[ \t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;

  const LEVELS = [
    [75, "very-high", "Very high risk — pause before you pay"],
    [50, "high", "High risk — verify before acting"],
    [25, "caution", "Caution — some scam patterns found"],
    [0, "low", "No strong scam pattern found"],
  ];

  const LOW_ACTION = "No strong scam pattern found. That is not a guarantee it is safe — if money, passwords, or codes are involved, still verify through a channel you already trust.";
  const DEFAULT_ACTION = "Pause before you pay, click, or reply. Verify with the sender through a channel you already trust — a known phone number or the official website typed by you.";
  // Advice by what a warning is about, most pressing first: a check takes
  // the first whose words appear in one of its warnings' titles.
  const ACTIONS = [
    [["bank details", "remit-to", "payroll", "first-time payee"],
      "Pause the payment. Call the vendor or employee on a number you already had (not one in this message) and confirm the bank details out loud before paying."],
    [["password", "verification-code", "mfa", "device-code", "help-desk"],
      "Do not share the code or approve the sign-in. Contact the real company through its official app or a number you already have."],
    [["tech-support", "remote-access", "clickfix", "powershell", "enable macros", "double file", "risky program"],
      "Do not install, open, or run anything from this message. Close it, and if you are worried about your computer, contact support through the official website yourself."],
    [["gift cards", "safe account", "government", "family emergency", "kidnapping"],
      "Stop and verify independently: hang up / do not reply, then call the person or agency on a number you already trust. Real agencies never ask for gift cards or crypto."],
    [["deal check", "guaranteed", "prize", "investment", "upfront"],
      "Do not pay or sign today. Ask for proof in writing, check the company independently, and have a lawyer review any contract before money moves."],
  ];
  const NO_ADVICE = ACTIONS.length;

  function adviceFor(title) {
    const t = String(title).toLowerCase();
    const i = ACTIONS.findIndex(([words]) => words.some((w) => t.includes(w)));
    return i < 0 ? NO_ADVICE : i;
  }

  // The advice of each rule, worked out once for the rule set as loaded:
  // only link and sender titles, which name hosts, are read per check.
  let adviceRules = null;
  let adviceByRule = new Map();
  function ruleAdvice(rules) {
    if (rules !== adviceRules) {
      adviceRules = rules;
      adviceByRule = new Map(rules.map((r) => [r.id, adviceFor(r.flag)]));
    }
    return adviceByRule;
  }
  if (Array.isArray(root.TOVALI_RULES)) ruleAdvice(root.TOVALI_RULES);

  function safestNextStep(score, hits, byRule) {
    if (score < 25) return LOW_ACTION;
    let best = NO_ADVICE;
    for (const h of hits) {
      const a = h.id !== undefined && byRule.has(h.id) ? byRule.get(h.id) : adviceFor(h.flag);
      if (a < best) best = a;
    }
    return best < NO_ADVICE ? ACTIONS[best][1] : DEFAULT_ACTION;
  }

  function scoreText(input) {
    const text = input === undefined || input === null ? "" : String(input);
    const rules = Array.isArray(root.TOVALI_RULES) ? root.TOVALI_RULES : [];
    const folded = text.replace(WHITESPACE_RUN, " ");

    const ruleHits = [];
    for (const r of rules) {
      let matched = false;
      try {
        matched = r.test(folded) === true;
      } catch (e) {
        matched = false; // a broken rule must not break the check
      }
      if (matched) ruleHits.push({ id: r.id, points: r.points, flag: r.flag });
    }

    const links = TOVALI_LINK.linkFlags(text);
    const suppressed = TOVALI_LINK.suppressedRuleIds(links);
    const kept = ruleHits.filter((h) => !suppressed.has(h.id));
    const hits = kept.slice();
    for (const f of links) {
      if (hits.some((h) => h.flag === f.flag)) continue;
      hits.push({ points: f.points, flag: f.flag, code: f.code });
    }
    for (const s of senderIdentityHits(text)) {
      if (!(s.points > 0)) continue;
      if (hits.some((h) => h.id === s.id || h.flag === s.flag)) continue;
      hits.push({ id: s.id, points: s.points, flag: s.flag });
    }

    let sum = hits.reduce((acc, h) => acc + h.points, 0);
    let notes = [];
    if (typeof root.TOVALI_COMBO_BONUS === "function") {
      const combo = root.TOVALI_COMBO_BONUS(kept.map((h) => h.id));
      sum += combo.bonus;
      notes = combo.notes.slice();
    }
    const score = Math.min(100, sum);
    const sorted = hits.slice().sort((a, b) => b.points - a.points);
    const [, level, verdict] = LEVELS.find(([min]) => score >= min);
    const flags = sorted.map((h) => h.flag);
    const version = root.TOVALI_RULES_VERSION;
    return {
      score,
      verdict,
      level,
      flags,
      notes,
      safestNextStep: safestNextStep(score, sorted, ruleAdvice(rules)),
      rulesVersion: typeof version === "string" && version !== "" ? version : "unknown",
    };
  }

  // ---- checks off the main thread --------------------------------------------

  // scoreTextAsync(text): a Promise of exactly what scoreText(text) returns,
  // worked out in a dedicated worker ("scanner-worker.js", which loads the
  // rule set and this script), so the page keeps answering input during a
  // long check. The worker starts on first use and serves every later check;
  // checks are answered in the order they were asked. Where no worker can
  // run (no Worker in this scope, refused by the page's policy, a crash),
  // the check runs here instead and gives the same result. Used by the
  // Check view.
  const WORKER_SCRIPT = "scanner-worker.js";
  let worker = null;
  let workerBroken = false;
  let nextCheck = 1;
  const pending = new Map(); // id -> { text, resolve, reject }

  function scoreHere(text) {
    return new Promise((resolve) => resolve(scoreText(text)));
  }

  function abandonWorker() {
    workerBroken = true;
    if (worker) worker.terminate();
    worker = null;
    const waiting = [...pending.values()];
    pending.clear();
    for (const p of waiting) scoreHere(p.text).then(p.resolve, p.reject);
  }

  function startWorker() {
    if (worker || workerBroken) return worker;
    if (typeof root.Worker !== "function" || typeof root.document !== "object") {
      workerBroken = true;
      return null;
    }
    try {
      worker = new root.Worker(WORKER_SCRIPT);
    } catch (e) {
      workerBroken = true;
      return null;
    }
    worker.onmessage = (e) => {
      const msg = e.data || {};
      const p = pending.get(msg.id);
      if (!p) return;
      pending.delete(msg.id);
      if (msg.error !== undefined) p.reject(new Error(msg.error));
      else p.resolve(msg.result);
    };
    // A worker that fails to load or dies leaves its checks to this thread.
    worker.onerror = (e) => {
      if (e && typeof e.preventDefault === "function") e.preventDefault();
      abandonWorker();
    };
    worker.onmessageerror = abandonWorker;
    return worker;
  }

  function scoreTextAsync(input) {
    const text = input === undefined || input === null ? "" : String(input);
    const w = startWorker();
    if (!w) return scoreHere(text);
    return new Promise((resolve, reject) => {
      const id = nextCheck++;
      pending.set(id, { text, resolve, reject });
      w.postMessage({ id, text });
    });
  }

  const TovaliScanner = Object.freeze({
    scoreText,
    scoreTextAsync,
    linkFlags: TOVALI_LINK.linkFlags,
    senderIdentityHits,
    flagsForUrl: TOVALI_LINK.flagsForUrl,
    linkScore: TOVALI_LINK.linkScore,
  });

  Object.defineProperty(root, "TovaliScanner", {
    value: TovaliScanner, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliScanner;
})(typeof globalThis !== "undefined" ? globalThis : this);

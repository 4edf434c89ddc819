// Lexical checks of one link and of every link in a text.
//
// Everything here works on the address text alone: no address is opened,
// fetched or resolved. Where a link warning explains the same trick as a
// text rule, `suppressedRuleIds` names the rules it replaces, so one trick
// is scored once. Needs link-text.js loaded first.
(function (root) {
  "use strict";

  const LINK_TEXT = root.TovaliLinkText || (typeof require === "function" ? require("./link-text.js") : null);
  if (!LINK_TEXT) throw new Error("link-checks.js needs link-text.js loaded first");
  const { skeleton, findLinks, withoutTrailingPunctuation } = LINK_TEXT;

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
  // The pairs of neighbouring characters that stand in a folded name (small
  // letters and the dot that joins two): a brand's key stands in it only
  // where its first two letters stand together, and most hosts hold few of
  // the keys' first pairs, so a search (which costs the web view more than
  // the rest of the brand check) is made only for those. Marked with the
  // number of the name they were read from.
  const PAIRS_SEEN = new Int32Array(27 * 27);
  let pairsStamp = 0;
  const letterCode = (c) => (c >= 97 && c <= 122 ? c - 96 : 0);
  const pairOf = (s, i) => letterCode(s.charCodeAt(i)) * 27 + letterCode(s.charCodeAt(i + 1));
  function markPairs(s) {
    pairsStamp = (pairsStamp + 1) | 0; // a stamp met again only lets a search through
    for (let i = 0; i + 1 < s.length; i++) PAIRS_SEEN[pairOf(s, i)] = pairsStamp;
  }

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
  ].map(([key, domains]) => ({ key, domains, skel: skeleton(key), pair: pairOf(skeleton(key), 0) }));
  const BRAND_BY_KEY = new Map(BRANDS.map((b) => [b.key, b]));
  const GOV_DOMAIN = BRAND_BY_KEY.get("servicecanada").domains[0];
  const TRUST = /(^|[-.])(secure|verify|login|billing|payment|payments|account|support|update|confirm|refund)([-.]|$)/i;
  const REDIRECT_PARAMS = new Set([
    "next", "returnurl", "return_url", "redirect", "redirect_uri", "url",
    "target", "continue", "dest", "destination", "goto", "r",
  ]);
  const REDIRECT_NAME = new RegExp("[?&](?:" + [...REDIRECT_PARAMS].join("|") + ")(?:[=&]|$)", "i");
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
  const SHORTENER_SET = new Set(SHORTENERS);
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

  function hostOf(hostname) {
    let h = hostname.toLowerCase();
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
    // A key is made of letters, so it stands in this only where it stands in
    // the label or the subdomain; the folded parts joined make the folded
    // whole, so a part that is the key stands in it too.
    const both = labelSkel + "." + subSkel;
    markPairs(both);
    for (const brand of BRANDS) {
      if (official.has(brand)) continue;
      const key = brand.skel;
      const within = PAIRS_SEEN[brand.pair] === pairsStamp && both.includes(key);
      if (key.length < 4) {
        if (first || !within) continue;
        if (partSkels === null) partSkels = new Set((reg.label + "." + reg.sub).split(/[-.]/).map(skeleton));
        if (labelSkel === key || subSkel === key || partSkels.has(key)) first = wrongDomain(brand);
        continue;
      }
      // Neither part holds the key nor is within one letter of its length:
      // no candidate from the host, the path is left.
      if (!within && Math.abs(labelSkel.length - key.length) > 1 && (subSkel === "" || Math.abs(subSkel.length - key.length) > 1)) {
        pathBrands.push(brand);
        continue;
      }
      // each of these finds the key in one of the parts
      let c = null;
      const startsKey = within && labelSkel.startsWith(key);
      if (within && subSkel.includes(key)) {
        c = mk("brand-subdomain", 30, "Brand name in a subdomain (" + brand.key + ")",
          "The real domain is " + reg.domain + " — “" + brand.key + "” is just decoration in front of it.");
      } else if (startsKey && (/\d/.test(reg.label) || /rn|vv/.test(reg.label.toLowerCase()))) {
        c = mk("lookalike", 30, "Lookalike spelling of “" + brand.key + "”",
          "Swapped characters imitate the real name — a classic impersonation trick.");
      } else if (startsKey || (within && leadsWithTrustWord(labelSkel, key))) {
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
    const isIp = /^(?:\d+\.\d+\.\d+\.\d+|\d{7,}|0x[0-9a-f]+)$/i.test(host);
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
    // one map of addresses for each depth, so an address is its own key
    return { urls: [new Map(), new Map()], hosts: new Map() };
  }

  function flagsForUrl(raw, depth) {
    return examine(raw, depth, newMemo());
  }

  function examine(raw, depth, memo) {
    const s = String(raw === undefined || raw === null ? "" : raw).trim();
    const urls = memo.urls[depth ? 1 : 0];
    let out = urls.get(s);
    if (out === undefined) {
      out = examineOnce(s, depth, memo);
      urls.set(s, out);
    }
    return out;
  }

  // The brand flag the host or, failing that, the path earns, if any.
  function brandCandidate(c) {
    const b = c.h.brands;
    if (!b) return null;
    if (b.first) return b.first;
    const pathSkel = skeleton(c.pathname);
    // most paths hold no brand's key at all: the pairs they hold say so
    // for most keys without a search
    markPairs(pathSkel);
    const brand = b.pathBrands.find((x) => PAIRS_SEEN[x.pair] === pairsStamp && pathSkel.indexOf(x.skel) !== -1);
    return brand ? mk("brand-path", 12, "Brand name in the page path (" + brand.key + ")",
      "The domain is " + c.reg.domain + ", not " + brand.domains[0] + ".") : null;
  }

  // The onward addresses in the redirect parameters, decoded, that lead
  // to another host.
  function redirectTargets(c) {
    const out = [];
    // No parameter to read, or none of those names in the query as it
    // stands (the parser leaves only percent escapes to decode in a name)
    if (c.search === "" || (!c.search.includes("%") && !REDIRECT_NAME.test(c.search))) return out;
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
    { code: "userinfo", points: 26, when: (c) => c.userinfo || c.authority.indexOf("%40") !== -1,
      title: "“@” trick hides the real destination",
      detail: "Everything before the @ is treated as a username — the real site is after it." },
    { code: "port", points: 12, when: (c) => c.port !== "" && c.port !== "80" && c.port !== "443",
      title: (c) => "Unusual port in the address (:" + c.port + ")",
      detail: "Real bank and vendor pages don’t send you to odd ports." },
    { code: "shortener", points: 18, when: (c) => SHORTENER_SET.has(c.host) || SHORTENER_SET.has(c.reg.domain),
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
    { code: "login-path", points: 8, when: (c) => LOGIN_PATH.test(c.pathname),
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
      when: (c) => !c.depth && !c.has("open-redirect") && NESTED.test(c.search + c.hash()),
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
    // each read of the parser's result makes a new string in the web view
    const hostname = url ? url.hostname : "";
    if (hostname === "" || !hostname.includes(".")) {
      return [mk("malformed", 30, "Link doesn’t look like a real web address",
        "No proper domain could be read in it — itself a reason not to open it.")];
    }
    const host = hostOf(hostname);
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
    // The parts of the address the checks read, read once each (in the web
    // view each read of the parser's result makes a new string). The
    // parser gives a user name or password only after an "@", a port only
    // after a ":" past the scheme's, and a fragment only after a "#".
    const pathname = url.pathname;
    const search = url.search;
    const c = {
      s, depth, memo, explicit, url, host, h, reg: h.reg, pathname, search,
      userinfo: s.indexOf("@") !== -1 && (url.username !== "" || url.password !== ""),
      port: rest.indexOf(":") !== -1 ? url.port : "",
      hash: () => (s.indexOf("#") !== -1 ? url.hash : ""),
      authority: cut < 0 ? rest : rest.slice(0, cut),
      pathQuery: pathname + search,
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

  function linkFlags(text) {
    const s = String(text === undefined || text === null ? "" : text);
    const memo = newMemo();
    const kept = new Map(); // code -> flag; Map keeps first-seen order
    // The flags of an address met again are kept already: a flag kept for
    // a code is replaced only by one of more points.
    const merged = new Set();
    for (const m of findLinks(s)) {
      if (m.index > 0 && s.charCodeAt(m.index - 1) === 64) continue; // "@"
      const token = withoutTrailingPunctuation(m.text);
      const flags = examine(token, 0, memo);
      if (merged.has(flags)) continue;
      merged.add(flags);
      for (const f of flags) {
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

  const TovaliLinkChecks = Object.freeze({
    flagsForUrl, linkFlags, linkScore, suppressedRuleIds, BRANDS: BRAND_BY_KEY,
  });

  Object.defineProperty(root, "TovaliLinkChecks", {
    value: TovaliLinkChecks, writable: false, enumerable: true, configurable: false,
  });
  if (typeof module === "object" && module && module.exports) module.exports = TovaliLinkChecks;
})(typeof globalThis !== "undefined" ? globalThis : this);

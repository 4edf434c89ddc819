import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, plain, generator } from "./load.mjs";
import { URL_CASES, TITLE_CASES } from "./url_cases.mjs";

const PAGE = loadPage();
const S = PAGE.TovaliScanner;
const codes = (flags) => plain(flags).map((f) => f.code + ":" + f.points);

test("flagsForUrl over the address table", () => {
  for (const [url, expected] of URL_CASES) {
    assert.deepEqual(codes(S.flagsForUrl(url)), expected, url);
  }
  for (const [url, code, title] of TITLE_CASES) {
    const f = plain(S.flagsForUrl(url)).find((x) => x.code === code);
    assert.equal(f && f.flag, title, url);
  }
});

test("a link flag carries its fields twice over", () => {
  const [f] = plain(S.flagsForUrl("https://cheap-deals.xyz"));
  assert.deepEqual(f, {
    code: "risky-tld", points: 12, w: 12,
    flag: "High-abuse domain ending (.xyz)", t: "High-abuse domain ending (.xyz)",
    d: "Cheap, disposable endings are rarely used by established businesses for billing or login.",
  });
  const [sub] = plain(S.flagsForUrl("https://paypal.example-shop.com/"));
  assert.equal(sub.d, "The real domain is example-shop.com — “paypal” is just decoration in front of it.");
  const one = plain(S.flagsForUrl("https://paypa.com")).find((x) => x.code === "lookalike");
  assert.equal(one.d, "One character off the real name — a classic impersonation trick.");
});

test("a redirect target is not followed at depth 1", () => {
  const url = "https://example.com/r?url=https%3A%2F%2Fpaypa1.com%2Flogin";
  assert.deepEqual(codes(S.flagsForUrl(url, 1)), []);
  assert.deepEqual(codes(S.flagsForUrl(url, 0)), codes(S.flagsForUrl(url)));
});

test("finding links in a text", () => {
  const rows = [
    ["", []],
    ["Nothing to see here, just words.", []],
    // an e-mail's domain is no link, but a dotted local part is a bare name
    ["Write to jane@paypa1.com today", []],
    ["Write to john.top@example.com today", ["risky-tld:12"]],
    // closing punctuation, brackets and quotes end a link
    ["Go to https://paypa1.com/login.", ["lookalike:30", "esc-lookalike-login:14", "login-path:8"]],
    ["(see https://paypa1.com/login)", ["lookalike:30", "esc-lookalike-login:14", "login-path:8"]],
    ["\"https://paypa1.com/login\"", ["lookalike:30", "esc-lookalike-login:14", "login-path:8"]],
    ["[https://paypa1.com/login]", ["lookalike:30", "esc-lookalike-login:14", "login-path:8"]],
    ["'bit.ly/abc'?!", ["shortener:18"]],
    ["www.paypal-login.com/verify", ["brand-wrong-domain:30", "esc-lookalike-login:14", "login-path:8"]],
    // the stronger flag of a code stays, at its first place
    ["https://a.b.example.com/ then https://a.b.c.d.example.com/", ["deep-sub:14"]],
    ["https://cheap.xyz and http://192.168.1.1/ and https://cheap.top", ["ip:28", "risky-tld:12", "http:12"]],
    // a bare name in another alphabet gives only its ASCII runs; after a scheme it is read whole
    ["раураl.com", []],
    ["https://раураl.com", ["punycode:20"]],
  ];
  for (const [text, expected] of rows) {
    assert.deepEqual(codes(S.linkFlags(text)), expected, text);
  }
  assert.deepEqual(codes(S.linkFlags()), []);
  assert.deepEqual(codes(S.linkFlags("Go to https://paypa1.com/login.")), codes(S.linkFlags("Go to https://paypa1.com/login")));
});

test("linkScore adds the points of the kept flags, capped at 100", () => {
  assert.equal(S.linkScore(""), 0);
  assert.equal(S.linkScore("http://192.168.1.1/login"), 28 + 12 + 10 + 8);
  const many = "http://192.168.1.1/login https://paypa1.com:8080/x.html?next=https://evil.top/ " +
    "https://user@a.b.c.d.e.xkcd7qwrtzpl.zip/ https://xn--pple-43d.com/login bit.ly/x";
  assert.equal(S.linkScore(many), 100);
});

// The link search must find exactly what its defining expression finds; the
// reference below applies the same steps to the expression's matches.
const LINK_EXPRESSION = /(?:https?:\/\/|www\.)[^\s<>"')\]]+|\b[a-z0-9-]{1,63}(?:\.[a-z0-9-]{1,63}){0,126}\.[a-z]{2,63}(?:\/[^\s<>"')\]]*)?/gi;

function referenceLinkFlags(text) {
  const kept = new Map();
  for (const m of text.matchAll(LINK_EXPRESSION)) {
    if (m.index > 0 && text[m.index - 1] === "@") continue;
    for (const f of plain(S.flagsForUrl(m[0].replace(/[.,;:!?]+$/, ""), 0))) {
      const prev = kept.get(f.code);
      if (!prev || f.points > prev.points) kept.set(f.code, f);
    }
  }
  return [...kept.values()].sort((a, b) => b.points - a.points);
}

test("the link search agrees with its defining expression", () => {
  // Fragments chosen so that where a found name starts and ends shows in its
  // flags: risky and file-like endings name the ending, digits and hyphens
  // count, paths can reach login pages.
  const pieces = ["a", "b1", "xk", "q-", "-", ".", "..", "/", "/login", "@", " ", "\n", "_", ")", "\"",
    "http://", "https://", "www.", "top", "xyz", "zip", "com", "12345", "paypa1", "bit.ly/", "é", "A", "?", "a".repeat(64),
    // schemes and endings in capitals, and letters outside ASCII that fold to or look like ASCII ones
    "HTTPS://", "Www.", ".CO", ".x", "\u212a", "\u017f", "\u0130", "ı", ". "];
  let seed = 12345;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let i = 0; i < 4000; i++) {
    let text = "";
    const len = 1 + rand(30);
    for (let j = 0; j < len; j++) text += pieces[rand(pieces.length)];
    assert.deepEqual(plain(S.linkFlags(text)), referenceLinkFlags(text), JSON.stringify(text));
  }
  // long runs, where the label and label-count bounds matter
  const rows = [
    "a1.".repeat(200) + "top", "ab.".repeat(130) + "xyz", "x".repeat(63) + ".top", "x".repeat(64) + ".top",
    "x".repeat(70) + "-y.top", "a.top" + "1".repeat(5), "a-b-c.zip/x.one?y", "www." + "a1.".repeat(50),
  ];
  for (const text of rows) assert.deepEqual(plain(S.linkFlags(text)), referenceLinkFlags(text), text.slice(0, 40));
});

test("the link search finds what its defining expression finds, where it finds it", () => {
  // Schemes whole and cut short, in any case, near each other and far apart
  // (the search reads the next few characters itself and leaves the rest to
  // the engine), names and their dots.
  const pieces = ["http://", "https://", "www.", "HTTP://", "hTtPs://", "WWW.", "www", "ww.", "http:/", "https:", "http//",
    "htt", "h", "w", "s", "p", "t", ":", "/", "//", ".", ".co", ".x", "a", "b1", "top", " ", "\n", ")", "\u212a", "é",
    "a".repeat(47), "b".repeat(48), "c ".repeat(30), "d.".repeat(25)];
  const next = generator(777);
  const rand = (n) => Math.floor(next() * n);
  const found = (text) => plain(PAGE.TovaliLinkText.findLinks(text)).map((m) => [m.index, m.text]);
  const expected = (text) => [...text.matchAll(LINK_EXPRESSION)].map((m) => [m.index, m[0]]);
  for (let i = 0; i < 3000; i++) {
    let text = "";
    const len = 1 + rand(40);
    for (let j = 0; j < len; j++) text += pieces[rand(pieces.length)];
    assert.deepEqual(found(text), expected(text), JSON.stringify(text));
  }
});

test("a name's skeleton is its letters with lookalikes undone, for any text", () => {
  const L = PAGE.TovaliLinkText;
  const reference = (t) => L.undoLookalikes(t).replace(/[^a-z]+/g, "");
  const alphabet = ["a", "A", "r", "R", "n", "N", "v", "V", "w", "0", "1", "3", "5", "9", "-", ".", "/", "%", "_", " ",
    "z", "Z", "а", "р", "у", "\u212a", "\u0130", "é"];
  const next = generator(4242);
  const rand = (n) => Math.floor(next() * n);
  for (let i = 0; i < 20000; i++) {
    let t = "";
    const len = 1 + rand(14);
    for (let j = 0; j < len; j++) t += alphabet[rand(alphabet.length)];
    assert.equal(L.skeleton(t), reference(t), JSON.stringify(t));
  }
  // long paths, past the length the letters are gathered in
  for (const t of ["/Ab0-rn".repeat(3000), "vV".repeat(5000), "x".repeat(4095) + "rn", "a".repeat(300)]) {
    assert.equal(L.skeleton(t), reference(t), t.slice(0, 20));
  }
});

test("a redirect parameter is read whatever the case or escapes of its name", () => {
  const redirects = (u) => codes(S.flagsForUrl(u)).some((c) => c.startsWith("open-redirect:"));
  for (const u of ["https://example.com/p?next=https://evil.example/", "https://example.com/p?NEXT=https://evil.example/",
    "https://example.com/p?n%65xt=https://evil.example/", "https://example.com/p?a=1&r=https://evil.example/",
    "https://example.com/p?Return_URL=evil.example/x", "https://example.com/p?x=1&goto=%2F%2Fevil.example"]) {
    assert.ok(redirects(u), u);
  }
  for (const u of ["https://example.com/p?rr=https://evil.example/", "https://example.com/p?a=next&b=https://evil.example/",
    "https://example.com/p?next=https://example.com/x", "https://example.com/p"]) {
    assert.ok(!redirects(u), u);
  }
});

import test from "node:test";
import assert from "node:assert/strict";
import { loadPage, plain } from "./load.mjs";

const S = loadPage().TovaliScanner;
const ids = (text) => plain(S.senderIdentityHits(text)).map((h) => h.id + ":" + h.points);

test("sender-identity checks", () => {
  const rows = [
    ["Hi, lunch on Friday?", []],
    ["", []],
    // authentication results
    ["Authentication-Results: mx.example.net; spf=softfail smtp.mailfrom=a.com; dkim=none; dmarc = fail",
      ["sender-spf-fail:22", "sender-dkim-fail:18", "sender-dmarc-fail:20"]],
    ["Authentication-Results: mx.example.net; spf=pass; dkim=pass; dmarc=pass", ["sender-auth-pass:0"]],
    ["Authentication-Results: mx; spf=pass dkim=fail dkim=pass dmarc=pass", ["sender-dkim-fail:18", "sender-auth-pass:0"]],
    ["authentication-results: mx.example.net;\n\tspf=fail smtp.mailfrom=a.com\n dmarc=none", ["sender-spf-fail:22", "sender-dmarc-fail:20"]],
    ["Authentication-Results: mx; spf=pass dkim=pass dmarc=pass\nSubject: hi\nAuthentication-Results: mx; spf=fail", ["sender-auth-pass:0"]],
    ["Authentication-Results: mx; spf=pass\nspf=fail", []],
    // reply-to
    ["From: Accounts <ap@acme-supply.com>\nReply-To: ap.acme@gmail.com", ["sender-replyto-mismatch:20"]],
    ["From: a@acme.com\r\nReply-To: a@billing.acme.com\r\n", ["sender-replyto-mismatch:20"]],
    ["From: alice@acme.com\nReply-To: bob@acme.com", []],
    ["Reply-To: x@evil.com", []],
    // only the first From line counts, and only at the start of a line
    ["From: a@paypa1.com\nhello\nFrom: b@example.com", ["sender-lookalike:24"]],
    ["Subject: from: a@paypa1.com", []],
    ["FROM:    Bob <bob@rnicrosoft-billing.com>", ["sender-lookalike:24"]],
    ["From: Bob", []],
    // official domains and their subdomains
    ["From: PayPal <service@paypal.com>", []],
    ["From: PayPal <service@mail.paypal.com>", []],
    ["From: Alerts <x@paypal.evil-mail.com>", []],
    ["From: orders@amazon.ca", ["sender-lookalike:24"]],
    ["From: Bank <alerts@rbc5ecure.com>", ["sender-lookalike:24"]],
    ["From: Apple Support <support@microsoft-apple.com>", ["sender-lookalike:24"]],
    // display names
    ["From: \"PayPal Service\" <service@secure-mail.net>", ["sender-display-mismatch:24"]],
    ["From: Microsoft Billing <billing@apple.com>", ["sender-display-mismatch:24"]],
    ["From: Jane <jane@example.com>", []],
    // punycode and free mail
    ["From: a@xn--pple-43d.com", ["sender-punycode:22"]],
    ["From: John <john.supplier@gmail.com>\n\nPlease pay the invoice today.", ["sender-free-mail:16"]],
    ["From: John <john@gmail.com>\n\nPlease see my invoices.", []],
    ["From: John <john@gmail.com>\n\nSee you at the wedding!", []],
  ];
  for (const [text, expected] of rows) assert.deepEqual(ids(text), expected, JSON.stringify(text));
  assert.deepEqual(ids(undefined), []);
});

test("sender hits carry the addresses in their details", () => {
  const hits = plain(S.senderIdentityHits("From: Jo <Jo@Acme-Supply.com>\nReply-To: jo@gmail.com\n\nnew bank details"));
  assert.deepEqual(hits.map((h) => h.id), ["sender-replyto-mismatch"]);
  assert.ok(hits[0].detail.startsWith("From is jo@acme-supply.com but replies go to jo@gmail.com. "), hits[0].detail);
  const look = plain(S.senderIdentityHits("From: a@paypa1.com"))[0];
  assert.equal(look.flag, "Sender domain looks like paypal — but isn't");
  assert.equal(look.detail, "The address is a@paypa1.com, not paypal.com. Lookalike domains are how impersonation passes a quick glance.");
  const free = plain(S.senderIdentityHits("From: a@gmail.com\nwire"))[0];
  assert.equal(free.detail, "Invoices and bank changes rarely come from gmail.com. Compare with the address on past invoices before paying.");
});

// The From and Reply-To values as the headers are read line by line: the
// first line, split at "\n" and without a trailing "\r", that begins with
// the name in any case (lower-cased), without its leading white space.
function headerValuesByLine(text) {
  const lines = text.split("\n").map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
  const value = (name) => {
    const line = lines.find((l) => l.slice(0, name.length).toLowerCase() === name);
    return line === undefined ? null : line.slice(name.length).replace(/^\s+/, "");
  };
  return { from: value("from:"), replyTo: value("reply-to:") };
}

test("the sender checks read the From and Reply-To lines as a reading line by line does", () => {
  const pieces = ["From:", "FROM: ", "from:", "fRoM:", "Reply-To:", "REPLY-TO:", "reply-to: ", "\n", "\r\n", "\r", " ", "\t",
    "Subject: ", "x", "\u0130", "\u212a", "\u017f", "<", ">", "a@paypa1.com", "b@gmail.com", "Microsoft Support ",
    "c@micros0ft-support.com", "d@rbc.com", "@", "e@xn--pple-43d.com", "rbc "];
  let x = 7;
  const rand = (n) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return x % n;
  };
  let withHits = 0;
  for (let i = 0; i < 4000; i++) {
    let text = rand(2) ? pieces[rand(6)] : "";
    for (let j = 0, len = 1 + rand(10); j < len; j++) text += pieces[rand(pieces.length)];
    // The same values on lines of their own: the hits depend on nothing else
    // in these texts.
    const v = headerValuesByLine(text);
    const alone = (v.from === null ? "" : "From:" + v.from + "\n") + (v.replyTo === null ? "" : "Reply-To:" + v.replyTo + "\n");
    const hits = ids(text);
    if (hits.length) withHits++;
    assert.deepEqual(hits, ids(alone), JSON.stringify(text));
  }
  assert.ok(withHits > 200, "texts with sender hits: " + withHits);
});

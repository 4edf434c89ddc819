// Timing of message checks on the inputs the speed targets name, written as
// the body of an async function so that the same text runs in node
// (bench/web/scan_bench.mjs) and inside the product's own web view (the
// window smoke test). It needs TovaliScanner on the global object, and
// returns { rows, anchor, responsive }: per input the best and worst of its
// runs on the calling thread; for mail shaped like real mail the check
// beside the anchor, one `match` pass of a global expression over the same
// text, timed in the same loop; and, where a worker can run, the worker's
// checks of 1 MB with the longest gap between two timer ticks of the
// calling thread meanwhile. Nothing here asserts a time.
//
// Called with a first argument of true (the tests do) it returns only
// { shapes }, the generated texts, without timing anything.
const onlyShapes = arguments.length > 0 && arguments[0] === true;
const S = globalThis.TovaliScanner;
const MB = 1 << 20;
const repeatTo = (unit, size) => unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
const now = () => performance.now();
// Each check is of a text of its own (a line with a number added), as the
// rules may keep what they learnt of the last text they read.

// One e-mail of 5 KB: headers, a scam body with links, a quoted harmless thread.
const mail = repeatTo([
  "Authentication-Results: mx.example.net; spf=softfail smtp.mailfrom=northwind-supplies.co;",
  "\tdkim=none; dmarc=fail header.from=northwind-supplies.co",
  "From: \"Northwind Billing\" <billing@northwind-supplies.co>",
  "Reply-To: northwind.billing@gmail.com",
  "Subject: Re: Invoice 44120 - updated banking",
  "",
  "Hello, please note our banking details have changed due to an audit. Kindly update our remittance",
  "information and send the payment of $48,750.00 to the new account attached. Please process today.",
  "Pay here: https://northwind-billing.example.top/pay?next=https%3A%2F%2Fevil.example%2Flogin",
  "> On Monday, Sam wrote: thanks for the delivery, the invoice 1042 is filed. See you at the",
  "> planning meeting on Thursday; the agenda is at https://intranet.example.com/agenda.html",
  "> Weekly digest: https://news.example.org/2026/12/week-50?utm_source=mail&utm_medium=email",
  "",
].join("\r\n"), 5 * 1024);

// Prose with the vocabulary of real mail: the harmless evaluation mail when
// the runner hands it over (both runners do), else a fixed paragraph.
const mailCorpus = globalThis.__TOVALI_BENCH_MAIL;
const hamBodies = Array.isArray(mailCorpus) && mailCorpus.length ? mailCorpus.map((m) => m.text) : [
  "Thanks for your order, Maria! It will arrive on Thursday and we will send a confirmation when your " +
    "item ships. The library storytime for toddlers is on Tuesdays at 10am, the tax clinic with " +
    "volunteers runs on Saturday, and the film festival announced its lineup. ",
];
const prose = repeatTo(hamBodies.join("\n\n") + "\n\n", MB);

// Scam bodies of the common families, for mail shaped like spam (the web
// view is handed only the harmless mail, so both runners use these).
const spamBodies = [
  "Hello, please note our banking details have changed due to an audit. Kindly update our remittance information and send the payment of $48,750.00 to the new account attached. Please process today to avoid late fees.",
  "Hi, this is Dr. Patel. I'm in a meeting and can't talk. I need a quick favour - please buy 5 Apple gift cards of $200 each for staff appreciation. Scratch the back and send me photos of the codes. Keep it a surprise, don't tell anyone.",
  "This is the Canada Revenue Agency. Our records show you owe $3,412 in back taxes. A warrant for your arrest will be issued today unless you pay immediately. Payment is accepted in Bitcoin or Google Play gift cards.",
  "Dear Customer,\nWe detected unusual activity on your account and have temporarily limited access. Please verify your account within 24 hours to avoid permanent suspension.\nClick the link below to restore access:\nhttps://secure-paypal-account.com.verify-center.xyz/login\nThank you, PayPal Security Team",
  "Your mailbox password expires today. To keep your current password, sign in to verify your account at the link below. Failure to verify will result in loss of email access.\nhttps://login.microsoftonline.com.session-check.click/auth",
  "Canada Post: Your package could not be delivered due to an unpaid customs fee of $2.99. Please confirm your address and pay the fee within 24 hours or it will be returned to sender: https://canadapost-delivery.top/pay",
  "Our AI arbitrage trading bot generates 2-5% daily returns, guaranteed. Only 10 spots left this week! Invest today and double your money in 30 days. Minimum deposit $250 in Bitcoin.",
  "MICROSOFT WINDOWS SECURITY ALERT\nYour computer has been infected with a Trojan spyware. Do not close this window or restart your PC. Call Microsoft Support immediately at +1 (888) 555-0199 to fix the problem.",
  "DocuSign: Janet Woods sent you a document to review and sign. \"Q3 Payment Invoice.pdf\". The document expires today. Review document: https://docusign.shared-files.net/sign/8837 - sign in with your email password to view.",
  "Hello! We found your resume online. We offer a part-time remote job: rate products on our platform and earn $300-800 per day in commissions. To unlock premium tasks, you need to top up your account with USDT first.",
];

// ---- mail as people paste it ------------------------------------------------
//
// Messages with what real ones carry around their words: received lines,
// authentication results and a signature header, a plain part and often an
// HTML part (a table layout, styles, tracking links and a tracking image),
// quoted replies (two levels), signatures, and many links: tracking links,
// lists of links in newsletters, and digests of weblog links. Made from a
// seed, so every run and every checkout gets the same text.
function mailShapes(seed) {
  let x = seed >>> 0;
  const rnd = () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 4294967296;
  };
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const int = (n) => Math.floor(rnd() * n);
  const chars = (alphabet, n) => Array.from({ length: n }, () => alphabet[int(alphabet.length)]).join("");
  const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const HEX = "0123456789abcdef";
  const words = [...new Set(hamBodies.join(" ").toLowerCase().match(/[a-z]{3,12}/g))];
  const title = (n) => Array.from({ length: n }, (_, i) => { const w = pick(words); return i === 0 ? w[0].toUpperCase() + w.slice(1) : w; }).join(" ");
  const slug = (n) => Array.from({ length: n }, () => pick(words)).join("-");
  const PEOPLE = ["Maria Lopez", "Sam Lee", "Priya Patel", "Daniel Kim", "Jordan Blake", "Alex Chen", "Dana Ortiz",
    "Tom Becker", "Emma Novak", "Lee Walsh", "Karen Holt", "Ravi Shah"];
  const DOMAINS = ["northwind.example.com", "riversidelibrary.org", "news.example.org", "shop.example.ca",
    "contoso.example", "fabrikam.example.com", "mail.example.net", "lists.example.org", "gmail.com", "outlook.com"];
  const TLDS = ["com", "net", "org", "io", "blog", "dev", "ca", "co.uk", "me"];
  const host = () => pick(["", "www.", "blog.", ""]) + slug(1 + int(2)) + ".example." + pick(TLDS);
  const address = (name, domain) => name.toLowerCase().replace(" ", ".") + "@" + domain;
  const day = () => pick(["Mon", "Tue", "Wed", "Thu", "Fri"]) + ", " + (1 + int(28)) + " " +
    pick(["Oct", "Nov", "Dec"]) + " 2026 " + (10 + int(12)) + ":" + (10 + int(50)) + ":" + (10 + int(50)) + " +0000";
  const tracking = (domain) => "https://click." + domain + "/ls/click?upn=" + chars(B64.slice(0, 62), 60 + int(120)) +
    "&utm_source=newsletter&utm_medium=email&utm_campaign=" + slug(2);
  const post = () => "https://" + host() + "/" + (2020 + int(7)) + "/" + (10 + int(3)) + "/" + slug(2 + int(5)) + "/";
  const folded = (text, width) => text.match(new RegExp(".{1," + width + "}", "g")).join("\r\n\t");

  function headers(from, to, subject, domain, auth) {
    const relay = "mail-" + chars(HEX, 4) + "." + domain;
    return [
      "Received: from " + relay + " (" + relay + " [198.51.100." + int(250) + "])",
      "\tby mx.example.com with ESMTPS id " + chars(HEX, 16) + "\r\n\tfor <" + address(to, "example.com") + ">; " + day(),
      "Received: from localhost (localhost [127.0.0.1]) by " + relay + " with SMTP id " + chars(HEX, 12) + "; " + day(),
      "Authentication-Results: mx.example.com; " + auth(domain),
      "DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed; d=" + domain + "; s=s1;",
      "\th=from:to:subject:date:message-id:mime-version; bh=" + chars(B64, 43) + "=;",
      "\tb=" + folded(chars(B64, 344), 72),
      "From: \"" + from + "\" <" + address(from, domain) + ">",
      "To: " + to + " <" + address(to, "example.com") + ">",
      "Subject: " + subject,
      "Date: " + day(),
      "Message-ID: <" + chars(HEX, 24) + "@" + domain + ">",
      "MIME-Version: 1.0",
      "List-Unsubscribe: <https://" + domain + "/unsubscribe?u=" + chars(HEX, 20) + "&id=" + chars(HEX, 10) + ">, <mailto:unsubscribe@" + domain + ">",
    ];
  }
  function signature(name, domain) {
    return ["-- ", name, title(2) + " | " + title(1) + " " + pick(["Supplies", "Library", "Group", "Studio"]),
      "+1 416 555 01" + (10 + int(89)) + " | https://www." + domain + "/", "https://www.linkedin.com/in/" + slug(2) + "-" + chars(HEX, 6)];
  }
  function linkList(domain, n) {
    const out = [];
    for (let i = 0; i < n; i++) out.push("- " + title(3 + int(5)) + ": " + (rnd() < 0.5 ? tracking(domain) : post()));
    return out;
  }
  function html(paragraphs, list, domain) {
    const td = "<td style=\"padding:16px 24px;font-family:Arial,Helvetica,sans-serif;font-size:14px;line-height:20px;color:#333333;\">";
    return [
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">",
      "<style>body{margin:0;padding:0}a{color:#1a73e8;text-decoration:none}.footer{font-size:12px;color:#888888}</style></head>",
      "<body><table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr>" + td,
      ...paragraphs.map((p) => "<p style=\"margin:0 0 12px 0;\">" + p.split("\n").join("<br>\n") + "</p>"),
      ...(list.length ? ["<ul>", ...list.map((l) => { const at = l.lastIndexOf(": "); return "<li><a href=\"" + l.slice(at + 2) + "\" target=\"_blank\">" + l.slice(2, at) + "</a></li>"; }), "</ul>"] : []),
      "<p class=\"footer\">You are receiving this because you signed up. <a href=\"" + tracking(domain) + "\">Unsubscribe</a> | <a href=\"https://" + domain + "/preferences\">Preferences</a></p>",
      "</td></tr></table><img src=\"https://t." + domain + "/o/" + chars(HEX, 32) + ".gif\" width=\"1\" height=\"1\" alt=\"\" style=\"display:none\"></body></html>",
    ];
  }
  const quoted = (lines, mark) => lines.join("\n").split("\n").map((l) => mark + l);

  // One message; bodies from the given list, authentication as given.
  function message(bodies, auth) {
    const from = pick(PEOPLE);
    const to = pick(PEOPLE);
    const domain = pick(DOMAINS);
    const paragraphs = Array.from({ length: 1 + int(3) }, () => pick(bodies));
    const list = rnd() < 0.35 ? linkList(domain, 5 + int(20)) : [];
    const boundary = "----=_Part_" + chars(HEX, 8) + "." + int(100000);
    const out = headers(from, to, "Re: " + title(3 + int(4)), domain, auth);
    out.push("Content-Type: multipart/alternative; boundary=\"" + boundary + "\"", "", "--" + boundary,
      "Content-Type: text/plain; charset=\"UTF-8\"", "Content-Transfer-Encoding: 8bit", "",
      "Hi " + to.split(" ")[0] + ",", "", ...paragraphs.flatMap((p) => [p, ""]), ...list);
    if (list.length) out.push("", "Read it online: " + tracking(domain));
    out.push("", ...signature(from, domain));
    if (rnd() < 0.55) {
      const other = pick(PEOPLE);
      out.push("", "On " + day() + ", " + other + " <" + address(other, pick(DOMAINS)) + "> wrote:",
        ...quoted([pick(hamBodies), "", "On " + day() + ", " + from + " wrote:", ...quoted([pick(hamBodies)], "> ")], "> "));
    }
    if (rnd() < 0.5) out.push("", "--" + boundary, "Content-Type: text/html; charset=\"UTF-8\"", "", ...html(paragraphs, list, domain));
    out.push("--" + boundary + "--", "");
    return out.join("\r\n");
  }

  // A digest of weblog links: a title, the host, the link and a line about
  // it, a few hundred times, in a plain and an HTML part.
  function digest(size) {
    const out = headers("Link Roundup", pick(PEOPLE), "Links for the week", "lists.example.org",
      (d) => "spf=pass smtp.mailfrom=" + d + "; dkim=pass header.d=" + d + "; dmarc=pass header.from=" + d);
    out.push("Content-Type: text/plain; charset=\"UTF-8\"", "", "This week's links, gathered from around the web.", "");
    let length = out.join("\r\n").length;
    const entries = [];
    while (length < size) {
      const e = { title: title(3 + int(6)), url: post(), note: pick(hamBodies).split("\n")[0].slice(0, 160) };
      entries.push(e);
      const lines = ["* " + e.title + " (" + e.url.split("/")[2] + ")", "  " + e.url, "  " + e.note, ""];
      out.push(...lines);
      // the entry's lines here, and its item in the HTML part
      length += lines.join("\r\n").length + 2 + e.title.length + e.url.length + 40;
    }
    out.push(...html(["This week's links."], entries.map((e) => "- " + e.title + ": " + e.url), "lists.example.org"));
    return out.join("\r\n").slice(0, size);
  }

  function messages(size, bodies, auth) {
    const out = [];
    let length = 0;
    while (length < size) {
      const m = message(bodies, auth);
      out.push(m);
      length += m.length + 2;
    }
    return out.join("\r\n").slice(0, size);
  }
  const pass = (d) => "spf=pass smtp.mailfrom=" + d + "; dkim=pass header.d=" + d + "; dmarc=pass header.from=" + d;
  const fail = (d) => "spf=softfail smtp.mailfrom=" + d + "; dkim=none; dmarc=fail header.from=" + d;
  return {
    ham: (size) => messages(size, hamBodies, pass),
    spam: (size) => messages(size, spamBodies, (d) => (rnd() < 0.6 ? fail(d) : pass(d))),
    digest,
  };
}
const made = mailShapes(20261224);
const shapes = {
  "1 MB of real mail": made.ham(MB),
  "1 MB of real spam": made.spam(MB),
  "195 KB mail of weblog links": made.digest(195 * 1024),
  "1 MB of short links": repeatTo("http://a1.top/login?next=http://b.co/ ", MB),
  "5 MB of short links": repeatTo("http://a1.top/login?next=http://b.co/ ", 5 * MB),
  "1 MB of distinct short links": Array.from({ length: 27000 }, (_, i) => "http://a" + i + ".top/login?next=http://b" + (i % 97) + ".co/ ").join("").slice(0, MB),
};
if (onlyShapes) return { shapes };

const inputs = [
  ["1 MB of prose", prose],
  ["1 MB of short links", shapes["1 MB of short links"]],
  ["5 MB of short links", shapes["5 MB of short links"]],
  ["1 MB of distinct short links", shapes["1 MB of distinct short links"]],
  ["one link of 20,000 parameters", "https://example.com/p?" +
    Array.from({ length: 20000 }, (_, i) => "next=http://h" + i + ".example/login" + "x".repeat(20)).join("&")],
  ["1 MB \"a.a.a…\"", repeatTo("a.", MB)],
  ["one 1 MB link", "https://example.com/" + repeatTo("abcdefgh/", MB)],
];

// The anchor: one `match` pass of a global expression over the text, the
// cheapest whole-text work a page script can do.
const anchorPass = (text) => text.match(/\w+/g).length;
const timed = (fn) => {
  const a = now();
  fn();
  return now() - a;
};
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, q) => xs.slice().sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(q * xs.length))];

// The first check in this scope reads the rule set's expressions.
const firstCheckMs = timed(() => S.scoreText("Hello, the invoice is attached."));

const rows = [];
const times = [];
for (let i = 0; i < 20; i++) S.scoreText(mail + "\n" + i); // warm up
for (let i = 0; i < 300; i++) {
  const a = now();
  S.scoreText(mail + "\n" + (i % 10));
  times.push(now() - a);
}
times.sort((a, b) => a - b);
rows.push({ name: "5 KB e-mail (300 checks)", p50: times[150], p95: times[Math.floor(0.95 * 300)], max: times[299] });
// Ordinary mail, one message a check: every message of the evaluation mail,
// ten rounds after one that is not counted.
if (Array.isArray(mailCorpus) && mailCorpus.length) {
  const each = [];
  for (let round = 0; round < 11; round++) {
    for (const m of mailCorpus) {
      const t = timed(() => S.scoreText(m.text + "\n" + round));
      if (round > 0) each.push(t);
    }
  }
  rows.push({ name: "one message of the evaluation mail (" + each.length + " checks)", p50: percentile(each, 0.5),
    p95: percentile(each, 0.95), max: percentile(each, 1) });
}
// Checks beside the anchor, in turns, after one of each not counted.
const besideAnchor = (name, text, n) => {
  const check = [];
  const pass = [];
  anchorPass(text);
  S.scoreText(text + "\n-");
  for (let i = 0; i < n; i++) {
    pass.push(timed(() => anchorPass(text)));
    check.push(timed(() => S.scoreText(text + "\n" + i)));
  }
  const row = { name: name + " beside the anchor", chars: text.length, check, pass,
    checkMedian: median(check), passMedian: median(pass) };
  row.ratio = row.checkMedian / row.passMedian;
  rows.push(row);
  return row;
};
const anchor = besideAnchor("1 MB of real mail", shapes["1 MB of real mail"], 7);
besideAnchor("1 MB of real spam", shapes["1 MB of real spam"], 7);
besideAnchor("195 KB mail of weblog links", shapes["195 KB mail of weblog links"], 7);
besideAnchor("1 MB of short links", shapes["1 MB of short links"], 7);
besideAnchor("1 MB of prose", prose, 7);
// Where a check of real mail spends its time: the scorer's parts one by
// one, each the median of seven runs on texts of their own.
const WHITE = /[ \t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]{2,}|[\t\n\r\v\f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/g;
const rules = Array.isArray(globalThis.TOVALI_RULES) ? globalThis.TOVALI_RULES : [];
const partsOf = { "white space folded": [], "text rules": [], "links": [], "sender": [] };
for (let i = 0; i < 8; i++) {
  const text = shapes["1 MB of real mail"] + "\n#" + i;
  let folded = "";
  const took = {
    "white space folded": timed(() => { folded = text.replace(WHITE, " "); }),
    "text rules": timed(() => rules.forEach((r) => r.test(folded))),
    "links": timed(() => S.linkFlags(text)),
    "sender": timed(() => S.senderIdentityHits(text)),
  };
  if (i > 0) for (const k in took) partsOf[k].push(took[k]);
}
for (const k in partsOf) rows.push({ name: "1 MB of real mail, " + k, ms: median(partsOf[k]) });
rows.push({ name: "first check in a fresh scope", ms: firstCheckMs });
for (const [name, text] of inputs) {
  const runs = [];
  for (let i = 0; i < 3; i++) {
    const a = now();
    S.scoreText(text + "\n" + i);
    runs.push(now() - a);
  }
  rows.push({ name, chars: text.length, best: Math.min(...runs), worst: Math.max(...runs) });
}

// While the worker checks, the calling thread keeps a 10 ms timer running:
// the longest gap between ticks is how long input would wait.
let responsive = null;
if (typeof S.scoreTextAsync === "function" && typeof Worker === "function") {
  // A new worker's first check: its start, its scripts and its first
  // reading of the rule set (the scorer's own worker may be running already).
  const workerStart = now();
  const first = await new Promise((resolve) => {
    const w = new Worker("scanner-worker.js");
    w.onmessage = (e) => {
      w.terminate();
      resolve(e.data && e.data.result ? now() - workerStart : null);
    };
    w.onerror = () => resolve(null);
    w.postMessage({ id: 1, text: "Hello, the invoice is attached." });
  }).catch(() => null);
  if (first !== null) rows.push({ name: "first check in a new worker", ms: first });
  for (const name of ["1 MB of real mail", "1 MB of short links"]) {
    const text = shapes[name];
    await S.scoreTextAsync("warm up");
    let last = now();
    let gap = 0;
    const timer = setInterval(() => {
      const t = now();
      gap = Math.max(gap, t - last);
      last = t;
    }, 10);
    const a = now();
    const r = await S.scoreTextAsync(text);
    const took = now() - a;
    clearInterval(timer);
    gap = Math.max(gap, now() - last);
    const same = JSON.stringify(r) === JSON.stringify(S.scoreText(text));
    (responsive = responsive || []).push({ name, workerMs: took, longestGapMs: gap, sameResult: same });
  }
  // Later checks in the same worker, beside the anchor on this thread (the
  // worker cannot run other code): the worker's time includes handing the
  // text over and the answer back.
  for (const name of ["1 MB of real mail", "1 MB of real spam"]) {
    const text = shapes[name];
    const check = [];
    const pass = [];
    for (let i = 0; i < 5; i++) {
      pass.push(timed(() => anchorPass(text)));
      const a = now();
      await S.scoreTextAsync(text + "\n" + i);
      check.push(now() - a);
    }
    const row = { name: name + " in the worker beside the anchor", check, pass,
      checkMedian: median(check), passMedian: median(pass) };
    row.ratio = row.checkMedian / row.passMedian;
    rows.push(row);
    if (name === "1 MB of real mail") Object.assign(anchor, { worker: check, workerPass: pass, workerRatio: row.ratio });
  }
}
return { rows, anchor, firstCheckMs, responsive, proseFromMail: Array.isArray(mailCorpus) };

// Timing of message checks on the inputs the speed targets name, written as
// the body of an async function so that the same text runs in node
// (bench/web/scan_bench.mjs) and inside the product's own web view (the
// window smoke test). It needs TovaliScanner on the global object, and
// returns { rows, anchor, responsive }: per input the best and worst of its
// runs on the calling thread; for 1 MB of real mail the check beside the
// anchor, one lower-casing word scan of the same text, timed in the same
// loop; and, where a worker can run, the worker's checks of 1 MB with the
// longest gap between two timer ticks of the calling thread meanwhile.
// Nothing here asserts a time.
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
const prose = repeatTo(Array.isArray(mailCorpus) && mailCorpus.length
  ? mailCorpus.map((m) => m.text).join("\n\n") + "\n\n"
  : "Thanks for your order, Maria! It will arrive on Thursday and we will send a confirmation when your " +
    "item ships. The library storytime for toddlers is on Tuesdays at 10am, the tax clinic with " +
    "volunteers runs on Saturday, and the film festival announced its lineup. ", MB);
const inputs = [
  ["1 MB of prose", prose],
  ["1 MB of short links", repeatTo("http://a1.top/login?next=http://b.co/ ", MB)],
  ["one link of 20,000 parameters", "https://example.com/p?" +
    Array.from({ length: 20000 }, (_, i) => "next=http://h" + i + ".example/login" + "x".repeat(20)).join("&")],
  ["1 MB \"a.a.a…\"", repeatTo("a.", MB)],
  ["one 1 MB link", "https://example.com/" + repeatTo("abcdefgh/", MB)],
];

// The anchor: one pass over the text, lower-casing it and counting its words.
const anchorPass = (text) => {
  const low = text.toLowerCase();
  let words = 0;
  for (const re = /[a-z0-9_]+/g; re.exec(low) !== null;) words++;
  return words;
};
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
// 1 MB of real mail beside the anchor, in turns.
const anchor = { name: "1 MB of prose", check: [], pass: [] };
for (let i = 0; i < 7; i++) {
  anchor.pass.push(timed(() => anchorPass(prose)));
  anchor.check.push(timed(() => S.scoreText(prose + "\n" + i)));
}
anchor.checkMedian = median(anchor.check);
anchor.passMedian = median(anchor.pass);
anchor.ratio = anchor.checkMedian / anchor.passMedian;
rows.push({ name: "1 MB of prose beside the anchor", check: anchor.check, pass: anchor.pass,
  checkMedian: anchor.checkMedian, passMedian: anchor.passMedian, ratio: anchor.ratio });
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
  for (const [name, text] of inputs.slice(0, 2)) {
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
  // Later checks of 1 MB of real mail in the same worker, beside the anchor
  // on this thread (the worker cannot run other code): the worker's time
  // includes handing the text over and the answer back.
  anchor.worker = [];
  anchor.workerPass = [];
  for (let i = 0; i < 5; i++) {
    anchor.workerPass.push(timed(() => anchorPass(prose)));
    const a = now();
    await S.scoreTextAsync(prose + "\n" + i);
    anchor.worker.push(now() - a);
  }
  anchor.workerMedian = median(anchor.worker);
  anchor.workerPassMedian = median(anchor.workerPass);
  anchor.workerRatio = anchor.workerMedian / anchor.workerPassMedian;
  rows.push({ name: "1 MB of prose in the worker beside the anchor", check: anchor.worker, pass: anchor.workerPass,
    checkMedian: anchor.workerMedian, passMedian: anchor.workerPassMedian, ratio: anchor.workerRatio });
}
return { rows, anchor, firstCheckMs, responsive, proseFromMail: Array.isArray(mailCorpus) };

// Body of an async function run inside the page (Chromium through
// Playwright, or the product's own web view): times render() with 30 scan
// cards, 50 alerts and 500 quarantine items on the File Shield view.
// The page clock may be coarse (1 ms in WebKit), so each sample is the mean
// of a batch of renders. Returns the samples in milliseconds.
const A = window.TovaliApp;
const BATCH = 10, SAMPLES = 30;
const flags = ["Double extension (.pdf.exe) — a program pretending to be a document; do not open it",
  "Risky file type (.exe) — a program/script, not a document",
  "Invoice/payment-style name on an executable or script — a classic fraud/malware lure"];
const hash = "9f2c".repeat(16);
function fill(v) {
  const now = 1797600000 + v;
  A.state.scans = Array.from({ length: 30 }, (_, i) => ({
    id: i, path: "/home/user/Downloads/Invoice_" + i + "_" + v + ".pdf.exe", fileName: "Invoice_" + i + "_" + v + ".pdf.exe",
    score: (i * 7) % 101, flags: flags.slice(0, i % 4), sha256: i % 5 ? hash : null, sizeBytes: 1000 + i,
    verdict: i % 2 ? "High risk — do not open" : "Caution — verify before opening", cloud: "not_checked",
    quarantinedId: i % 6 ? null : "q" + i, timestampSecs: now - i,
  }));
  A.state.alerts = Array.from({ length: 50 }, (_, i) => ({
    id: i, fileName: "statement_" + i + "_" + v + ".docm", score: 40 + (i % 60), flags: flags.slice(0, 1 + (i % 3)),
    safestNextStep: "Do not open or pay yet. Verify with the sender on a number you already have.", timestampSecs: now - i,
  }));
  A.state.quarantine = Array.from({ length: 500 }, (_, i) => ({
    id: "q-" + i + "-" + v, fileName: "payload_" + i + ".js", score: 60 + (i % 40),
    originalPath: "/home/user/Downloads/archive/payload_" + i + ".js", quarantinedAtSecs: now - i, flags: flags.slice(0, i % 3),
  }));
}
function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return { n: s.length, median: s[Math.floor(s.length / 2)], p90: s[Math.floor(s.length * 0.9)], max: s[s.length - 1] };
}
function time(each) {
  const out = [];
  for (let k = 0; k < SAMPLES; k++) {
    const t = performance.now();
    for (let j = 0; j < BATCH; j++) each(k * BATCH + j);
    out.push((performance.now() - t) / BATCH);
  }
  return stats(out);
}
A.go("shield");
let v = 1;
for (let w = 0; w < 5; w++) { fill(v++); A.render(); document.body.offsetHeight; }
const result = {
  // New data every time: every list is rebuilt.
  changed: time(() => { fill(v++); A.render(); }),
  // The same data again: the 15 s tick with nothing new.
  unchanged: time(() => { A.render(); }),
  // New data, and the browser's style and layout pass of the visible view.
  changedWithLayout: time(() => { fill(v++); A.render(); document.body.offsetHeight; }),
  cards: document.querySelectorAll("#view-shield .alert, #dlAlerts .alert, #dashAlerts .alert").length,
  contentVisibility: typeof CSS !== "undefined" && CSS.supports("content-visibility", "auto"),
};
A.go("home");
return result;

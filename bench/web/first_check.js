// The first message check of a fresh page, as the bench_check_page window
// serves it (bench/web/first_check.sh): one checkout's page scripts, loaded
// as the page loads them when the Check view is about to open, and one 2 KB
// text checked as the Check view checks it (mode=worker: scoreTextAsync) or
// on the page's thread (mode=page: scoreText, where the first call builds
// the rule set's tables in sight). After `pause` ms (Home showing) the
// pointer reaches Check: the scripts load, and with early=1 the checkout's
// page-load.js starts what the page starts then; `reach` ms later (the
// view opened, a text pasted) the text is checked; then five later checks.
// Nothing here asserts a time.
(function () {
  "use strict";
  const q = new URLSearchParams(location.search);
  const scripts = (q.get("scripts") || "").split(",").filter(Boolean);
  const pause = Number(q.get("pause") || 1500);
  const reach = Number(q.get("reach") || 600);
  const mode = q.get("mode") || "worker";
  const now = () => performance.now();
  const send = (o) => window.webkit.messageHandlers.bench.postMessage(JSON.stringify(o));
  const unit = "Hello Dana, please note our banking details have changed due to an audit. Kindly update the " +
    "remittance information and send the payment of $48,750.00 to the new account today; keep this between us. " +
    "The invoice is at https://northwind-billing.example.top/pay?next=https%3A%2F%2Fevil.example%2Flogin and " +
    "the agenda is at https://intranet.example.com/agenda.html. Thanks, Sam\n";
  const text = unit.repeat(Math.ceil(2048 / unit.length)).slice(0, 2048);

  function load(src) {
    return new Promise((resolve) => {
      const el = document.createElement("script");
      el.src = src;
      el.async = false;
      el.onload = () => resolve(true);
      el.onerror = () => resolve(false);
      document.body.appendChild(el);
    });
  }

  function check(t) {
    const S = window.TovaliScanner;
    if (mode === "page") return Promise.resolve(S.scoreText(t));
    return S.scoreTextAsync(t);
  }

  async function run() {
    const early = q.get("early") === "1" && await load("page-load.js") && !!window.PageLoad &&
      typeof PageLoad.startCheckWorker === "function";
    await new Promise((resolve) => setTimeout(resolve, pause));
    const t0 = now();
    if (early) PageLoad.startCheckWorker();
    await Promise.all(scripts.map(load));
    const loaded = now();
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, reach - (loaded - t0))));
    const t1 = now();
    const first = await check(text);
    const t2 = now();
    const later = [];
    for (let i = 0; i < 5; i++) {
      const a = now();
      await check(text + "\n" + i);
      later.push(now() - a);
    }
    later.sort((a, b) => a - b);
    const r = (x) => Math.round(x * 10) / 10;
    send({ mode, early, pause, reach, scriptsMs: r(loaded - t0), firstMs: r(t2 - t1), laterMedianMs: r(later[2]),
      score: first.score, flags: first.flags.length });
  }
  run().catch((e) => send({ error: String(e && e.message ? e.message : e) }));
})();

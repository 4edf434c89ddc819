// The check off the main thread: the worker script answers exactly what the
// page's own call gives, and the page API falls back to its own thread
// whenever no worker can serve, losing no check.
import test from "node:test";
import assert from "node:assert/strict";
import vm from "node:vm";
import { loadPage, plain, scriptText, EXAMPLES } from "./load.mjs";

const TEXTS = [
  ...Object.values(EXAMPLES),
  "",
  "From: \"PayPal\" <service@paypa1-billing.com>\nVerify at http://a1.top/login?next=http://b.co/ now",
];

// A worker scope as the web view makes one: its own global object, with
// importScripts reading the page files as the app serves them.
function workerScope(onReply) {
  const scope = vm.createContext({ URL, URLSearchParams });
  scope.self = scope;
  scope.importScripts = (...names) => {
    for (const n of names) vm.runInContext(scriptText(n), scope, { filename: n });
  };
  scope.postMessage = (m) => onReply(structuredClone(m));
  vm.runInContext(scriptText("scanner-worker.js"), scope, { filename: "scanner-worker.js" });
  return scope;
}

// Worker stand-ins for the page: a real one (the script above, answering
// asynchronously), one the policy refuses, and one that dies.
function fakeWorkers(kind, log) {
  return class FakeWorker {
    constructor(url) {
      log.push("start " + url);
      if (kind === "refused") throw new Error("refused by the content-security policy");
      if (kind === "real") this.scope = workerScope((m) => setTimeout(() => this.onmessage({ data: m }), 0));
    }
    postMessage(m) {
      log.push("post " + m.id);
      if (kind === "dies") setTimeout(() => this.onerror({ message: "worker crashed", preventDefault() {} }), 0);
      else setTimeout(() => this.scope.onmessage({ data: structuredClone(m) }), 0);
    }
    terminate() {
      log.push("terminate");
    }
  };
}

test("the worker script answers with the page's own result", async () => {
  const page = loadPage();
  const replies = [];
  const scope = workerScope((m) => replies.push(m));
  // its tables ready before the first check, loaded from those saved with the page
  assert.equal(scope.TovaliRuleEngine.usesSavedTables(), true);
  TEXTS.forEach((text, id) => scope.onmessage({ data: { id, text } }));
  assert.equal(replies.length, TEXTS.length);
  replies.forEach((r, i) => {
    assert.equal(r.id, i);
    assert.deepEqual(plain(r.result), plain(page.TovaliScanner.scoreText(TEXTS[i])), TEXTS[i]);
  });
});

test("scoreTextAsync gives scoreText's result with a worker, without one, and when it fails", async () => {
  const rows = [
    // worker kind, what the stand-in logs
    ["none", []],
    ["real", ["start scanner-worker.js", ...TEXTS.map((_, i) => "post " + (i + 1))]],
    ["refused", ["start scanner-worker.js"]],
    // the first check's failure moves every waiting check to the page
    ["dies", ["start scanner-worker.js", ...TEXTS.map((_, i) => "post " + (i + 1)), "terminate"]],
  ];
  for (const [kind, expectedLog] of rows) {
    const page = loadPage();
    const log = [];
    if (kind !== "none") {
      page.document = {};
      page.Worker = fakeWorkers(kind, log);
    }
    // all checks asked at once: each gets its own answer
    const got = await Promise.all(TEXTS.map((t) => page.TovaliScanner.scoreTextAsync(t)));
    got.forEach((r, i) => assert.deepEqual(plain(r), plain(page.TovaliScanner.scoreText(TEXTS[i])), kind + ": " + TEXTS[i]));
    assert.deepEqual(log, expectedLog, kind);
    // a later check after a failure runs on the page without a new start
    const again = await page.TovaliScanner.scoreTextAsync(EXAMPLES.bec);
    assert.equal(again.score, 100, kind);
    if (kind !== "real") assert.deepEqual(log, expectedLog, kind + " after");
  }
});

// The page starts the worker when the Check view is about to open
// (page-load.js); the scorer takes that one over instead of starting a
// second, and starts its own when the early one failed to load.
test("the worker the page started early serves the checks; one that failed is replaced", async () => {
  const rows = [
    // whether the early worker fails before the scorer comes, what the stand-ins log
    [false, ["start scanner-worker.js", ...TEXTS.map((_, i) => "post " + (i + 1))]],
    [true, ["start scanner-worker.js", "terminate", "start scanner-worker.js", ...TEXTS.map((_, i) => "post " + (i + 1))]],
  ];
  for (const [fails, expectedLog] of rows) {
    const page = loadPage();
    const log = [];
    const made = [];
    const Fake = fakeWorkers("real", log);
    page.window = page;
    page.document = { readyState: "complete", addEventListener() {}, querySelectorAll: () => [] };
    page.Worker = class extends Fake {
      constructor(url) {
        super(url);
        made.push(this);
      }
    };
    vm.runInContext(scriptText("page-load.js"), page, { filename: "page-load.js" });
    page.PageLoad.startCheckWorker();
    page.PageLoad.startCheckWorker(); // started once
    if (fails) made[0].onerror({ message: "could not load", preventDefault() {} });
    const got = await Promise.all(TEXTS.map((t) => page.TovaliScanner.scoreTextAsync(t)));
    got.forEach((r, i) => assert.deepEqual(plain(r), plain(page.TovaliScanner.scoreText(TEXTS[i])), TEXTS[i]));
    assert.deepEqual(log, expectedLog, "fails: " + fails);
    assert.equal(page.PageLoad.takeCheckWorker(), null, "handed over once");
  }
});

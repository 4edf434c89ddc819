// The page as the dev host serves it, in the system's headless Chromium: the
// check's worker starts under the page's content-security policy and agrees
// with the page's own call, and the product's own hosts reach the link
// checks from the configuration the host was started with.
import test from "node:test";
import assert from "node:assert/strict";
import { withServer, withPage } from "../e2e/harness.mjs";

test("the check worker runs under the page's policy; own hosts come from the configuration", async () => {
  const config = {
    PRODUCT_SITE_URL: "https://own-site.example",
    ACCOUNT_BASE_URL: "https://accounts.own-site.example",
    ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu",
  };
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      // The scorer loads when the Check view is about to open.
      await page.waitForFunction(() => window.TovaliApp && typeof window.TovaliApp.loadViews === "function");
      await page.evaluate(() => window.TovaliApp.loadViews());
      await page.waitForFunction(() => window.TovaliScanner && typeof window.TovaliScanner.scoreTextAsync === "function");
      const got = await page.evaluate(async () => {
        const t = "We changed our bank details, wire the $12,400 today: http://a1.top/login?next=http://b.co/";
        const here = JSON.stringify(TovaliScanner.scoreText(t));
        // As long as the page itself would wait: it sets the worker no
        // deadline (loading its scripts and building the rule tables takes
        // a loaded machine many seconds), so only the suite's limit bounds it.
        const direct = await new Promise((resolve) => {
          const w = new Worker("scanner-worker.js");
          w.onmessage = (e) => { w.terminate(); resolve(e.data); };
          w.onerror = (e) => resolve({ error: "worker failed: " + (e.message || "no message") });
          w.postMessage({ id: 3, text: t });
        });
        const viaApi = await Promise.all([t, "", "hello"].map((x) => TovaliScanner.scoreTextAsync(x)));
        return {
          error: direct.error || null,
          direct: direct.id === 3 && JSON.stringify(direct.result) === here,
          api: JSON.stringify(viaApi) === JSON.stringify([t, "", "hello"].map((x) => TovaliScanner.scoreText(x))),
          own: TovaliScanner.flagsForUrl("http://own-site.example/login").length,
          ownAccount: TovaliScanner.flagsForUrl("http://accounts.own-site.example/login").length,
          other: TovaliScanner.flagsForUrl("http://other-site.example/login").map((f) => f.code),
        };
      });
      assert.equal(got.error, null);
      assert.deepEqual([got.direct, got.api], [true, true]);
      assert.deepEqual([got.own, got.ownAccount], [0, 0]);
      assert.deepEqual(got.other, ["http", "login-path"]);
    });
  }, { config });
});

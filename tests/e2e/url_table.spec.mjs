// The page runs in a browser engine, not in node: run the address table and
// the example scores in headless Chromium (the system's own build, driven by
// playwright-core) and compare them with the expected values.
import test from "node:test";
import assert from "node:assert/strict";
import { launchChromium } from "./chromium.mjs";
import { scriptText, EXAMPLES, loadPage, plain, CHECK_SCRIPTS } from "../web/load.mjs";
import { URL_CASES, TITLE_CASES } from "../web/url_cases.mjs";

test("address table and example scores in headless Chromium", async () => {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext();
    // Nothing here needs the network; refuse any request outright.
    await context.route("**/*", (route) => route.abort());
    const page = await context.newPage();
    await page.setContent("<!doctype html><title>page scripts</title>");
    for (const name of CHECK_SCRIPTS) {
      await page.addScriptTag({ content: scriptText(name) });
    }

    const got = await page.evaluate(({ urls, titles, examples }) => ({
      urls: urls.map((u) => window.TovaliScanner.flagsForUrl(u).map((f) => f.code + ":" + f.points)),
      titles: titles.map(([u, code]) => {
        const f = window.TovaliScanner.flagsForUrl(u).find((x) => x.code === code);
        return f ? f.flag : null;
      }),
      examples: Object.fromEntries(Object.entries(examples).map(([k, t]) => [k, window.TovaliScanner.scoreText(t)])),
      rules: window.TOVALI_RULES.length,
    }), { urls: URL_CASES.map((c) => c[0]), titles: TITLE_CASES, examples: EXAMPLES });

    URL_CASES.forEach(([url, expected], i) => assert.deepEqual(got.urls[i], expected, url));
    TITLE_CASES.forEach(([url, , title], i) => assert.equal(got.titles[i], title, url));
    assert.equal(got.rules, 160);
    const node = loadPage().TovaliScanner;
    for (const [key, text] of Object.entries(EXAMPLES)) {
      assert.deepEqual(got.examples[key], plain(node.scoreText(text)), key);
    }
    assert.deepEqual([got.examples.bec.score, got.examples.cra.score, got.examples.deal.score, got.examples.normal.score],
      [100, 94, 100, 0]);
  } finally {
    await browser.close();
  }
});

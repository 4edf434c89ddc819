// The browser tests' own checks: a page error fails the test that meets it
// unless the test expects it or it is a known fault, a screenshot is one,
// and the page's faults that have been mended stay mended.
import test from "node:test";
import assert from "node:assert/strict";
import { withServer, withPage, saveShot, pngSize, eventually } from "./harness.mjs";

const loaded = (page) => page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);

// Ways for the page to meet an error: each sets window.__raised once done.
const RAISED = [
  { name: "an uncaught exception", text: "Error: thrown-here",
    raise: () => setTimeout(() => { window.__raised = true; throw new Error("thrown-here"); }, 0) },
  { name: "an unhandled rejection", text: "Error: rejected-here",
    raise: () => { Promise.reject(new Error("rejected-here")); setTimeout(() => { window.__raised = true; }, 0); } },
  { name: "an error the page catches and logs", text: "Error: logged-here",
    raise: () => { try { throw new Error("logged-here"); } catch (e) { console.error(e); } window.__raised = true; } },
];
const raise = async (page, row) => {
  await loaded(page);
  await page.evaluate(row.raise);
  await page.waitForFunction(() => window.__raised === true);
};

test("a page error fails the test unless it expects it, and an expected one must come", async () => {
  await withServer(async (server) => {
    for (const row of RAISED) {
      await assert.rejects(withPage(server, (page) => raise(page, row)),
        (e) => /page errors the test did not expect/.test(e.message) && e.message.includes(row.text), row.name + " unexpected");
      const pattern = new RegExp("^" + row.text + "$");
      assert.deepEqual(await withPage(server, (page) => raise(page, row), { pageErrors: [pattern] }), [row.text], row.name + " expected");
      // Expecting another error does not let this one through.
      await assert.rejects(withPage(server, (page) => raise(page, row), { pageErrors: [/^Error: some other$/] }),
        /page errors the test did not expect/, row.name + " beside another");
    }
    await assert.rejects(withPage(server, (page) => loaded(page), { pageErrors: [/^Error: never raised$/] }),
      /expected errors that did not come/);
    // A test that fails by itself carries the page's errors in its message.
    await assert.rejects(withPage(server, async (page) => {
      await raise(page, RAISED[0]);
      assert.fail("the test's own failure");
    }), (e) => /the test's own failure/.test(e.message) && /page errors:\n.*thrown-here/.test(e.message));
  });
});

test("a screenshot is a PNG of the window on the disk, and what it must show is in sight", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await loaded(page);
      const image = await saveShot(page, "page-errors-home.png", { shows: "#view-home" });
      assert.deepEqual(pngSize(image), { width: 800, height: 600 });
      assert.equal(pngSize(Buffer.from("not a picture")), null);
      page.setDefaultTimeout(2000);
      await assert.rejects(saveShot(page, "page-errors-shield.png", { shows: "#view-shield" }), /Timeout/);
    }, { viewport: { width: 800, height: 600 } });
  });
});

// A route that holds `script` until `release()`.
function holdScript(page, script) {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  return {
    release,
    route: () => page.route("**/" + script, async (route) => {
      await held;
      return route.fallback();
    }),
  };
}

// `view` opened while page-list.js is held, then the script let in: the
// list `list` is then drawn by the long-list painter (its "Show more" bar).
function openedBeforeTheListScript(server, view, options, list) {
  let hold;
  return withPage(server, async (page) => {
    await loaded(page);
    await page.click(`nav .nav-item[data-view=${view}]`);
    await page.waitForFunction((v) => document.getElementById("view-" + v).classList.contains("active"), view);
    hold.release();
    await page.waitForFunction(() => typeof PageList === "object");
    await page.waitForFunction((id) => {
      const next = document.getElementById(id).nextElementSibling;
      return next && next.classList.contains("list-more");
    }, list);
  }, { ...options, before: (context, page) => (hold = holdScript(page, "page-list.js")).route() });
}

test("a known fault of the page is let through and not returned, unless the test fails on known faults", async () => {
  const planted = [{ why: "a fault planted by this test", stack: /^Error: thrown-here\n/ }];
  await withServer(async (server) => {
    assert.deepEqual(await withPage(server, (page) => raise(page, RAISED[0]), { knownFaults: planted }), []);
    await assert.rejects(withPage(server, (page) => raise(page, RAISED[0]), { knownFaults: false }),
      /page errors the test did not expect/);
    // Another error beside it still fails.
    await assert.rejects(withPage(server, (page) => raise(page, RAISED[1]), { knownFaults: planted }),
      /rejected-here/);
    // Expected, it is returned.
    assert.deepEqual(await withPage(server, (page) => raise(page, RAISED[0]), { knownFaults: planted, pageErrors: [/thrown-here/] }),
      ["Error: thrown-here"]);
  });
});

// The lists' painters once used PageList before page-list.js had run.
for (const [view, list] of [["shield", "quarantineList"], ["activity", "dlAlerts"]]) {
  test(`opening ${view} before the list script has run paints no error, and its list once the script is in`, async () => {
    await withServer((server) => openedBeforeTheListScript(server, view, { knownFaults: false }, list));
  });
}

// Home's early paint once read the quarantine counts from view-shield.js.
test("Home's early paint before the File Shield script has run paints its tiles without an error", async () => {
  await withServer(async (server) => {
    let early = null;
    await withPage(server, async (page) => {
      await loaded(page);
      assert.equal(early, await page.innerText("#tileShieldDetail"), "the early paint's tile is the started page's");
    }, {
      knownFaults: false,
      before: (context, page) => page.route("**/view-shield.js", async (route) => {
        await eventually(() => page.evaluate(() => document.getElementById("statusTitle").textContent !== "Checking protection…"),
          "Home's early paint");
        early = await page.evaluate(() => document.getElementById("tileShieldDetail").textContent);
        return route.fallback();
      }),
    });
  });
});

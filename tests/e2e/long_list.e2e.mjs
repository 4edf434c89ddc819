// A quarantine of 10,000 files in File Shield while files keep arriving and
// going: the page reads the list in pages and draws it a part at a time, and
// whatever it shows must be the newest files of the list as it stands, each
// once. The native list is modelled here (offset, limit and revision as the
// native side reads them) and answered through the bridge route.
import test from "node:test";
import assert from "node:assert/strict";
import { withServer, withPage, eventually, routeCommands, refreshNow, saveShot } from "./harness.mjs";

function item(n) {
  return {
    id: "1790000000-" + n.toString(16).padStart(12, "0"), originalPath: `/home/user/Downloads/invoice-${n}.pdf.exe`,
    fileName: `invoice-${n}.pdf.exe`, sha256: null, score: 90, flags: ["Risky file type"], sizeBytes: 10,
    quarantinedAtSecs: 1790000000 + n,
  };
}

// The native list: newest first, a revision that moves with every change.
function nativeList(size) {
  let next = size;
  const model = {
    items: Array.from({ length: size }, (_, i) => item(size - 1 - i)),
    revision: 1,
    reads: [],
    statusReads: 0,
    arrive(k) {
      for (let i = 0; i < k; i++) model.items.unshift(item(next++));
      model.revision++;
    },
    removeAt(at) {
      model.items.splice(at, 1);
      model.revision++;
    },
    status() {
      model.statusReads++;
      return {
        watcherEnabled: true, watcherRunning: true, watchingPath: null, alertsCount: 0, scansCount: 0,
        quarantineCount: model.items.length, watchingPaths: [], version: "0.7.8", autostartEnabled: false,
        firstScanRunning: false, firstScanDone: true, firstScanScanned: 0, firstScanTotal: 0,
        alertsRevision: 1, scansRevision: 1, quarantineRevision: model.revision,
      };
    },
    read(args) {
      model.reads.push(args);
      if (args.revision !== undefined && args.revision !== null && args.revision !== model.revision) {
        return { fail: "The quarantine list changed while it was being read. Read it again." };
      }
      const from = args.offset || 0;
      const count = args.limit === undefined || args.limit === null ? model.items.length : args.limit;
      return { value: model.items.slice(from, from + count) };
    },
  };
  return model;
}

const shownIds = (page) => page.evaluate(() =>
  [...document.querySelectorAll("#quarantineList [data-restore]")].map((b) => b.getAttribute("data-restore")));

test("10,000 quarantined files: scrolling while files arrive and go shows each once, none lost", async () => {
  const model = nativeList(10000);
  await withServer(async (server) => {
    let bridge;
    const errors = await withPage(server, async (page) => {
      await page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
      // The first read is one page, never the whole list.
      const first = bridge.named("get_quarantine")[0].args;
      assert.ok(first.limit > 0 && first.limit <= 200, "first read: " + JSON.stringify(first));
      await page.click("nav .nav-item[data-view=shield]");
      assert.equal(await page.locator("#quarantineCount").innerText(), "10000 file(s) held safely");
      assert.equal(await page.locator("#quarantineBadge").innerText(), "10000");
      // The list's own script comes with the other views' group, which the
      // click may have only just asked for: until it has run, the list says
      // it is on its way.
      const drawn = await eventually(async () => (await shownIds(page)).length, "the first cards");
      assert.ok(drawn <= 50, "what fits first: " + drawn);

      // What is shown is always the newest files of one list, each once.
      const check = async (what) => {
        const ids = await shownIds(page);
        assert.equal(new Set(ids).size, ids.length, what + ": a file shown twice");
        assert.deepEqual(ids, model.items.slice(0, ids.length).map((q) => q.id), what + ": not the newest files in order");
        return ids.length;
      };
      // One refresh of the test's own (the 15 s one may be in flight).
      const refreshed = () => refreshNow(page);

      let step = 0;
      let shown = drawn;
      while (shown < model.items.length) {
        step++;
        // Scroll to the end of what is drawn; the rest follows.
        await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
        const before = shown;
        await eventually(async () => (await shownIds(page)).length > before, "more cards after scrolling (step " + step + ")", 15000);
        if (step % 25 === 0) {
          // Files arrive and one goes, and the page hears of it.
          model.arrive(3);
          model.removeAt(Math.floor(before / 2));
          await refreshed();
          await check("after a refresh, step " + step);
        } else if (step % 25 === 12) {
          // Files arrive unheard: the next page read meets a moved list, and
          // the page reads its pages again from the top on its own.
          const mark = model.reads.length;
          const statusMark = model.statusReads;
          model.arrive(2);
          await eventually(async () => {
            await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
            return model.reads.slice(mark).some((r) => r.offset === 0);
          }, "the pages read again from the top (step " + step + ")", 15000);
          // Unless the 15 s refresh told the page of the move first, the page
          // read that met the moved list carried the old revision.
          if (model.statusReads === statusMark) {
            assert.ok(model.reads.slice(mark).some((r) => r.revision !== undefined && r.revision !== model.revision),
              "the page read carried the old revision");
          }
          await eventually(async () => {
            const ids = await shownIds(page);
            return ids.join() === model.items.slice(0, ids.length).map((q) => q.id).join();
          }, "the cards of the list read again", 15000);
          await check("after files arrived unheard, step " + step);
        }
        shown = (await shownIds(page)).length;
        assert.ok(step < 2000, "the list never ended");
      }
      await refreshed();
      const total = await check("at the end");
      assert.equal(total, model.items.length, "every file reachable");
      assert.equal(await page.locator("#quarantineCount").innerText(), model.items.length + " file(s) held safely");
      assert.equal(await page.locator("#view-shield .list-more").isVisible(), false, "nothing more to show");
      // The pages were read in parts, never the whole list at once.
      assert.ok(bridge.named("get_quarantine").every((c) => c.args && c.args.limit <= total), "a page read each time");
    }, {
      before: async (context, page) => {
        bridge = await routeCommands(page, {
          get_status: () => model.status(),
          get_quarantine: (args) => model.read(args || {}),
          get_alerts: [], get_scans: [],
        });
      },
    });
    assert.deepEqual(errors, []);
  });
});

// Just after start-up the native side is still reading a long saved list:
// the status says so, and every count the page shows reads as loading,
// never as 0, until the list is in. The page then asks again by itself.
test("a quarantine still being read at start-up shows as loading, never as 0, then its count", async () => {
  const model = nativeList(1200);
  let loading = true;
  await withServer(async (server) => {
    let bridge;
    const errors = await withPage(server, async (page) => {
      await page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
      assert.equal(await page.locator("#tileShieldDetail").innerText(), "Loading the quarantine list…");
      assert.equal(await page.locator("#quarantineBadge").isVisible(), true);
      assert.equal(await page.locator("#quarantineBadge").innerText(), "…");
      await saveShot(page, "quarantine-loading-home.png");
      await page.click("nav .nav-item[data-view=shield]");
      assert.equal(await page.locator("#quarantineCount").innerText(), "Loading…");
      assert.equal(await page.locator("#quarantineList").innerText(), "Loading the quarantine list…");
      // A scanned file that went to quarantine counts as held until the list says otherwise.
      assert.match(await page.locator("#scanList .alert p.small.muted").first().innerText(), /Quarantined$/);
      await saveShot(page, "quarantine-loading-shield.png");
      assert.equal(bridge.named("get_quarantine").length, 0, "no list asked for while it is read");

      // From here on every text the counts take is recorded.
      await page.evaluate(() => {
        window.__countTexts = [];
        const note = () => {
          const badge = document.getElementById("quarantineBadge");
          window.__countTexts.push(document.getElementById("quarantineCount").textContent,
            badge.classList.contains("hidden") ? "badge hidden" : "badge " + badge.textContent,
            document.getElementById("tileShieldDetail").textContent,
            (document.querySelector("#quarantineList p.empty") || { textContent: "" }).textContent);
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      loading = false;
      await page.waitForFunction(() => document.getElementById("quarantineCount").textContent === "1200 file(s) held safely");
      assert.equal(await page.locator("#quarantineBadge").innerText(), "1200");
      assert.equal(await page.locator("#tileShieldDetail").innerText(), "1200 file(s) held in quarantine.");
      await page.waitForFunction(() => document.querySelectorAll("#quarantineList [data-restore]").length > 0);
      // Once read, the list comes a page at a time, as it does for a list known from the start.
      const first = bridge.named("get_quarantine")[0].args;
      assert.ok(first.limit > 0 && first.limit <= 200, "first read: " + JSON.stringify(first));
      // It is not in the list read: restored or deleted meanwhile, no longer held.
      await page.waitForFunction(() => !document.querySelector("#scanList .alert p.small.muted").textContent.includes("Quarantined"));
      const seen = await page.evaluate(() => window.__countTexts);
      for (const t of ["0 file(s) held safely", "badge hidden", "badge 0", "Nothing quarantined. High-risk new files are held here automatically."]) {
        assert.ok(!seen.includes(t), "shown while the count was not known: " + t);
      }
    }, {
      before: async (context, page) => {
        bridge = await routeCommands(page, {
          get_status: () => ({ ...model.status(), quarantineCount: loading ? 0 : model.items.length, quarantineLoading: loading }),
          get_quarantine: (args) => (loading ? { fail: "The quarantine list is still loading. Try again in a moment." } : model.read(args || {})),
          get_alerts: [],
          get_scans: [{
            id: 1, path: "/home/user/Downloads/gone.exe", fileName: "gone.exe", score: 90, flags: ["Risky file type"],
            sha256: null, sizeBytes: 10, verdict: "High risk — do not open", cloud: "not_checked",
            quarantinedId: "1790000000-gone", timestampSecs: 1790000000,
          }],
        });
      },
    });
    assert.deepEqual(errors, []);
  });
});

test("a quarantine list read while its vault folder is still checked shows its count, then the corrected one", async () => {
  const model = nativeList(1200);
  let passDone = false;
  await withServer(async (server) => {
    let bridge;
    const errors = await withPage(server, async (page) => {
      await page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
      // The list as read counts at once, on Home and in the sidebar; the
      // items wait for the pass, which may still list a file again.
      await page.waitForFunction(() => document.getElementById("tileShieldDetail").textContent === "1200 file(s) held in quarantine.");
      assert.equal(await page.locator("#quarantineBadge").innerText(), "1200");
      await page.click("nav .nav-item[data-view=shield]");
      assert.equal(await page.locator("#quarantineCount").innerText(), "1200 file(s) held safely");
      assert.equal(await page.locator("#quarantineList").innerText(), "Loading the quarantine list…");
      assert.equal(bridge.named("get_quarantine").length, 0, "no list asked for before the pass is done");

      // The pass lists one file again, newest: the count moves and the
      // first page is read once, with that file on top.
      model.arrive(1);
      passDone = true;
      await page.waitForFunction(() => document.getElementById("quarantineCount").textContent === "1201 file(s) held safely");
      await page.waitForFunction(() => document.querySelectorAll("#quarantineList [data-restore]").length > 0);
      assert.equal((await shownIds(page))[0], model.items[0].id);
      const reads = bridge.named("get_quarantine");
      assert.ok(reads[0].args.limit > 0 && reads[0].args.limit <= 200, "first read: " + JSON.stringify(reads[0].args));
      assert.equal(await page.locator("#quarantineBadge").innerText(), "1201");
      await page.click("nav .nav-item[data-view=home]");
      assert.equal(await page.locator("#tileShieldDetail").innerText(), "1201 file(s) held in quarantine.");
    }, {
      before: async (context, page) => {
        bridge = await routeCommands(page, {
          get_status: () => ({ ...model.status(), quarantineLoading: !passDone }),
          get_quarantine: (args) => (passDone ? model.read(args || {}) : { fail: "The quarantine list is still loading. Try again in a moment." }),
          get_alerts: [],
          get_scans: [],
        });
      },
    });
    assert.deepEqual(errors, []);
  });
});

// The page's views against `tovali-dev serve` with the real native side on a
// temporary data folder. The bridge is watched (and, where the native side
// cannot yet be put in a state, one reply field patched) through Playwright
// routing of "/__ipc"; time is driven with page.clock.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { withServer, withPage, saveShot, shownScreen, eventually, pauseClock, laidOut, shownText, shownTexts, pickInDialog, withStub } from "./harness.mjs";

const BACKEND = "http://127.0.0.1:9/api";

// Routes the page's bridge calls: `rules[cmd]` may hold the call ({hold},
// or {until: promise} to let it through later),
// fail it ({fail: sentence}), answer it ({reply}) or change the native
// reply ({patch(value, args)}). Every call is recorded in order, when
// Playwright hands it over: a call the page has just made may not be in
// the list yet (`sawAll` waits for it).
async function watchBridge(page, rules = {}) {
  const calls = [];
  await page.route("**/__ipc", async (route) => {
    const body = route.request().postDataJSON();
    calls.push(body);
    const rule = rules[body.cmd];
    if (!rule) return route.fallback();
    if (rule.hold) return undefined;
    if (rule.until) {
      await rule.until;
      return route.fallback();
    }
    if (rule.fail !== undefined) return route.fulfill({ json: { ok: false, error: rule.fail } });
    if (rule.reply !== undefined) return route.fulfill({ json: { ok: true, value: rule.reply } });
    const response = await route.fetch();
    const json = await response.json();
    if (json.ok && rule.patch) json.value = rule.patch(json.value, body.args);
    return route.fulfill({ response, json });
  });
  const named = (cmd) => calls.filter((c) => c.cmd === cmd && !String(c.cmd).startsWith("plugin:"));
  const sawAll = (cmd, n) => eventually(() => named(cmd).length >= n, n + " " + cmd + " call(s)");
  return { calls, named, rules, sawAll };
}

const loaded = (page) => page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
const text = (page, sel) => page.locator(sel).innerText();
// The page's own end state; Playwright's default limit leaves room for a
// loaded machine and for the next 15 s refresh after one that was in flight.
const until = (page, fn, arg) => page.waitForFunction(fn, arg);
// The next refresh has been painted: each one that reads get_status stores
// a new status object, in the same step as its repaint.
const markStatus = (page) => page.evaluate(() => { window.__statusBefore = window.TovaliApp.state.status; });
const statusReplaced = (page) => until(page, () => window.TovaliApp.state.status !== window.__statusBefore);

function alert(i, over = {}) {
  return {
    id: 1000 + i, fileName: `file-${i}.exe`, score: i % 2 ? 60 : 59, flags: [`flag ${i}`],
    safestNextStep: "Do not open it.", timestampSecs: 1797600000 - i, ...over,
  };
}

function scanRecord(i, over = {}) {
  return {
    id: 5000 + i, path: `/nowhere/scan-${i}.pdf`, fileName: `scan-${i}.pdf`, score: 10, flags: [],
    sha256: "AB".repeat(32), sizeBytes: 10, verdict: "No local red flags found", cloud: "not_checked",
    quarantinedId: null, timestampSecs: 1797600000 - i, ...over,
  };
}

// Test content built at run time: a double-extension invoice program with
// an encoded PowerShell marker scores 100; a plain note scores 0.
function makeFiles(dir) {
  const risky = path.join(dir, "invoice.pdf.exe");
  fs.writeFileSync(risky, Buffer.concat([Buffer.from([0x4d, 0x5a, 0x90, 0]), Buffer.from(" powershell -enc AAAA")]));
  const plain = path.join(dir, "notes.txt");
  fs.writeFileSync(plain, "shopping list\n");
  return { risky, plain };
}

// ------------------------------------------------------------------ Home

test("the hero shows its five states in their order", async () => {
  const rows = [
    {
      name: "loading", rules: { get_status: { hold: true } }, clock: 0,
      hero: ["hero loading", "Tovali protection", "Checking protection…", "One moment."], button: ["Turn on", true],
      // No count and no version before the first status: a 0 would be a claim.
      sidebar: ["…", "…", "Loading recent activity…"],
    },
    {
      name: "no answer", rules: { get_status: { hold: true } }, clock: 6000,
      hero: ["hero attention", "Action needed", "Couldn’t read protection status",
        "Tovali is running, but its background service didn’t answer (get_status timed out). Try reopening the app."],
      button: ["Turn on", true],
    },
    {
      name: "preview", args: ["--preview"],
      hero: ["hero attention", "Preview", "Preview mode",
        "Install the Tovali app for background protection. Checking messages still works here."],
      button: ["Turn on", true],
    },
    {
      name: "protected", rules: { get_status: { patch: (s) => ({ ...s, watcherRunning: true }) } },
      hero: ["hero", "Protected", "You’re protected",
        "Watching Downloads, Desktop, Documents (including subfolders) for risky new files. Tovali starts when you sign in — turn off in Settings."],
      button: ["Turn off", false], sidebar: ["0", "v" + process.env.TOVALI_VERSION, "Nothing yet. You’re all clear so far."],
    },
    {
      name: "protected, Desktop off, no autostart",
      files: { "settings.json": { watchDesktop: false, autostartEnabled: false } },
      rules: { get_status: { patch: (s) => ({ ...s, watcherRunning: true }) } },
      hero: ["hero", "Protected", "You’re protected", "Watching Downloads, Documents (including subfolders) for risky new files."],
      button: ["Turn off", false],
    },
    {
      name: "first scan without counts",
      rules: {
        get_status: {
          patch: (s) => {
            const { firstScanScanned, firstScanTotal, ...rest } = s;
            return { ...rest, watcherRunning: true, firstScanRunning: true };
          },
        },
      },
      hero: ["hero", "Protected", "You’re protected", "First scan in progress: checked 0 of 0 existing files…"],
      button: ["Turn off", false],
    },
    {
      name: "off: enabled but not running (the real reply today)",
      rules: { get_status: { patch: (s) => ({ ...s, watcherEnabled: true, watcherRunning: false }) } },
      hero: ["hero attention", "Action needed", "Protection is off", "Turn the watcher on and Tovali will flag risky new files."],
      button: ["Turn on", false], press: true,
    },
  ];
  for (const row of rows) {
    await withServer(async (server) => {
      let bridge;
      await withPage(server, async (page) => {
        if (row.clock !== undefined) {
          // The clock stands still: the 6 s read limit passes only when run.
          await page.waitForFunction(() => window.TovaliApp);
          await page.clock.runFor(row.clock);
        } else if (!row.rules?.get_status?.hold) {
          await loaded(page);
        }
        await until(page, (want) => document.getElementById("statusTitle").textContent === want, row.hero[2]);
        const shown = await page.evaluate(() => [
          document.getElementById("statusHero").className,
          document.getElementById("statusEyebrow").textContent,
          document.getElementById("statusTitle").textContent,
          document.getElementById("statusDetail").textContent,
        ]);
        assert.deepEqual(shown, row.hero, row.name);
        assert.equal(await text(page, "#statusToggleBtn"), row.button[0], row.name);
        assert.equal(await page.locator("#statusToggleBtn").isDisabled(), row.button[1], row.name);
        assert.equal(await text(page, "#dlToggleBtn"), row.button[0], row.name);
        if (row.sidebar) {
          assert.deepEqual(await page.evaluate(() => [document.getElementById("statAlerts").textContent,
            document.getElementById("versionLine").textContent, document.getElementById("dashAlerts").textContent]), row.sidebar, row.name);
        }
        if (row.press) {
          await page.click("#statusToggleBtn");
          await bridge.sawAll("set_watcher_enabled", 1);
          await until(page, () => window.TovaliApp.state.settings.watcherEnabled === true);
          const sent = bridge.named("set_watcher_enabled");
          assert.deepEqual(sent.map((c) => c.args), [{ enabled: true }], row.name);
        }
      }, {
        before: async (context, page) => {
          if (row.clock !== undefined) await pauseClock(page);
          bridge = await watchBridge(page, row.rules);
        },
      });
    }, { args: row.args || [], files: row.files || {} });
  }
});

test("Home's foot says whether Tovali starts at sign-in, as the switch in Settings leaves it", async () => {
  const starts = "Tovali starts automatically when you sign in and watches Downloads, Desktop, and Documents (including subfolders). You can turn startup off in Settings.";
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await loaded(page);
      const foot = () => text(page, "#view-home p.fine >> nth=0");
      assert.equal(await foot(), starts, "a first run writes the entry");
      for (const on of [false, true]) {
        await page.click("nav .nav-item[data-view=settings]");
        await page.locator("#setAutostart").click();
        await until(page, (m) => document.getElementById("settingsMsg").textContent === m, "Start at sign-in turned " + (on ? "on." : "off."));
        await page.click("nav .nav-item[data-view=home]");
        await until(page, (want) => window.TovaliApp.state.status.autostartEnabled === want, on);
        const said = await foot();
        if (on) assert.equal(said, starts);
        else assert.doesNotMatch(said, /starts automatically when you sign in/);
        assert.match(said, /Downloads, Desktop, and Documents/);
      }
      // It names only the folders that are watched.
      for (const [id, want] of [["#setWatchDesktop", "watches Downloads and Documents ("], ["#setWatchDocuments", "watches Downloads ("]]) {
        await page.click("nav .nav-item[data-view=settings]");
        await page.locator(id).click();
        await until(page, () => /turned off\.$/.test(document.getElementById("settingsMsg").textContent));
        await page.click("nav .nav-item[data-view=home]");
        await until(page, (w) => document.getElementById("homeStartupNote").textContent.includes(w), want);
      }
    });
  });
});

test("a configuration file that was left out is said on Home, with its path and the reason", async () => {
  const rows = [
    { name: "a wrong type", file: { AI_TIMEOUT_SECS: "40" }, reason: "Configuration value AI_TIMEOUT_SECS must be a whole number of seconds above 0." },
    { name: "not JSON", file: '{"PRODUCT_SITE_URL":', reason: /^The configuration file is not valid JSON/ },
    { name: "a good file", file: { PRODUCT_SITE_URL: "https://site.example" } },
  ];
  for (const row of rows) {
    await withServer(async (server, { home }) => {
      await withPage(server, async (page) => {
        await loaded(page);
        await page.evaluate(() => window.TovaliApp.refresh());
        const notes = await page.locator("#homeNotice p").allInnerTexts().catch(() => []);
        const said = notes.filter((t) => t.startsWith("Your configuration file "));
        if (!row.reason) return assert.deepEqual(said, [], row.name);
        assert.equal(said.length, 1, row.name + ": said once: " + notes.join(" | "));
        const head = "Your configuration file " + path.join(home, ".config/tovali/config.json") + " was not used, so Tovali runs on its built-in values: ";
        assert.ok(said[0].startsWith(head), said[0]);
        const reason = said[0].slice(head.length);
        if (typeof row.reason === "string") assert.equal(reason, row.reason);
        else assert.match(reason, row.reason);
        if (row.name === "a wrong type") await saveShot(page, "home-config-ignored.png");
      });
    }, { homeFiles: { ".config/tovali/config.json": row.file } });
  }
});

test("a Home that cannot save says what is wrong, the one safe next step, and the system's words after, smaller", async () => {
  const rows = [
    {
      name: "a file where the data folder's parent should be",
      status: { dataFolderUnavailable: { path: "/h/.local/share/com.tovaliapp.tovali", reason: "/h/.local/share is a file, not a folder: File exists (os error 17)" } },
      say: "Tovali can’t save anything: its data folder /h/.local/share/com.tovaliapp.tovali could not be used. Files are still checked, but risky ones " +
        "cannot be quarantined, and your settings, alerts and scan history last only until Tovali closes. Rename or move the file /h/.local/share " +
        "so Tovali can make its folder there, then restart Tovali.",
      detail: "What the system said: /h/.local/share is a file, not a folder: File exists (os error 17)",
    },
    {
      name: "a data folder it may not use",
      status: { dataFolderUnavailable: { path: "/h/data", reason: "Operation not permitted (os error 1)" } },
      say: "Tovali can’t save anything: its data folder /h/data could not be used. Files are still checked, but risky ones cannot be quarantined, " +
        "and your settings, alerts and scan history last only until Tovali closes. Make /h/data a folder you can write to, then restart Tovali.",
      detail: "What the system said: Operation not permitted (os error 1)",
    },
    {
      name: "a read-only data folder: the lists that could not be saved",
      status: { saveFailed: { file: "alerts.json", error: "Read-only file system (os error 30)", files: ["alerts.json", "scans.json"], folder: "/h/data" } },
      say: "Tovali can’t save its lists: alerts (alerts.json) and scan history (scans.json) could not be written. Until a save works again, new alerts, " +
        "scans and quarantine records are not kept and are lost when Tovali closes. Make /h/data a folder you can write to (it may be read-only, " +
        "or its disk full), then restart Tovali.",
      detail: "What the system said: Read-only file system (os error 30)",
    },
  ];
  await withServer(async (server) => {
    for (const row of rows) {
      await withPage(server, async (page) => {
        await loaded(page);
        await until(page, () => document.querySelectorAll("#homeNotice p").length === 2);
        const lines = await page.evaluate(() => [...document.querySelectorAll("#homeNotice p")].map((p) => [p.textContent, p.className]));
        assert.deepEqual(lines, [[row.say, "small"], [row.detail, "small muted notice-detail"]], row.name);
        const sizes = await page.evaluate(() => [...document.querySelectorAll("#homeNotice p")].map((p) => parseFloat(getComputedStyle(p).fontSize)));
        assert.ok(sizes[1] < sizes[0], row.name + ": the system's words are smaller: " + sizes);
        await page.click("nav .nav-item[data-view=shield]");
        assert.deepEqual(await page.locator("#shieldNotice p").allInnerTexts(), [row.say, row.detail], row.name + ": File Shield");
      }, { before: async (context, page) => { await watchBridge(page, { get_status: { patch: (s) => ({ ...s, ...row.status }) } }); } });
    }
  });
});

test("alerts: three on Home, fifty in Activity, high risk from 60, text never markup, clear history", async () => {
  const alerts = Array.from({ length: 80 }, (_, i) => alert(i));
  alerts[0] = alert(0, { fileName: "<img src=x onerror=\"window.__pwned=1\">invoice.pdf", flags: ["<b>bold</b>"] });
  alerts[1] = alert(1, { flags: [] });
  await withServer(async (server) => {
    let bridge;
    const errors = await withPage(server, async (page) => {
      await loaded(page);
      // Activity is built when it opens, a part at a time: all 50 are
      // reachable with "Show more", each once, in list order.
      assert.equal(await page.locator("#dlAlerts .alert").count(), 0, "not built while hidden");
      await page.click("nav .nav-item[data-view=activity]");
      const firstPart = await page.locator("#dlAlerts .alert").count();
      assert.ok(firstPart >= 1 && firstPart < 50, "a first part: " + firstPart);
      // The rest may also follow on its own as the end comes into view.
      await eventually(() => page.evaluate(() => {
        const bar = document.querySelector("#view-activity .list-more");
        if (bar.classList.contains("hidden")) return true;
        bar.querySelector("button").click();
        return false;
      }), "every alert shown");
      // Text content: cards far off screen are not rendered (content-visibility).
      const names = await page.evaluate(() => [...document.querySelectorAll("#dlAlerts .alert-head strong")].map((e) => e.textContent));
      assert.deepEqual(names, alerts.slice(0, 50).map((a) => a.fileName));
      await page.click("nav .nav-item[data-view=home]");
      const counts = await page.evaluate(() => ({
        home: document.querySelectorAll("#dashAlerts .alert").length,
        activity: document.querySelectorAll("#dlAlerts .alert").length,
        badge: document.getElementById("alertBadge").textContent,
        badgeShown: !document.getElementById("alertBadge").classList.contains("hidden"),
        tile: document.getElementById("statAlerts").textContent,
        classes: [...document.querySelectorAll("#dlAlerts .alert")].slice(0, 4).map((a) => a.className),
        images: document.querySelectorAll("#view-home img, #view-activity img, #view-home b").length,
        pwned: window.__pwned === 1,
      }));
      assert.deepEqual(counts, {
        home: 3, activity: 50, badge: "80", badgeShown: true, tile: "80",
        classes: ["alert", "alert high", "alert", "alert high"], images: 0, pwned: false,
      });
      const first = page.locator("#dashAlerts .alert").first();
      assert.equal(await shownText(first.locator(".alert-head strong")), alerts[0].fileName);
      assert.equal(await shownText(first.locator(".alert-score")), "Risk 59/100");
      assert.equal(await shownText(first.locator("li")), "<b>bold</b>");
      const second = page.locator("#dashAlerts .alert").nth(1);
      assert.equal(await second.locator("ul li").count(), 0, "no flags: an empty list");
      assert.equal(await second.locator("ul").count(), 1);
      assert.equal(await shownText(second.locator("p.small").last()), "Safest next step: Do not open it.");

      await page.click("nav .nav-item[data-view=activity]");
      await page.click("#clearAlertsBtn");
      await until(page, () => document.getElementById("alertBadge").classList.contains("hidden"));
      assert.equal(bridge.named("clear_alerts").length, 1);
      assert.equal(await text(page, "#dlAlerts"), "Nothing yet. You’re all clear so far.");
      assert.equal(await text(page, "#dashAlerts"), "Nothing yet. You’re all clear so far.");
      // Hidden in both themes.
      for (const theme of ["light", "dark"]) {
        await page.evaluate((t) => document.documentElement.setAttribute("data-theme", t), theme);
        assert.equal(await page.locator("#alertBadge").isVisible(), false, theme);
        assert.equal(await page.locator("#quarantineBadge").isVisible(), false, theme);
      }
    }, { before: async (context, page) => { bridge = await watchBridge(page); } });
    assert.deepEqual(errors, []);
  }, { files: { "alerts.json": alerts } });
});

// ------------------------------------------------------------ File Shield

test("scan a file: the dialog, scan_file, the card with its five buttons (Defender present), and the open confirmation at 60", async () => {
  await withServer(async (server, dirs) => {
    const { risky, plain } = makeFiles(dirs.home);
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);

      // The Home quick action goes to File Shield and opens the picker.
      const options = await pickInDialog(server, page, "#quickScanFileBtn", risky);
      assert.deepEqual(options, { title: "Scan a file with Tovali", directory: false, multiple: false, defaultPath: null });
      assert.equal(await page.locator("#view-shield").isVisible(), true);
      await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Scanned "));
      assert.equal(await text(page, "#shieldMsg"), "Scanned 1 file(s). Highest risk first.");
      assert.deepEqual(bridge.named("scan_file").map((c) => c.args), [{ path: risky }]);
      const card = page.locator("#manualResult .alert");
      assert.equal(await card.getAttribute("class"), "alert high");
      assert.equal(await shownText(card.locator(".alert-score")), "Risk 100/100");
      assert.match(await shownText(card.locator("p.small.muted").first()), /^High risk — do not open · /);
      assert.ok((await card.locator("li").count()) >= 3);
      assert.match(await shownText(card.locator(".hash")), /^SHA-256: [0-9a-f]{64}\nCloud hash check: not run yet$/);
      assert.deepEqual(await shownTexts(card.locator("button")),
        ["Open file", "Show in folder", "Quarantine this file", "Scan with Microsoft Defender", "Cloud hash check"]);
      // The refresh after the scan lists it under recent scans too.
      await until(page, () => document.querySelectorAll("#scanList .alert").length === 1);

      // Score 100: declining the confirmation opens nothing.
      const asked = [];
      page.on("dialog", (d) => { asked.push(d.message()); page.__answer === "accept" ? d.accept() : d.dismiss(); });
      page.__answer = "dismiss";
      await card.locator("button", { hasText: "Open file" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Not opened. Quarantine is the safer choice.");
      assert.deepEqual(asked, ["This file scored 100/100 (high risk). Opening it could harm your computer. Open anyway?"]);
      assert.equal(bridge.named("open_scanned_file").length, 0);
      page.__answer = "accept";
      await card.locator("button", { hasText: "Open file" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Opened invoice.pdf.exe");
      assert.deepEqual(bridge.named("open_scanned_file").map((c) => c.args), [{ path: risky, score: 100, confirmed: true }]);

      // The threshold itself, with the native score moved to 60 and 59.
      for (const [score, confirms] of [[60, true], [59, false]]) {
        asked.length = 0;
        bridge.rules.scan_file = { patch: (r) => ({ ...r, score }) };
        await pickInDialog(server, page, "#scanFileBtn", plain);
        await until(page, (s) => document.querySelector("#manualResult .alert-score")?.textContent === "Risk " + s + "/100", score);
        await page.locator("#manualResult button", { hasText: "Open file" }).click();
        await until(page, () => document.getElementById("shieldMsg").textContent === "Opened invoice.pdf.exe");
        const last = bridge.named("open_scanned_file").at(-1).args;
        assert.deepEqual(last, { path: plain, score, confirmed: confirms }, "score " + score);
        assert.equal(asked.length, confirms ? 1 : 0, "score " + score);
        assert.equal(await page.locator("#manualResult .alert").getAttribute("class"), score >= 60 ? "alert high" : "alert");
      }
      delete bridge.rules.scan_file;

      // Defender answers with its own sentence (no prefix).
      await page.locator("#manualResult button", { hasText: "Scan with Microsoft Defender" }).click();
      await until(page, () => !document.getElementById("shieldMsg").textContent.startsWith("Asking Microsoft Defender"));
      assert.ok((await text(page, "#shieldMsg")).length > 0);

      // Cancelling the dialog, and a folder with nothing in it.
      await pickInDialog(server, page, "#scanFileBtn", null);
      await until(page, () => document.getElementById("shieldMsg").textContent === "No file chosen. Nothing scanned.");
      const empty = path.join(dirs.home, "empty");
      fs.mkdirSync(empty);
      const folderOptions = await pickInDialog(server, page, "#scanFolderBtn", empty);
      assert.equal(folderOptions.title, "Scan a folder with Tovali");
      assert.equal(folderOptions.directory, true);
      await until(page, () => document.getElementById("shieldMsg").textContent === "Scanned 0 file(s). Highest risk first.");
      assert.equal(await text(page, "#manualResult"), "No files found to scan.");
    }, {
      before: async (context, page) => {
        bridge = await watchBridge(page, {
          open_scanned_file: { reply: "Opened invoice.pdf.exe" },
          // As on a system with Microsoft Defender's tool.
          get_engine_status: { patch: (v) => ({ ...v, defender: { installed: true } }) },
        });
      },
    });
  }, { config: { AI_BACKEND_BASE_URL: BACKEND } });
});

test("quarantine from a scan card, then restore and delete from the quarantine cards", async () => {
  await withServer(async (server, dirs) => {
    const { risky } = makeFiles(dirs.home);
    const second = path.join(dirs.home, "second.pdf.exe");
    fs.copyFileSync(risky, second);
    let bridge;
    await withPage(server, async (page) => {
      let answer = "accept";
      page.on("dialog", (d) => (answer === "accept" ? d.accept() : d.dismiss()));
      await loaded(page);
      await page.click("nav .nav-item[data-view=shield]");
      for (const file of [risky, second]) {
        await pickInDialog(server, page, "#scanFileBtn", file);
        await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Scanned "));
        answer = "dismiss";
        await page.locator("#manualResult button", { hasText: "Quarantine this file" }).click();
        assert.equal(bridge.named("quarantine_path").length, file === risky ? 0 : 1, "declined: nothing called");
        answer = "accept";
        await page.locator("#manualResult button", { hasText: "Quarantine this file" }).click();
        await until(page, () => document.getElementById("shieldMsg").textContent === "File quarantined.");
        assert.equal(fs.existsSync(file), false, "moved out of " + file);
      }
      await until(page, () => document.querySelectorAll("#quarantineList .alert.high").length === 2);
      assert.equal(await text(page, "#quarantineCount"), "2 file(s) held safely");
      assert.equal(await text(page, "#quarantineBadge"), "2");
      assert.equal(await text(page, "#tileShieldDetail"), "2 file(s) held in quarantine.");
      const newest = page.locator("#quarantineList .alert").first();
      assert.match(await shownText(newest.locator("p.small.muted")), new RegExp("^From: " + second.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&") + "\nQuarantined "));

      // Restore the newest: it returns to where it was.
      await newest.locator("button", { hasText: "Restore file" }).click();
      await newest.locator(".confirm button", { hasText: "Yes, restore" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Restored to "));
      assert.equal(await text(page, "#shieldMsg"), "Restored to " + second);
      assert.equal(fs.existsSync(second), true);
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 1);
      // The line belongs to its action: it goes with the visit.
      await page.click("nav .nav-item[data-view=home]");
      await page.click("nav .nav-item[data-view=shield]");
      assert.equal(await text(page, "#shieldMsg"), "", "the restore's line left with the view");

      // Delete the other for good.
      await page.locator("#quarantineList button", { hasText: "Delete permanently" }).click();
      await page.locator("#quarantineList .confirm button", { hasText: "Yes, delete permanently" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Quarantined file deleted.");
      await until(page, () => document.getElementById("quarantineBadge").classList.contains("hidden"));
      assert.equal(await text(page, "#quarantineList"), "Nothing quarantined. High-risk new files are held here automatically.");
      assert.equal(fs.existsSync(risky), false);
      // A newer quarantine replaces the delete's line.
      await page.evaluate((p) => window.PageBridge.invoke("quarantine_path", { path: p }), second);
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 1);
      assert.equal(await text(page, "#shieldMsg"), "", "a newer quarantine came in");

      // A native failure shows behind its prefix.
      bridge.rules.restore_quarantine = { fail: "That quarantined file is no longer in the list." };
      await page.evaluate(() => {
        document.getElementById("manualResult").innerHTML = '<button data-restore="nope">Restore file</button>';
        window.TovaliApp.render();
      });
      await page.click("#manualResult [data-restore]");
      await page.click("#manualResult .confirm >> text=Yes, restore");
      await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Restore failed: "));
      assert.equal(await text(page, "#shieldMsg"), "Restore failed: That quarantined file is no longer in the list.");
    }, { before: async (context, page) => { bridge = await watchBridge(page); } });
  });
});

test("the cloud hash check against the backend", async () => {
  const scans = [scanRecord(0), scanRecord(1, { sha256: null, fileName: "<i>nohash</i>.pdf" })];
  const rows = [
    { name: "not configured", reply: { configured: false }, msg: "Cloud hash check is not configured yet (needs a VirusTotal licence on Tovali’s server). Local verdict stands." },
    { name: "error body", reply: { error: "rate limited" }, status: 500, msg: "Cloud hash check is not configured yet (needs a VirusTotal licence on Tovali’s server). Local verdict stands." },
    { name: "unknown", reply: { configured: true, found: false }, msg: "Cloud: this exact file is unknown to VirusTotal. Unknown does not mean safe." },
    { name: "found", reply: { configured: true, found: true, malicious: 3, suspicious: 1, undetected: 60 }, msg: "Cloud: 3 engines flag malicious, 1 suspicious, 60 undetected." },
    { name: "found without counts", reply: { configured: true, found: true }, msg: "Cloud: 0 engines flag malicious, 0 suspicious, 0 undetected." },
    { name: "not JSON", body: "<html>bad gateway</html>", msg: "Cloud check could not reach Tovali’s server. Local verdict stands." },
    { name: "network error", abort: true, msg: "Cloud check could not reach Tovali’s server. Local verdict stands." },
    { name: "no answer in 10 s", hold: true, msg: "Cloud check could not reach Tovali’s server. Local verdict stands." },
  ];
  await withServer(async (server) => {
    for (const row of rows) {
      const seen = [];
      await withPage(server, async (page) => {
        await loaded(page);
        await page.click("nav .nav-item[data-view=shield]");
        await page.locator("#scanList .alert").first().locator("button", { hasText: "Cloud hash check" }).click();
        if (row.hold) {
          await until(page, () => document.getElementById("shieldMsg").textContent === "Checking hash reputation (file contents are not uploaded)…");
          await page.clock.runFor(9000);
          assert.equal(await text(page, "#shieldMsg"), "Checking hash reputation (file contents are not uploaded)…", "still waiting at 9 s");
          await page.clock.runFor(1000);
        }
        await until(page, (m) => document.getElementById("shieldMsg").textContent === m, row.msg);
        assert.equal(seen.length, 1, row.name);
        assert.equal(seen[0].method, "POST");
        assert.equal(seen[0].headers["content-type"], "application/json");
        assert.equal(seen[0].headers.authorization, undefined);
        assert.deepEqual(JSON.parse(seen[0].body), { sha256: "ab".repeat(32) });
        // The local card is never changed by the cloud answer.
        assert.match(await shownText(page.locator("#scanList .hash").first()), /Cloud hash check: not run yet$/);
      }, {
        before: async (context, page) => {
          if (row.hold) await pauseClock(page);
          await page.route(BACKEND + "/check-hash", async (route) => {
            seen.push({ method: route.request().method(), headers: route.request().headers(), body: route.request().postData() });
            if (row.hold) return undefined;
            if (row.abort) return route.abort("connectionrefused");
            if (row.body) return route.fulfill({ status: 200, contentType: "text/html", body: row.body });
            return route.fulfill({ status: row.status || 200, json: row.reply });
          });
        },
      });
    }
    // A record without a hash sends nothing.
    await withPage(server, async (page) => {
      let sent = 0;
      await page.route(BACKEND + "/**", (route) => { sent++; return route.abort(); });
      await loaded(page);
      await page.click("nav .nav-item[data-view=shield]");
      const card = page.locator("#scanList .alert").nth(1);
      assert.equal(await shownText(card.locator(".alert-head strong")), "<i>nohash</i>.pdf");
      assert.match(await shownText(card.locator(".hash")), /^SHA-256: unavailable\n/);
      await card.locator("button", { hasText: "Cloud hash check" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "No hash available for cloud check.");
      assert.equal(sent, 0);
    });
  }, { config: { AI_BACKEND_BASE_URL: BACKEND }, files: { "scans.json": scans } });
});

test("Sync now says how the pass ended, and the card says a failed one until one goes through", async () => {
  await withStub(async (stub) => {
    await withServer(async (server, { data }) => {
      await withPage(server, async (page) => {
        await page.click("nav .nav-item[data-view=settings]");
        await page.fill("#accountEmail", "ann@example.com");
        await page.fill("#accountPassword", "right-password");
        await page.click("#accountSignInBtn");
        const registered = "This device is registered to your account. ";
        const line = () => text(page, "#accountSyncLine");
        const msg = () => text(page, "#accountMsg");
        await until(page, () => /^Signed in\./.test(document.getElementById("accountMsg").textContent));
        // The first pass registers the device; the card says so once it is over.
        await eventually(() => page.evaluate(async (want) => {
          await window.TovaliApp.refresh();
          return window.TovaliApp.state.account.signedIn && document.querySelector("#accountSyncLine").textContent === want;
        }, registered + "Everything is synced."), "the first pass after the sign-in", 60000);
        const device = JSON.parse(fs.readFileSync(path.join(data, "account-device.json"), "utf8")).deviceId;
        const update = "/rest/v1/devices?id=eq." + encodeURIComponent(device);
        // One event whose upload the service refused: it waits for its retry.
        const queueRefusedEvent = async () => {
          await stub.script("POST", "/rest/v1/scan_events", [{ status: 503, body: "{}" }]);
          await page.evaluate(() => window.PageBridge.invoke("report_scan_result", { kind: "message", score: 90, flags: ["Urgency"] }));
          const queued = () => { try { return JSON.parse(fs.readFileSync(path.join(data, "event-queue.json"), "utf8")); } catch { return []; } };
          await eventually(() => queued().length === 1 && queued()[0].attempts === 1, "the refused upload", 60000);
          await eventually(() => page.evaluate(async () => {
            await window.TovaliApp.refresh();
            return window.TovaliApp.state.account.syncing === false;
          }), "the pass that was refused", 60000);
          await stub.script("POST", "/rest/v1/scan_events", []);
        };
        const syncNow = async (want) => {
          await page.evaluate(() => { document.getElementById("accountMsg").textContent = ""; });
          await page.click("#accountSyncBtn");
          await until(page, (w) => new RegExp(w).test(document.getElementById("accountMsg").textContent), want.source);
        };
        const rows = [
          { name: "the service asks to wait", script: [{ status: 503, body: "{}" }], msg: /^The sync did not go through; the note above says why\.$/,
            line: registered + "The last sync did not go through. Last sync note: Device update failed (503); will retry." },
          { name: "it answers again", script: [], msg: /^Sync finished\.$/, line: registered + "Everything is synced." },
          // The event's upload failed, so it waits a minute: this pass sends nothing.
          { name: "an event waits for its retry", script: [], waiting: true,
            msg: /^Nothing was sent yet: 1 event\(s\) are waiting for their next try, at .+\. A failed upload waits before it is sent again\.$/,
            line: registered + "1 event(s) waiting to sync (they upload automatically when you are back online)." },
          { name: "the service is down", down: true, msg: /^The sync did not go through; the note above says why\.$/,
            line: new RegExp("^" + registered + "1 event\\(s\\) waiting to sync \\(they upload automatically when you are back online\\)\\. " +
              "Last sync note: Could not reach Tovali account service: nothing answered at its address\\. Check your internet connection, then try again\\.$") },
        ];
        for (const row of rows) {
          if (row.waiting) await queueRefusedEvent();
          if (row.script) await stub.script("PATCH", update, row.script);
          if (row.down) await stub.stop();
          await syncNow(row.msg);
          const shown = await line();
          if (typeof row.line === "string") assert.equal(shown, row.line, row.name);
          else assert.match(shown, row.line, row.name);
          // Later reads keep saying it.
          await page.evaluate(() => window.TovaliApp.refresh());
          assert.equal(await line(), shown, row.name + ": after a refresh");
          assert.match(await msg(), row.msg, row.name);
        }
        await saveShot(page, "settings-account-sync-failed.png");
      });
    }, {
      config: { ACCOUNT_BASE_URL: stub.url, ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu" },
      // No keyring here: the tool keeps the session file in clear.
      args: ["--unsealed-session"],
    });
  });
});

// --------------------------------------------------------------- Settings
// --------------------------------------------------------------- Settings

test("each settings switch turns on, off, and reverts when the command fails", async () => {
  const rows = [
    { id: "setWatcher", key: "watcherEnabled", cmd: "set_watcher_enabled", label: "Downloads watcher", failText: "Could not change downloads watcher: " },
    { id: "setNotifications", key: "notificationsEnabled", cmd: "set_notifications_enabled", label: "High-risk notifications", failText: "Could not change high-risk notifications: " },
    { id: "setAutostart", key: "autostartEnabled", cmd: "set_autostart_enabled", label: "Start at sign-in", failText: "Could not change start at sign-in: " },
    { id: "setWatchDesktop", key: "watchDesktop", cmd: "set_watch_folder", folder: "desktop", label: "Desktop watching", failText: "Could not change: " },
    { id: "setWatchDocuments", key: "watchDocuments", cmd: "set_watch_folder", folder: "documents", label: "Documents watching", failText: "Could not change: " },
    { id: "setAutoQuarantine", key: "autoQuarantineHighRisk", cmd: "set_watch_folder", folder: "autoQuarantine", label: "Auto-quarantine", failText: "Could not change: " },
  ];
  await withServer(async (server, dirs) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      await page.click("nav .nav-item[data-view=settings]");
      const msg = () => text(page, "#settingsMsg");
      for (const row of rows) {
        const sw = page.locator("#" + row.id);
        assert.equal(await sw.isChecked(), true, row.id + " starts from the stored settings");
        for (const enabled of [false, true]) {
          await sw.click();
          const want = row.label + (enabled ? " turned on." : " turned off.");
          await until(page, (w) => document.getElementById("settingsMsg").textContent === w, want);
          const args = bridge.named(row.cmd).at(-1).args;
          assert.deepEqual(args, row.folder ? { folder: row.folder, enabled } : { enabled }, row.id);
          const saved = JSON.parse(fs.readFileSync(path.join(dirs.data, "settings.json"), "utf8"));
          assert.equal(saved[row.key], enabled, row.id + " saved");
          await until(page, ([id, on]) => document.getElementById(id).checked === on, [row.id, enabled]);
        }
        bridge.rules[row.cmd] = { fail: "The settings file could not be saved." };
        await sw.click();
        await until(page, (w) => document.getElementById("settingsMsg").textContent === w, row.failText + "The settings file could not be saved.");
        await until(page, (id) => document.getElementById(id).checked === true, row.id);
        assert.equal(await msg(), row.failText + "The settings file could not be saved.");
        delete bridge.rules[row.cmd];
      }
    }, { before: async (context, page) => { bridge = await watchBridge(page); } });
  });
});

test("theme: stored choice first, the native preference wins, persistence across a reload, system follow", async () => {
  const theme = (page) => page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem("tovali-theme"),
    document.querySelector(".theme-choice.active").dataset.themeChoice]);
  // Native "dark", local "light": light before get_settings answers, dark after.
  await withServer(async (server) => {
    let release;
    const held = new Promise((r) => { release = r; });
    await withPage(server, async (page) => {
      await page.waitForFunction(() => window.TovaliApp);
      assert.deepEqual(await theme(page), ["light", "light", "light"]);
      release();
      await until(page, () => document.documentElement.dataset.theme === "dark");
      assert.deepEqual(await theme(page), ["dark", "dark", "dark"]);
    }, {
      before: async (context, page) => {
        await context.addInitScript(() => { if (!sessionStorage.x) { localStorage.setItem("tovali-theme", "light"); sessionStorage.x = 1; } });
        // The held read must not run out its 6 s limit on a slow machine.
        await pauseClock(page);
        await watchBridge(page, { get_settings: { until: held } });
      },
    });
  }, { files: { "settings.json": { themePreference: "dark" } } });

  await withServer(async (server, dirs) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      assert.deepEqual(await theme(page), ["light", "system", "system"], "a stored \"blue\" counts as system");
      await page.click("nav .nav-item[data-view=settings]");
      await page.click("[data-theme-choice=dark]");
      await until(page, () => document.getElementById("settingsMsg").textContent === "Appearance: dark.");
      assert.deepEqual(bridge.named("set_theme_preference").map((c) => c.args), [{ preference: "dark" }]);
      assert.equal(JSON.parse(fs.readFileSync(path.join(dirs.data, "settings.json"), "utf8")).themePreference, "dark");
      // Choosing the theme in force still saves it.
      await page.click("[data-theme-choice=dark]");
      await bridge.sawAll("set_theme_preference", 2);
      await until(page, () => window.TovaliApp && document.getElementById("settingsMsg").textContent === "Appearance: dark.");
      assert.equal(bridge.named("set_theme_preference").length, 2);

      // After a reload the page is dark from its first paint.
      await page.reload();
      const first = await page.evaluate(() => document.documentElement.dataset.theme);
      assert.equal(first, "dark");
      await loaded(page);
      assert.deepEqual(await theme(page), ["dark", "dark", "dark"]);

      // A failed save shows why; the stored preference wins at the next
      // repaint. A refresh is held meanwhile, so no other repaint (the 15 s
      // one on a slow machine) comes first: its end is that next repaint.
      bridge.rules.set_theme_preference = { fail: "The settings file could not be saved." };
      let letStatus;
      bridge.rules.get_status = { until: new Promise((r) => { letStatus = r; }) };
      const reads = bridge.named("get_status").length;
      // Asked again while another refresh is still out (that one reads nothing).
      await eventually(async () => {
        await page.evaluate(() => { window.TovaliApp.refresh(); });
        return bridge.named("get_status").length > reads;
      }, "a held refresh");
      await page.click("nav .nav-item[data-view=settings]");
      await page.click("[data-theme-choice=light]");
      await until(page, () => document.getElementById("settingsMsg").textContent === "Could not save appearance: The settings file could not be saved.");
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
      delete bridge.rules.get_status;
      letStatus();
      await until(page, () => document.documentElement.dataset.theme === "dark");
      assert.equal(bridge.named("set_theme_preference").length, 3);
      delete bridge.rules.set_theme_preference;

      // "system" follows the system live; "light" does not.
      await page.click("[data-theme-choice=system]");
      await until(page, () => document.getElementById("settingsMsg").textContent === "Appearance: system.");
      await page.emulateMedia({ colorScheme: "dark" });
      await until(page, () => document.documentElement.dataset.theme === "dark");
      await page.emulateMedia({ colorScheme: "light" });
      await until(page, () => document.documentElement.dataset.theme === "light");
      await page.click("[data-theme-choice=light]");
      await until(page, () => document.getElementById("settingsMsg").textContent === "Appearance: light.");
      // A query made now hears the change after the page's own, which was
      // made at start-up: once it has, the page has had its say.
      await page.evaluate(() => {
        window.__darkHeard = false;
        matchMedia("(prefers-color-scheme: dark)").addEventListener("change", (e) => { if (e.matches) window.__darkHeard = true; });
      });
      await page.emulateMedia({ colorScheme: "dark" });
      await until(page, () => window.__darkHeard);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
    }, {
      before: async (context, page) => {
        await context.addInitScript(() => { if (!sessionStorage.x) { localStorage.setItem("tovali-theme", "blue"); sessionStorage.x = 1; } });
        bridge = await watchBridge(page);
      },
    });
  });
});

// ----------------------------------------------------- preview and timers

test("preview mode calls nothing and every native control says it runs in the app", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const ipc = [];
      page.on("request", (r) => { if (new URL(r.url()).pathname === "/__ipc") ipc.push(r.url()); });
      await page.waitForFunction(() => window.TovaliApp);
      await until(page, () => document.getElementById("statusTitle").textContent === "Preview mode");
      await page.clock.runFor(15000);
      assert.equal(await text(page, "#statusTitle"), "Preview mode");
      const press = async (view, selector, out, want) => {
        await page.evaluate((v) => window.TovaliApp.go(v), view);
        await page.click(selector);
        await until(page, ([o, w]) => document.getElementById(o).textContent === w, [out, want]);
      };
      await press("shield", "#scanFileBtn", "shieldMsg", "File scanning runs inside the installed Tovali app.");
      await press("shield", "#scanFolderBtn", "shieldMsg", "File scanning runs inside the installed Tovali app.");
      await press("settings", "#updateBtn", "updateMsg", "Update checks run inside the installed Tovali app.");
      await press("settings", "[data-theme-choice=dark]", "settingsMsg", "Appearance preview only here; it saves inside the installed app.");
      assert.equal(await page.evaluate(() => localStorage.getItem("tovali-theme")), "dark");
      for (const [id, label] of [["setWatcher", "Downloads watcher"], ["setAutostart", "Start at sign-in"], ["setWatchDesktop", "Desktop watching"]]) {
        await page.click("#" + id);
        await until(page, (w) => document.getElementById("settingsMsg").textContent === w, label + " can only be changed inside the installed Tovali app.");
        assert.equal(await page.locator("#" + id).isChecked(), true, id + " stays as it was");
      }
      // Cards and "Clear history" work on the page's own copy.
      await page.evaluate(() => {
        window.TovaliApp.state.scans = [{ path: "/x/a.exe", fileName: "a.exe", score: 80, flags: [], sha256: null, verdict: "High risk — do not open", cloud: "not_checked", quarantinedId: null, timestampSecs: 0 }];
        window.TovaliApp.state.alerts = [{ fileName: "a.exe", score: 80, flags: [], safestNextStep: "x", timestampSecs: 0 }];
        window.TovaliApp.render();
      });
      page.on("dialog", (d) => d.accept());
      await press("shield", "#scanList [data-open-file]", "shieldMsg", "Opening files runs inside the installed Tovali app.");
      await press("shield", "#scanList [data-reveal-file]", "shieldMsg", "Showing files runs inside the installed Tovali app.");
      await press("activity", "#clearAlertsBtn", "dlAlerts", "Nothing yet. You’re all clear so far.");
      assert.deepEqual(ipc, []);
    }, { before: (context, page) => page.clock.install() });
  }, { args: ["--preview"] });
});

test("timers: the 15 s loop, the 60 s engine spacing after a failure, and the failed reads", async () => {
  await withServer(async (server) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      const count = (cmd) => bridge.named(cmd).length;
      assert.equal(count("get_status"), 1);
      // The engine read starts once the first refresh is in.
      await bridge.sawAll("get_engine_status", 1);
      assert.equal(count("get_engine_status"), 1);
      const st = await page.evaluate(() => window.TovaliApp.state.loadErrorMsg);
      assert.equal(st, "x".repeat(140), "the first failure in list order, cut to 140");
      assert.equal(await text(page, "#engineLine"), "", "a failed engine read leaves the line empty");

      for (let i = 2; i <= 4; i++) {
        await markStatus(page);
        await page.clock.runFor(15000);
        await statusReplaced(page);
        assert.equal(count("get_status"), i, "refresh " + i + " at " + (i - 1) * 15 + " s");
        assert.equal(count("get_engine_status"), 1, "no engine read before 60 s");
      }
      delete bridge.rules.get_engine_status;
      delete bridge.rules.get_alerts;
      await page.clock.runFor(15000);
      await until(page, () => document.getElementById("engineLine").textContent !== "");
      assert.equal(count("get_engine_status"), 2, "the next try 60 s after the failed start");
      assert.match(await text(page, "#engineLine"), /^\d+ Tovali pattern rules run on every file\. (ClamAV|ClamAV is not)/);
      // Only get_account_status fails now: the hero keeps its state.
      const msg = await page.evaluate(() => window.TovaliApp.state.loadErrorMsg);
      assert.match(msg, /get_account_status/);
      assert.equal(await text(page, "#statusTitle"), "Protection is off");
    }, {
      before: async (context, page) => {
        // Only runFor moves the page's time: no refresh comes on its own.
        await pauseClock(page);
        bridge = await watchBridge(page, {
          get_engine_status: { fail: "probe failed" },
          get_alerts: { fail: "x".repeat(300) },
          get_account_status: { fail: "Command get_account_status not found" },
        });
      },
    });
  });
});

test("refresh: each read applies on its own, and a refresh in flight starts no second read", async () => {
  await withServer(async (server) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      const before = await page.evaluate(() => ({ ...window.TovaliApp.state }));
      assert.equal(before.alerts.length, 2);
      // get_settings answering null keeps the settings; get_alerts answering
      // null empties the list; a failed get_status keeps the last status.
      bridge.rules.get_settings = { reply: null };
      bridge.rules.get_alerts = { reply: null };
      bridge.rules.get_status = { fail: "The Tovali app did not answer." };
      await page.evaluate(() => window.TovaliApp.refresh());
      const after = await page.evaluate(() => window.TovaliApp.state);
      assert.deepEqual(after.settings, before.settings);
      assert.deepEqual(after.alerts, []);
      assert.deepEqual(after.status, before.status);
      assert.equal(after.loadErrorMsg, "The Tovali app did not answer.");
      assert.equal(await text(page, "#statusTitle"), "Protection is off", "the hero keeps the last status");
      assert.equal(await page.locator("#alertBadge").isVisible(), false);

      // While one refresh waits on get_status, more refreshes and an event
      // read nothing.
      let release;
      bridge.rules.get_status = { until: new Promise((r) => { release = r; }) };
      delete bridge.rules.get_settings;
      delete bridge.rules.get_alerts;
      const start = bridge.named("get_status").length;
      await page.evaluate(() => { window.__first = window.TovaliApp.refresh(); });
      await bridge.sawAll("get_status", start + 1);
      const extra = await page.evaluate(() => Promise.all([window.TovaliApp.refresh(), window.TovaliApp.refresh()]).then(() => "returned at once"));
      assert.equal(extra, "returned at once");
      assert.equal(bridge.named("get_status").length, start + 1);
      release();
      await page.evaluate(() => window.__first);
      assert.equal(bridge.named("get_status").length, start + 1);
      assert.equal(await page.evaluate(() => window.TovaliApp.state.alerts.length), 2);
    }, {
      before: async (context, page) => {
        // No 15 s refresh and no read time-out in the middle of the test.
        await pauseClock(page);
        bridge = await watchBridge(page);
      },
    });
  }, { files: { "alerts.json": [alert(0), alert(1)] } });
});

// ------------------------------------------------------- rough edges

// Whether an element lies wholly inside the window.
const inView = (page, sel) => page.evaluate((q) => {
  const r = document.querySelector(q).getBoundingClientRect();
  return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
}, sel);

test("Defender is offered only where the engine status says its tool is there", async () => {
  const scans = [scanRecord(0)];
  for (const installed of [false, true]) {
    await withServer(async (server) => {
      await withPage(server, async (page) => {
        await loaded(page);
        await page.click("nav .nav-item[data-view=shield]");
        await until(page, () => document.getElementById("engineLine").textContent.length > 0);
        await until(page, () => document.querySelectorAll("#scanList .alert button").length > 0);
        const buttons = await shownTexts(page.locator("#scanList .alert").first().locator("button"));
        const line = await text(page, "#engineLine");
        if (installed) {
          assert.ok(buttons.includes("Scan with Microsoft Defender"), buttons.join("|"));
          assert.match(line, /Microsoft Defender is available/);
        } else {
          assert.deepEqual(buttons, ["Open file", "Show in folder", "Quarantine this file", "Cloud hash check"]);
          assert.doesNotMatch(line, /Defender/);
        }
        // The advice to keep Defender on, on Home, File Shield and Settings.
        const advice = await page.locator("[data-av-advice], [data-av-keep]").allTextContents();
        assert.equal(advice.length, 3);
        assert.equal(advice.some((t) => /Defender|Windows/.test(t)), installed, advice.join(" | "));
      }, {
        before: async (context, page) => {
          await watchBridge(page, {
            get_scans: { reply: scans },
            get_engine_status: { patch: (v) => ({ ...v, defender: { installed } }) },
          });
        },
      });
    }, { config: { AI_BACKEND_BASE_URL: BACKEND } });
  }
});

test("a restored file's scan card follows the quarantine list: held, then back with its buttons; a deleted one offers none", async () => {
  const scans = [scanRecord(0, { fileName: "held.pdf.exe", score: 90, quarantinedId: "q-1" })];
  const item = {
    id: "q-1", originalPath: "/nowhere/held.pdf.exe", vaultPath: "/v/q-1", fileName: "held.pdf.exe", score: 90,
    flags: [], sha256: null, quarantinedAtSecs: 1797600000,
  };
  await withServer(async (server) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      await page.click("nav .nav-item[data-view=shield]");
      const card = page.locator("#scanList .alert").first();
      await until(page, () => document.querySelector("#scanList .alert") !== null);
      assert.match(await shownText(card.locator("p.small.muted").first()), /Quarantined$/);
      assert.equal(await card.locator("button").count(), 0);
      // Deleted: the entry left the list, the record still names it.
      bridge.rules.get_quarantine = { reply: [] };
      // The native side moves the list's revision when an item leaves it.
      let rev = 0;
      bridge.rules.get_status = { patch: (v) => ({ ...v, quarantineRevision: v.quarantineRevision + 1 + rev, scansRevision: v.scansRevision + rev, quarantineCount: 0 }) };
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => document.querySelector("#scanList .alert p.small.muted").textContent.endsWith("Deleted from quarantine"));
      assert.equal(await card.locator("button").count(), 0);
      // Restored: the native side takes the id off the record, and the card is an ordinary one again.
      bridge.rules.get_scans = { reply: [{ ...scans[0], quarantinedId: null }] };
      rev = 1;
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => !document.querySelector("#scanList .alert p.small.muted").textContent.includes("quarantine"));
      assert.doesNotMatch(await shownText(card.locator("p.small.muted").first()), /Quarantined/);
      assert.deepEqual(await shownTexts(card.locator("button")),
        ["Open file", "Show in folder", "Quarantine this file", "Cloud hash check"]);
    }, {
      before: async (context, page) => {
        bridge = await watchBridge(page, { get_scans: { reply: scans }, get_quarantine: { reply: [item] } });
      },
    });
  }, { config: { AI_BACKEND_BASE_URL: BACKEND } });
});

test("a vault id given again after its entry left counts as a newer quarantine, and the delete's line goes", async () => {
  // The vault names an entry by its second and hash: the same file held
  // again within that second gets the deleted entry's id back.
  const item = {
    id: "1797600000-abcdef", originalPath: "/nowhere/again.pdf.exe", vaultPath: "/v/1797600000-abcdef", fileName: "again.pdf.exe",
    score: 90, flags: [], sha256: null, quarantinedAtSecs: 1797600000,
  };
  await withServer(async (server) => {
    let bridge;
    await withPage(server, async (page) => {
      await loaded(page);
      await page.click("nav .nav-item[data-view=shield]");
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 1);
      bridge.rules.get_quarantine = { reply: [] };
      await page.locator("#quarantineList button", { hasText: "Delete permanently" }).click();
      await page.locator("#quarantineList .confirm button", { hasText: "Yes, delete permanently" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Quarantined file deleted.");
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 0);
      assert.equal(await text(page, "#shieldMsg"), "Quarantined file deleted.", "the list read after the delete keeps the line");
      bridge.rules.get_quarantine = { reply: [item] };
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 1);
      assert.equal(await text(page, "#shieldMsg"), "", "the entry back under its old id is a newer quarantine");
    }, {
      before: async (context, page) => {
        let rev = 0;
        bridge = await watchBridge(page, {
          get_quarantine: { reply: [item] },
          delete_quarantine: { reply: null },
          // The native side moves the list's revision whenever it changes.
          get_status: { patch: (v) => ({ ...v, quarantineRevision: v.quarantineRevision + ++rev }) },
        });
      },
    });
  }, { config: { AI_BACKEND_BASE_URL: BACKEND } });
});

test("the watcher tile's sentence follows its pill", async () => {
  await withServer(async (server) => {
    let bridge;
    await withPage(server, async (page) => {
      const on = { watcherEnabled: true, watcherRunning: true, watchingPath: "/h/Downloads", watchingPaths: ["/h/Downloads"] };
      bridge.rules.get_status = { patch: (v) => ({ ...v, ...on }) };
      await loaded(page);
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => document.getElementById("tileWatcherPill").textContent === "On");
      assert.equal(await text(page, "#statWatcherPath"), "Watching your Downloads folder.");
      assert.equal(await text(page, "#tileShieldDetail"), "Scanning 1 watched folder(s).");
      bridge.rules.get_status = { patch: (v) => ({ ...v, ...on, watcherEnabled: false, watcherRunning: false }) };
      await page.evaluate(() => window.TovaliApp.refresh());
      await until(page, () => document.getElementById("tileWatcherPill").textContent === "Off");
      assert.equal(await text(page, "#statWatcherPath"), "Not watching: turn the watcher on to check new files.");
      assert.equal(await text(page, "#tileShieldDetail"), "Not scanning new files while the watcher is off.");
    }, { before: async (context, page) => { bridge = await watchBridge(page); } });
  });
});

test("a message that answers a click is in sight: Protection switches, and restore far down the list", async () => {
  const scans = Array.from({ length: 30 }, (_, i) => scanRecord(i));
  const items = Array.from({ length: 12 }, (_, i) => ({
    id: "q-" + i, originalPath: "/nowhere/q-" + i + ".exe", vaultPath: "/v/q-" + i, fileName: "q-" + i + ".exe", score: 80,
    flags: ["Risky file type"], sha256: null, quarantinedAtSecs: 1797600000 - i,
  }));
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      page.on("dialog", (d) => d.accept());
      await loaded(page);
      await page.click("nav .nav-item[data-view=settings]");
      for (const id of ["setWatcher", "setWatchDesktop", "setWatchDocuments", "setAutoQuarantine"]) {
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.evaluate(() => { document.getElementById("settingsMsg").textContent = ""; });
        await page.locator("#" + id).click();
        await until(page, () => document.getElementById("settingsMsg").textContent.length > 0);
        assert.equal(await inView(page, "#settingsMsg"), true, id + ": its message is in sight");
      }
      await page.click("nav .nav-item[data-view=shield]");
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 12);
      const last = page.locator("#quarantineList .alert").last();
      await last.scrollIntoViewIfNeeded();
      assert.equal(await inView(page, "#shieldMsg"), false, "the message line starts out of sight");
      await last.locator("button", { hasText: "Restore file" }).click();
      await last.locator(".confirm button", { hasText: "Yes, restore" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Restored to /nowhere/q-11.exe");
      assert.equal(await inView(page, "#shieldMsg"), true, "restore: its message is in sight");
    }, {
      viewport: { width: 860, height: 600 },
      before: async (context, page) => {
        await watchBridge(page, {
          get_scans: { reply: scans }, get_quarantine: { reply: items },
          restore_quarantine: { reply: "/nowhere/q-11.exe" },
          set_watcher_enabled: { patch: (v) => v }, set_watch_folder: { patch: (v) => v },
        });
      },
    });
  });
});

// Notes, in every frame after layout and before paint (a resize observer
// on a box resized each frame), each card in the window whose contents the
// browser skips (content-visibility): a card the user would see empty.
function watchCardFrames() {
  window.__frames = 0;
  window.__emptyCards = [];
  const start = () => {
    const box = document.createElement("div");
    box.style.cssText = "position:fixed;left:0;top:0;height:1px;visibility:hidden;pointer-events:none";
    document.body.appendChild(box);
    let wide = false;
    const tick = () => { wide = !wide; box.style.width = wide ? "2px" : "1px"; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    new ResizeObserver(() => {
      window.__frames++;
      for (const card of document.querySelectorAll(".alert")) {
        const r = card.getBoundingClientRect();
        if (r.height === 0 || r.bottom <= 0 || r.top >= innerHeight) continue;
        if (card.firstElementChild && !card.firstElementChild.checkVisibility({ contentVisibilityAuto: true }))
          window.__emptyCards.push(card.querySelector("strong").textContent + " at " + Math.round(r.top));
      }
    }).observe(box);
  };
  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
}

test("no card shows empty for a frame: views opened, lists grown, and the page's own jumps to the top and to a message", async () => {
  const alerts = Array.from({ length: 80 }, (_, i) => alert(i));
  const items = Array.from({ length: 12 }, (_, i) => ({
    id: "q-" + i, originalPath: "/nowhere/q-" + i + ".exe", vaultPath: "/v/q-" + i, fileName: "q-" + i + ".exe", score: 80,
    flags: ["Risky file type"], sha256: null, quarantinedAtSecs: 1797600000 - i,
  }));
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      page.on("dialog", (d) => d.accept());
      const frames = () => page.evaluate(() => window.__frames);
      // A few frames drawn after the step, then what they showed.
      const emptyAfter = async (step) => {
        await until(page, (n) => window.__frames >= n, (await frames()) + 3);
        return page.evaluate((s) => window.__emptyCards.splice(0).map((c) => s + ": " + c), step);
      };
      // A jump of the test's own, as the user's scroll bar would make:
      // what it shows for a frame is the browser's doing; the card it goes
      // to is laid out, and the next frames are drawn, before going on.
      const jumpTo = async (card) => {
        await card.scrollIntoViewIfNeeded();
        await laidOut(card.locator("strong"));
        await until(page, (n) => window.__frames >= n, (await frames()) + 3);
        await page.evaluate(() => { window.__emptyCards.length = 0; });
      };
      await loaded(page);
      const empty = await emptyAfter("Home");
      await page.click("nav .nav-item[data-view=activity]");
      empty.push(...await emptyAfter("Activity opened"));
      await eventually(() => page.evaluate(() => {
        const bar = document.querySelector("#view-activity .list-more");
        if (bar.classList.contains("hidden")) return true;
        bar.querySelector("button").click();
        return false;
      }), "every alert shown");
      empty.push(...await emptyAfter("Activity grown"));
      await jumpTo(page.locator("#dlAlerts .alert").last());
      // Its own sidebar button again takes the view back to its top.
      await page.click("nav .nav-item[data-view=activity]");
      empty.push(...await emptyAfter("Activity again, from its end"));
      await page.click("nav .nav-item[data-view=shield]");
      empty.push(...await emptyAfter("File Shield opened"));
      const last = page.locator("#quarantineList .alert").last();
      await jumpTo(last);
      // Restore far down: the answer is brought into sight at the top.
      await last.locator("button", { hasText: "Restore file" }).click();
      await last.locator(".confirm button", { hasText: "Yes, restore" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Restored to "));
      empty.push(...await emptyAfter("the restore's message"));
      assert.deepEqual(empty, []);
    }, {
      viewport: { width: 860, height: 600 },
      before: async (context, page) => {
        await context.addInitScript(watchCardFrames);
        await watchBridge(page, {
          get_alerts: { reply: alerts }, get_scans: { reply: Array.from({ length: 30 }, (_, i) => scanRecord(i)) },
          get_quarantine: { reply: items }, restore_quarantine: { reply: "/nowhere/q-11.exe" },
        });
      },
    });
  });
});

// ------------------------------------------------------------ screenshots

test("screenshots of Home, File Shield and Settings at both sizes and in both themes", async () => {
  const alerts = Array.from({ length: 4 }, (_, i) => alert(i, { fileName: ["Invoice_0425.pdf.exe", "setup-crack.zip", "statement.docm", "payroll.js"][i], flags: ["Double extension (.pdf.exe) — a program pretending to be a document", "Risky file type"] }));
  await withServer(async (server, dirs) => {
    const { risky, plain } = makeFiles(dirs.home);
    for (const [w, h] of [[1120, 780], [860, 600]]) {
      for (const theme of ["light", "dark"]) {
        await withPage(server, async (page) => {
          await loaded(page);
          if (w === 1120 && theme === "light") {
            await page.click("nav .nav-item[data-view=shield]");
            for (const f of [plain, risky]) {
              await pickInDialog(server, page, "#scanFileBtn", f);
              await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Scanned "));
            }
          }
          await page.evaluate(() => window.TovaliApp.refresh());
          for (const view of ["home", "shield", "settings"]) {
            await page.evaluate((v) => window.TovaliApp.go(v), view);
            assert.deepEqual(await shownScreen(page), { view: "view-" + view, theme, dark: theme === "dark" });
            await saveShot(page, `page-${view}-${w}x${h}-${theme}.png`, { shows: "#view-" + view });
          }
        }, { viewport: { width: w, height: h }, colorScheme: theme });
      }
    }
  }, { files: { "alerts.json": alerts, "settings.json": { watchDesktop: false } } });
});

test("the other views' scripts load once Home has its status, or as soon as a sidebar button is reached", async () => {
  const theirs = () => [...document.scripts].map((s) => s.getAttribute("src"))
    .filter((s) => /^(page-list|view-check|view-tech[a-z-]*)\.js$/.test(s || ""));
  const all = ["page-list.js", "view-check.js", "view-tech-chat.js", "view-tech-panels.js", "view-tech-screen.js", "view-technician.js"];
  const ready = () => !!window.PageList && !!window.ViewTechnician;
  await withServer(async (server) => {
    for (const reach of [null, "shield"]) {
      let let_through;
      const status = new Promise((resolve) => { let_through = resolve; });
      const errors = await withPage(server, async (page) => {
        await page.waitForFunction(() => window.TovaliApp);
        assert.deepEqual(await page.evaluate(theirs), [], "none of them while Home waits for its status");
        if (reach) {
          // Reaching a button is enough, before any status.
          await page.hover(`nav .nav-item[data-view=${reach}]`);
          await until(page, ready);
          assert.equal(await page.evaluate(() => window.TovaliApp.state.status), null);
        }
        let_through();
        await loaded(page);
        await until(page, ready);
        assert.deepEqual((await page.evaluate(theirs)).sort(), all, "each once");
        // The Check engines still wait for their views.
        assert.equal(await page.evaluate(() => typeof window.TovaliScanner), "undefined");
      }, { before: async (context, page) => { await watchBridge(page, { get_status: { until: status } }); } });
      assert.deepEqual(errors, []);
    }
  });
});

test("Home shows the first status while the page's last scripts still load, and the other views wait for the start", async () => {
  const seen = () => ({
    title: document.getElementById("statusTitle").textContent,
    started: typeof window.TovaliApp !== "undefined",
    later: [...document.scripts].map((s) => s.getAttribute("src"))
      .filter((s) => /^(page-list|view-check|view-tech[a-z-]*)\.js$/.test(s || "")),
  });
  await withServer(async (server) => {
    let held = null;
    const errors = await withPage(server, async (page) => {
      assert.deepEqual(held, { title: "Protection is off", started: false, later: [] },
        "painted by Home's own script before the page starts, nothing later asked for");
      await loaded(page);
      await until(page, () => !!window.PageList);
      assert.equal(await text(page, "#statusTitle"), "Protection is off");
    }, {
      before: async (context, page) => {
        // The page's last script waits until Home has painted its status
        // (or the wait gives up); the page cannot start before it runs.
        await page.route("**/view-account.js", async (route) => {
          try {
            await until(page, () => document.getElementById("statusTitle").textContent === "Protection is off");
            held = await page.evaluate(seen);
          } catch (e) {
            held = { error: String(e) };
          }
          return route.fallback();
        });
      }
    });
    assert.deepEqual(errors, []);
  }, { files: { "settings.json": { watchDesktop: false } } });
});

// The desktop host serves the page with its first reads in a data block
// (dev serve does not): here the document is given one, written as the
// host writes it. The native status is held meanwhile, so what Home shows
// before the page starts can only come from the block.
const asHostWrites = (reads) => JSON.stringify(reads).replace(/[<>&\u2028\u2029]/g,
  (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
async function serveWithBlock(page, blockText) {
  await page.route((url) => url.pathname === "/" || url.pathname === "/index.html", async (route) => {
    const response = await route.fetch();
    const html = (await response.text()).replace("</head>",
      `<script type="application/json" id="tovali-first-reads">${blockText}</script></head>`);
    return route.fulfill({ response, body: html });
  });
}

test("a page served with its first reads draws Home from them before it starts; a bad or missing block asks natively", async () => {
  const seen = () => ({
    title: document.getElementById("statusTitle").textContent,
    path: document.getElementById("statWatcherPath").title,
    version: document.getElementById("versionLine").textContent,
    alerts: document.getElementById("statAlerts").textContent,
    recent: document.getElementById("dashAlerts").textContent.includes("evil-</script>.exe"),
    started: typeof window.TovaliApp !== "undefined",
    block: !!document.getElementById("tovali-first-reads"),
    injected: document.querySelectorAll("#dashAlerts img, #view-home script").length,
  });
  await withServer(async (server) => {
    let real;
    assert.deepEqual(await withPage(server, async (page) => {
      await loaded(page);
      real = await page.evaluate(() => {
        const a = window.TovaliApp.state;
        return { get_status: a.status, get_settings: a.settings, get_account_status: a.account };
      });
    }), []);
    const odd = "/home/ada/</script><script>window.__broke=1</script><img src=x>\u2028&amp;";
    const served = {
      ...real, get_status: { ...real.get_status, watcherRunning: true, watchingPath: odd },
      get_alerts: [alert(1, { fileName: "evil-</script>.exe" })],
    };
    const rows = [
      { name: "served", block: asHostWrites(served),
        before: { title: "You’re protected", path: odd, version: "v" + process.env.TOVALI_VERSION,
          alerts: "1", recent: true, started: false, block: false, injected: 0 }, early: 0 },
      { name: "not JSON", block: "{\"get_status\": {", before: { title: "Checking protection…", version: "…", alerts: "…" }, early: 1 },
      { name: "no status object", block: JSON.stringify({ ...real, get_status: [] }),
        before: { title: "Checking protection…", version: "…", alerts: "…" }, early: 1 },
    ];
    for (const row of rows) {
      let held = null;
      let bridge;
      let release;
      const errors = await withPage(server, async (page) => {
        const want = row.before;
        assert.deepEqual(Object.fromEntries(Object.keys(want).map((k) => [k, held[k]])), want, row.name + ": before the start");
        assert.equal(held.calls, row.early, row.name + ": status calls before the start");
        release();
        await loaded(page);
        // The page goes on with its own calls, and shows what they answer.
        await until(page, () => document.getElementById("statusTitle").textContent === "Protection is off");
        assert.equal(await page.evaluate(() => window.__broke), undefined, row.name);
        assert.ok(bridge.named("get_status").length >= 1, row.name);
      }, {
        before: async (context, page) => {
          bridge = await watchBridge(page, { get_status: { until: new Promise((r) => { release = r; }) } });
          await serveWithBlock(page, row.block);
          await page.route("**/view-account.js", async (route) => {
            try {
              if (row.early) await bridge.sawAll("get_status", 1);
              else await until(page, () => document.getElementById("dashAlerts").textContent !== "");
              held = { ...(await page.evaluate(seen)), calls: bridge.named("get_status").length };
            } catch (e) {
              held = { error: String(e) };
            }
            return route.fallback();
          });
        }
      });
      assert.deepEqual(errors, [], row.name);
    }
  });
});

test("a sign-in applied while a refresh is out is not undone by that refresh's older account status", async () => {
  let bridge;
  await withServer(async (server) => {
    let release;
    const errors = await withPage(server, async (page) => {
      await loaded(page);
      bridge.rules.get_account_status = { until: new Promise((r) => { release = r; }) };
      await markStatus(page);
      const before = bridge.named("get_account_status").length;
      await page.evaluate(() => { window.__held = window.TovaliApp.refresh(); });
      await bridge.sawAll("get_account_status", before + 1);
      await page.evaluate(() => window.TovaliApp.go("settings"));
      await page.fill("#accountEmail", "ann@example.com");
      await page.fill("#accountPassword", "secret");
      await page.click("#accountSignInBtn");
      await until(page, () => !document.getElementById("accountSignedIn").classList.contains("hidden"));
      release();
      await statusReplaced(page);
      // The refresh that carried the older reply is over, repaint included.
      await page.evaluate(() => window.__held);
      assert.equal(await page.locator("#accountSignedIn").isVisible(), true, "still signed in after the older reply");
      assert.equal(await page.evaluate(() => window.TovaliApp.state.account.email), "ann@example.com");
    }, {
      before: async (context, page) => {
        bridge = await watchBridge(page, {
          account_sign_in: { reply: { signedIn: true, email: "ann@example.com", plan: "free", deviceRegistered: false, queuedEvents: 0 } },
        });
      }
    });
    assert.deepEqual(errors, []);
  }, { config: { ACCOUNT_BASE_URL: "http://127.0.0.1:9", ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu" } });
});

test("the Check and Technician scripts load only when one of their views is about to open", async () => {
  await withServer(async (server) => {
    const errors = await withPage(server, async (page) => {
      await loaded(page);
      await markStatus(page);
      await page.evaluate(() => window.TovaliApp.refresh());
      const before = await page.evaluate(() => ({
        scripts: [...document.scripts].map((s) => s.getAttribute("src")).filter((s) => /^(rules|scanner|technician)\.js$/.test(s || "")),
        scanner: typeof window.TovaliScanner, ready: window.TovaliApp.viewsReady,
      }));
      assert.deepEqual(before, { scripts: [], scanner: "undefined", ready: false }, "nothing of theirs at start-up");
      // The pointer reaching the Check button is enough.
      await page.hover("nav .nav-item[data-view=check]");
      await until(page, () => window.TovaliApp.viewsReady);
      assert.equal(await page.evaluate(() => typeof window.TovaliScanner.scoreTextAsync), "function");
      await page.click("nav .nav-item[data-view=check]");
      assert.match(await text(page, "#rulesLine"), /^Rules \S+ · \d+ patterns · on-device$/);
    });
    assert.deepEqual(errors, []);
  });
});

test("render() paints the Check and Technician views from the page state, as it paints every other view", async () => {
  await withServer(async (server) => {
    const errors = await withPage(server, async (page) => {
      await loaded(page);
      await page.evaluate(() => window.TovaliApp.loadViews());
      const seen = await page.evaluate(() => {
        const s = window.TovaliApp.state;
        s.check.result = { score: 42, level: "caution", verdict: "Looks off", flags: ["One sign"], notes: [],
          safestNextStep: "Wait a day.", rulesVersion: "t1" };
        s.tech.mode = "guided";
        s.tech.panel = "techSystemPanel";
        s.tech.snapshot = { collectedAtSecs: 1797600000, osVersion: "Snapshot OS 1", protectionOn: true };
        s.tech.device = { osVersion: "Profile OS 2", displays: [] };
        s.tech.deviceRead = true;
        s.tech.log = [{ actionId: "flush_dns", success: true, outcome: "DNS flushed", timestampSecs: 1797600000 }];
        s.tech.logRead = true;
        s.tech.stop = true;
        window.TovaliApp.render();
        const $ = (id) => document.getElementById(id);
        const shown = (id) => !$(id).classList.contains("hidden");
        return {
          score: $("scanResult").querySelector(".score-num").textContent, card: shown("scanResult"),
          mode: $("techModeLine").textContent,
          chip: document.querySelector("#view-technician .mode-chip.active").getAttribute("data-mode"),
          panels: [shown("techSystemPanel"), shown("techLogPanel"), shown("techDevicePanel")],
          snapshot: $("techSnapshot").textContent.includes("Snapshot OS 1"),
          device: $("techDevice").textContent.includes("Profile OS 2"),
          log: $("techLog").textContent.includes("DNS flushed"),
          stop: shown("techStopBtn"),
        };
      });
      assert.deepEqual(seen, {
        score: "42", card: true, mode: "Guided: steps for you to follow. You make the changes.", chip: "guided",
        panels: [true, false, false], snapshot: true, device: true, log: true, stop: true,
      });
    });
    assert.deepEqual(errors, []);
  });
});

test("a file the watcher judged without moving it says why, on its alert and on its scan card", async () => {
  const written = "Not moved: another program still had this file open for writing, so Tovali judged what it could read and left it where it is.";
  const unreadable = "Not moved: Tovali could not read this file, so it was judged by its name and left where it is.";
  const alerts = [alert(0, { notMoved: "being_written" }), alert(1, { notMoved: "unreadable" }), alert(2)];
  const scans = [scanRecord(0, { notMoved: "being_written", score: 80 }), scanRecord(1, { notMoved: "unreadable" }), scanRecord(2)];
  await withServer(async (server) => {
    const errors = await withPage(server, async (page) => {
      await loaded(page);
      const notes = (sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((card) => {
        const note = card.querySelector(".not-moved");
        return note ? note.textContent : null;
      }), sel);
      assert.deepEqual(await notes("#dashAlerts .alert"), [written, unreadable, null]);
      await page.click("nav .nav-item[data-view=shield]");
      await until(page, () => document.querySelectorAll("#scanList .alert").length === 3);
      assert.deepEqual(await notes("#scanList .alert"), [written, unreadable, null]);
      await saveShot(page, "shield-not-moved.png");
    });
    assert.deepEqual(errors, []);
  }, { files: { "alerts.json": alerts, "scans.json": scans } });
});

test("screenshots of the changed texts at both sizes and in both themes", async () => {
  const SERVICES = { config: { ACCOUNT_BASE_URL: "http://127.0.0.1:9", ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu" } };
  const account = { signedIn: true, email: "ada@example.com", displayName: null, avatarUrl: null, plan: "free", deviceRegistered: true, queuedEvents: 0, lastSyncError: null, nextRetrySecs: null, syncing: false };
  const down = "Could not reach Tovali account service: nothing answered at its address. Check your internet connection, then try again.";
  const noKeyring = "Tovali could not protect your sign-in: no desktop keyring (GNOME Keyring or KWallet) is running, so nothing was saved. " +
    "Install or start a keyring (on most desktops the gnome-keyring package), log out of the desktop and back in, then sign in again.";
  const noBrowser = "Could not open your browser for Google sign-in: this desktop has no web browser set to open links. " +
    "Choose a default web browser in your system settings, then try again.";
  const card = async (page) => {
    await page.click("nav .nav-item[data-view=settings]");
    await page.evaluate(() => document.getElementById("accountCard").scrollIntoView({ block: "center" }));
  };
  const states = [
    { name: "home-cannot-use-folder", view: "home",
      rules: { get_status: { patch: (s) => ({ ...s, watcherRunning: true, dataFolderUnavailable: { path: "/home/ada/.local/share/com.tovaliapp.tovali", reason: "/home/ada/.local/share is a file, not a folder: File exists (os error 17)" } }) } },
      ready: (page) => until(page, () => document.querySelectorAll("#homeNotice p").length === 2) },
    { name: "home-lists-not-saved", view: "home",
      rules: { get_status: { patch: (s) => ({ ...s, watcherRunning: true, saveFailed: { file: "alerts.json", error: "Read-only file system (os error 30)", files: ["alerts.json", "scans.json"], folder: "/home/ada/.local/share/com.tovaliapp.tovali" } }) } },
      ready: (page) => until(page, () => document.querySelectorAll("#homeNotice p").length === 2) },
    { name: "shield-lists-not-saved", view: "shield",
      rules: { get_status: { patch: (s) => ({ ...s, saveFailed: { file: "quarantine.json", error: "Operation not permitted (os error 1)", files: ["quarantine.json"], folder: "/home/ada/.local/share/com.tovaliapp.tovali" } }) } },
      ready: (page) => until(page, () => document.querySelectorAll("#shieldNotice p").length === 2) },
    { name: "home-before-first-status", view: "home", hold: true, rules: { get_status: { hold: true } } },
    { name: "account-no-keyring", services: true,
      rules: { get_account_status: { reply: { ...account, signedIn: false, email: null, plan: null } }, account_sign_in: { fail: noKeyring } },
      act: async (page) => {
        await card(page);
        await page.fill("#accountEmail", "ada@example.com");
        await page.fill("#accountPassword", "password");
        await page.click("#accountSignInBtn");
        await until(page, (t) => document.getElementById("accountMsg").textContent === t, noKeyring);
      } },
    { name: "account-google-no-browser", services: true,
      rules: { get_account_status: { reply: { ...account, signedIn: false, email: null, plan: null } }, account_google_sign_in: { fail: noBrowser } },
      act: async (page) => {
        await card(page);
        await page.click("#accountGoogleBtn");
        await until(page, (t) => document.getElementById("accountMsg").textContent === t, noBrowser);
      } },
    { name: "account-service-down", services: true,
      rules: { get_account_status: { reply: { ...account, deviceRegistered: false, lastSyncError: down } } },
      act: async (page) => {
        await card(page);
        await until(page, () => /Last sync note: Could not reach/.test(document.getElementById("accountSyncLine").textContent));
      } },
    { name: "account-sync-waiting", services: true,
      rules: {
        get_account_status: { reply: { ...account, queuedEvents: 1, nextRetrySecs: Math.floor(Date.now() / 1000) + 60 } },
        account_sync_now: { reply: { ...account, queuedEvents: 1, syncing: true } },
      },
      act: async (page) => {
        await card(page);
        await page.click("#accountSyncBtn");
        await until(page, () => /^Nothing was sent yet/.test(document.getElementById("accountMsg").textContent));
      } },
  ];
  for (const state of states) {
    await withServer(async (server) => {
      for (const [w, h] of [[1120, 780], [860, 600]]) {
        for (const theme of ["light", "dark"]) {
          await withPage(server, async (page) => {
            if (state.hold) await page.waitForFunction(() => window.TovaliApp);
            else await loaded(page);
            if (state.view) await page.evaluate((v) => window.TovaliApp.go(v), state.view);
            if (state.ready) await state.ready(page);
            if (state.act) await state.act(page);
            await saveShot(page, `texts-${state.name}-${w}x${h}-${theme}.png`);
          }, { viewport: { width: w, height: h }, colorScheme: theme, before: async (context, page) => { await watchBridge(page, state.rules); } });
        }
      }
    }, state.services ? SERVICES : {});
  }
});

// What the page offers and where it shows it: features whose service this
// build lacks are shown as unavailable before the user acts, what the user
// just asked for is in sight when it arrives, and colours that carry a
// meaning match it.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { withServer, withPage, saveShot, pickInDialog, routeCommands } from "./harness.mjs";

const SERVICES = {
  AI_BACKEND_BASE_URL: "http://127.0.0.1:9/api",
  ACCOUNT_BASE_URL: "http://127.0.0.1:9",
  ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu",
};
const NOT_SET_UP = "Sign-in isn't available in this build of Tovali: no account service is set up.";

const loaded = (page) => page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
const until = (page, fn, arg) => page.waitForFunction(fn, arg);

// The bridge calls the page made, by command name.
function recordCalls(page) {
  const calls = [];
  page.on("request", (r) => {
    if (r.url().endsWith("/__ipc")) calls.push(r.postDataJSON().cmd);
  });
  return calls;
}

// An element's box against the window: wholly inside, at least `margin`
// px from the top and bottom edges.
function box(page, sel) {
  return page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, height: r.height, window: window.innerHeight };
  }, sel);
}

async function runExample(page) {
  await page.click("nav .nav-item[data-view=check]");
  await until(page, () => window.TovaliApp.viewsReady);
  await page.click("#view-check [data-example=bec]");
  await until(page, () => document.querySelector("#scanResult .verdict-hero") !== null);
}

test("a build without an account or AI service shows both as unavailable where they are offered", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const calls = recordCalls(page);
      await loaded(page);
      // Sidebar: no invitation to sign in.
      assert.equal(await page.locator("#accountChipName").innerText(), "This device only");
      assert.equal(await page.locator("#accountChipDetail").innerText(), "No account in this build");
      assert.equal(await page.locator("#signInBtn").getAttribute("aria-label"), "Open account settings");
      // Settings: the form in sight but disabled, with the one sentence.
      await page.click("#signInBtn");
      await until(page, () => document.getElementById("view-settings").classList.contains("active"));
      assert.equal(await page.locator("#accountLine").innerText(), NOT_SET_UP);
      for (const id of ["accountEmail", "accountPassword", "accountGoogleBtn", "accountSignInBtn", "accountMagicBtn"]) {
        assert.equal(await page.locator("#" + id).isDisabled(), true, id);
      }
      const card = await box(page, "#accountCard");
      assert.ok(card.top >= 0 && card.top < card.window, "the chip brings the Account card into sight");
      assert.equal(calls.includes("account_google_sign_in"), false, "nothing is started that cannot work");
      // Check: no AI button on a result.
      await runExample(page);
      assert.equal(await page.locator("#explainAiBtn").count(), 0);
      // Technician: no screen sharing offered, and the foot says why.
      await page.click("nav .nav-item[data-view=technician]");
      assert.equal(await page.locator("#techScreenBtn").isVisible(), false);
      assert.match(await page.locator("#techFoot").innerText(), /no AI service/);
      // File Shield: the limits text explains no cloud check.
      await page.click("nav .nav-item[data-view=shield]");
      await page.click("#view-shield details summary");
      assert.doesNotMatch(await page.locator("#view-shield .limits").innerText(), /Cloud check/);
    });
  });
});

test("a build with both services keeps the sign-in form, the AI button, screen sharing and the cloud-check note", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await loaded(page);
      assert.equal(await page.locator("#accountChipName").innerText(), "Continue with Google");
      assert.equal(await page.locator("#signInBtn").getAttribute("aria-label"), "Sign in with Google");
      await page.click("nav .nav-item[data-view=settings]");
      assert.match(await page.locator("#accountLine").innerText(), /^Not signed in\./);
      for (const id of ["accountEmail", "accountPassword", "accountGoogleBtn", "accountSignInBtn", "accountMagicBtn"]) {
        assert.equal(await page.locator("#" + id).isDisabled(), false, id);
      }
      await runExample(page);
      assert.equal(await page.locator("#explainAiBtn").innerText(), "Explain with AI");
      await page.click("nav .nav-item[data-view=technician]");
      assert.equal(await page.locator("#techScreenBtn").isVisible(), true);
      assert.equal(await page.locator("#techScreenBtn").getAttribute("title"), "Optional: share one screenshot with Tovali AI");
      await page.click("nav .nav-item[data-view=shield]");
      await page.click("#view-shield details summary");
      assert.match(await page.locator("#view-shield .limits").innerText(), /Cloud check is hash-only/);
    });
  }, { config: SERVICES });
});

test("at 860x600 what the user asked for is in sight: a Check result, a Settings answer, the chat with every panel open", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await loaded(page);
      await runExample(page);
      const result = await box(page, "#scanResult");
      assert.ok(result.top >= 0 && result.top < result.window / 3, "the result's head is high in the window: " + JSON.stringify(result));

      await page.click("nav .nav-item[data-view=settings]");
      await page.locator("#setNotifications").click();
      await until(page, () => document.getElementById("settingsMsg").textContent.length > 0);
      const msg = await box(page, "#settingsMsg");
      assert.ok(msg.top >= 60 && msg.bottom <= msg.window - 60, "the answer is away from the window's edges: " + JSON.stringify(msg));

      await page.click("nav .nav-item[data-view=technician]");
      await until(page, () => window.TovaliApp.viewsReady);
      for (const id of ["techSystemBtn", "techLogBtn", "techDeviceBtn"]) {
        await page.click("#" + id);
        await until(page, (b) => document.getElementById(b).getAttribute("aria-expanded") === "true", id);
        const chat = await box(page, "#techChat");
        const composer = await box(page, ".tech-composer");
        assert.ok(chat.height >= 150, id + ": the chat keeps a usable height: " + JSON.stringify(chat));
        assert.ok(chat.top >= 0 && chat.bottom <= composer.top, id + ": the chat is in the window, above the composer");
        assert.ok(composer.bottom <= composer.window, id + ": the composer is in the window");
        assert.ok(composer.height <= 0.25 * composer.window, "the composer takes at most a quarter: " + composer.height);
      }
      await page.click("#techSystemBtn");
      // An answer lands in sight in the chat's own scroll.
      await page.fill("#techInput", "My computer is slow and freezes");
      await page.click("#techSendBtn");
      await until(page, () => document.querySelectorAll("#techChat .tech-msg").length >= 2);
      const last = await page.evaluate(() => {
        const el = document.querySelector("#techChat").lastElementChild.getBoundingClientRect();
        const c = document.querySelector("#techChat").getBoundingClientRect();
        return { top: el.top, chatTop: c.top, chatBottom: c.bottom };
      });
      assert.ok(last.top >= last.chatTop - 1 && last.top < last.chatBottom, "the answer's start is in the chat: " + JSON.stringify(last));
      await saveShot(page, "technician-panels-860x600.png");
    }, { viewport: { width: 860, height: 600 } });
  });
});

test("a clean file's card is not drawn in the suspicious amber", async () => {
  const record = (i, score) => ({
    id: 7000 + i, path: `/nowhere/f-${i}.pdf`, fileName: `f-${i}.pdf`, score, flags: [], sha256: null, sizeBytes: 1,
    verdict: "v", cloud: "not_checked", quarantinedId: null, timestampSecs: 1797600000 - i,
  });
  await withServer(async (server) => {
    for (const scheme of ["light", "dark"]) {
      await withPage(server, async (page) => {
        await loaded(page);
        await page.click("nav .nav-item[data-view=shield]");
        await until(page, () => document.querySelectorAll("#scanList .alert").length === 3);
        const looks = await page.evaluate(() => Array.from(document.querySelectorAll("#scanList .alert")).map((c) => {
          const s = getComputedStyle(c);
          return { border: s.borderLeftColor, score: getComputedStyle(c.querySelector(".alert-score")).color };
        }));
        const [clean, suspicious, high] = looks;
        assert.notEqual(clean.border, suspicious.border, scheme + ": border");
        assert.notEqual(clean.score, suspicious.score, scheme + ": score");
        assert.notEqual(suspicious.border, high.border, scheme);
      }, { colorScheme: scheme });
    }
  }, { files: { "scans.json": [record(0, 0), record(1, 25), record(2, 80)] } });
});

test("a dark choice is dark from the first Home paint, before the page has started", async () => {
  await withServer(async (server) => {
    let held = null;
    await withPage(server, async (page) => {
      assert.deepEqual(held, { title: "Protection is off", theme: "dark", started: false });
      await loaded(page);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
    }, {
      before: async (context, page) => {
        // The page's last script waits until Home has painted its status,
        // so what shows then was drawn before the page started.
        await page.route("**/view-account.js", async (route) => {
          try {
            await until(page, () => document.getElementById("statusTitle").textContent === "Protection is off");
            held = await page.evaluate(() => ({
              title: document.getElementById("statusTitle").textContent,
              theme: document.documentElement.getAttribute("data-theme"),
              started: typeof window.TovaliApp !== "undefined",
            }));
          } catch (e) {
            held = { error: String(e) };
          }
          return route.fallback();
        });
      },
    });
  }, { files: { "settings.json": { themePreference: "dark", watcherEnabled: false } } });
});

// The hero's button as drawn: its colours and what it says.
const heroButton = (page) => page.evaluate(() => {
  const b = document.getElementById("statusToggleBtn");
  const s = getComputedStyle(b);
  return { text: b.textContent, background: s.backgroundColor, color: s.color, border: s.borderTopColor };
});
const heroTitle = (page, title) => until(page, (t) => document.getElementById("statusTitle").textContent === t, title);

test("a Home that cannot save neither dresses Turn off as the call to act nor offers what cannot work", async () => {
  const shareIsAFile = { homeFiles: { ".local/share": "not a folder" }, dataDir: (home) => path.join(home, ".local/share/com.tovaliapp.tovali") };
  const rows = [
    { name: "protected", title: "You’re protected", args: ["--background"], autostart: true },
    { name: "off", title: "Protection is off", autostart: true },
    { name: "can't save", title: "Tovali can’t save its lists", args: ["--background"], autostart: false, ...shareIsAFile },
  ];
  const looks = {};
  for (const row of rows) {
    await withServer(async (server, { home }) => {
      await withPage(server, async (page) => {
        await loaded(page);
        await heroTitle(page, row.title);
        looks[row.name] = await heroButton(page);
        const detail = await page.locator("#statusDetail").innerText();
        assert.equal(detail.includes("Tovali starts when you sign in"), row.autostart && row.name !== "off", row.name + ": " + detail);
        if (row.name !== "can't save") return;
        assert.equal(await page.locator("#statusEyebrow").innerText(), "ACTION NEEDED");
        const share = path.join(home, ".local/share");
        const esc = (t) => t.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
        // Our sentence and its safe next step; the system's words after, on their own line.
        assert.match(await page.locator("#homeNotice").innerText(),
          new RegExp("Rename or move the file " + esc(share) + " so Tovali can make its folder there, then restart Tovali\\.\n+" +
            "What the system said: " + esc(share) + " is a file, not a folder: File exists \\(os error 17\\)$"));
        // File Shield: nothing is said to be held or offered to be held.
        await page.click("nav .nav-item[data-view=shield]");
        assert.match(await page.locator("#shieldSub").innerText(), /High-risk files are flagged but stay where they are until/);
        assert.equal(await page.locator("#quarantineList").innerText(),
          "Nothing can be held here until Tovali can use its data folder (see above).");
        const file = path.join(home, "Downloads", "invoice.pdf.exe");
        fs.writeFileSync(file, Buffer.concat([Buffer.from([0x4d, 0x5a, 0x90, 0]), Buffer.from(" powershell -enc AAAA")]));
        await pickInDialog(server, page, "#scanFileBtn", file);
        await until(page, () => document.getElementById("shieldMsg").textContent.startsWith("Scanned "));
        await until(page, () => document.querySelector("#scanList .alert") !== null);
        for (const list of ["#manualResult", "#scanList"]) {
          const buttons = await page.locator(list + " .alert").first().locator("button").allInnerTexts();
          assert.ok(buttons.includes("Open file"), list + ": the card keeps its other buttons: " + buttons.join("|"));
          assert.ok(!buttons.includes("Quarantine this file"), list + ": " + buttons.join("|"));
        }
        for (const theme of ["light", "dark"]) {
          await page.evaluate((t) => window.TovaliApp.applyTheme(t), theme);
          await page.evaluate(() => window.TovaliApp.go("home"));
          await saveShot(page, `home-cannot-save-860x600-${theme}.png`);
          await page.evaluate(() => window.TovaliApp.go("shield"));
          await saveShot(page, `shield-cannot-save-860x600-${theme}.png`);
        }
      }, { viewport: { width: 860, height: 600 } });
    }, { args: row.args || [], homeFiles: row.homeFiles, dataDir: row.dataDir });
  }
  assert.equal(looks["can't save"].text, "Turn off");
  assert.deepEqual(looks["can't save"], looks.protected, "the same quiet button as when protected");
  assert.notEqual(looks.off.background, looks.protected.background, "the test tells the bright call to act apart");
});

test("a scan card names the cloud hash check only in a build that has one", async () => {
  const record = {
    id: 7100, path: "/nowhere/report.pdf", fileName: "report.pdf", score: 10, flags: [], sha256: "ab".repeat(32), sizeBytes: 1,
    verdict: "No local red flags found", cloud: "not_checked", quarantinedId: null, timestampSecs: 1797600000,
  };
  for (const row of [{ name: "no AI service", config: undefined, cloud: false }, { name: "AI service", config: SERVICES, cloud: true }]) {
    await withServer(async (server) => {
      await withPage(server, async (page) => {
        await loaded(page);
        await page.click("nav .nav-item[data-view=shield]");
        await until(page, () => document.querySelector("#scanList .alert .hash") !== null);
        const card = await page.locator("#scanList .alert").first().innerText();
        assert.match(card, /SHA-256: (ab){32}/, row.name);
        assert.equal(/Cloud hash check/.test(card), row.cloud, row.name + ": " + card);
        if (row.cloud) assert.match(card, /Cloud hash check: not run yet/);
      });
    }, { config: row.config, files: { "scans.json": [record] } });
  }
});

test("the sidebar's first frame offers what the build has, before the page has started", async () => {
  const rows = [
    { name: "no account service", config: undefined, chip: ["This device only", "No account in this build", "T", "Open account settings"] },
    { name: "an account service", config: SERVICES, chip: ["Continue with Google", "Attach your Tovali account", "G", "Sign in with Google"] },
  ];
  const chip = () => ({
    shown: [document.getElementById("accountChipName").textContent, document.getElementById("accountChipDetail").textContent,
      document.getElementById("accountAvatar").textContent, document.getElementById("signInBtn").getAttribute("aria-label")],
    started: typeof window.TovaliApp !== "undefined",
  });
  for (const row of rows) {
    await withServer(async (server) => {
      let held = null;
      await withPage(server, async (page) => {
        assert.deepEqual(held, { shown: row.chip, started: false }, row.name);
        await loaded(page);
        // The page's own paint says the same.
        assert.deepEqual((await page.evaluate(chip)).shown, row.chip, row.name);
      }, {
        before: async (context, page) => {
          // The page's last script is held: what shows meanwhile is the markup.
          await page.route("**/view-account.js", async (route) => {
            try {
              await until(page, () => document.getElementById("accountChipName") !== null);
              held = await page.evaluate(chip);
            } catch (e) {
              held = { error: String(e) };
            }
            return route.fallback();
          });
        },
      });
    }, { config: row.config });
  }
});

// Two boxes as drawn: both wholly in the window and apart.
function bothInSight(a, b) {
  const inside = (r) => r.height > 0 && r.top >= 0 && r.bottom <= r.window;
  const apart = a.bottom <= b.top || b.bottom <= a.top;
  return inside(a) && inside(b) && apart;
}
const boxOf = (locator) => locator.evaluate((el) => {
  const r = el.getBoundingClientRect();
  return { top: r.top, bottom: r.bottom, height: r.height, window: window.innerHeight };
});

test("at 860x600 a Settings answer and a quarantine confirmation leave what they speak of in sight", async () => {
  const items = Array.from({ length: 12 }, (_, i) => ({
    id: "q-" + i, originalPath: "/nowhere/q-" + i + ".exe", vaultPath: "/v/q-" + i, fileName: "q-" + i + ".exe", score: 80,
    flags: ["Risky file type"], sha256: null, quarantinedAtSecs: 1797600000 - i,
  }));
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const dialogs = [];
      page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss(); });
      const bridge = await routeCommands(page, { get_quarantine: items, restore_quarantine: (a) => "/nowhere/" + a.id + ".exe", delete_quarantine: null });
      await page.reload();
      await loaded(page);
      await page.click("nav .nav-item[data-view=settings]");
      for (const id of ["setWatcher", "setWatchDesktop", "setWatchDocuments", "setAutoQuarantine", "setNotifications", "setAutostart"]) {
        await page.evaluate(() => { window.scrollTo(0, 0); document.getElementById("settingsMsg").textContent = ""; });
        const row = page.locator(".setting", { has: page.locator("#" + id) });
        await page.locator("#" + id).click();
        await until(page, () => document.getElementById("settingsMsg").textContent.length > 0);
        const [sw, msg] = [await boxOf(row), await boxOf(page.locator("#settingsMsg"))];
        assert.ok(bothInSight(sw, msg), id + ": the switch " + JSON.stringify(sw) + " and its answer " + JSON.stringify(msg));
      }
      await page.click("nav .nav-item[data-view=shield]");
      await until(page, () => document.querySelectorAll("#quarantineList .alert").length === 12);
      const rows = [
        { button: "Restore file", at: 11, yes: "Yes, restore", cmd: "restore_quarantine" },
        { button: "Delete permanently", at: 11, yes: "Yes, delete permanently", cmd: "delete_quarantine" },
        { button: "Restore file", at: 5, yes: "Yes, restore", cmd: "restore_quarantine" },
        { button: "Delete permanently", at: 0, yes: "Yes, delete permanently", cmd: "delete_quarantine" },
      ];
      for (const row of rows) {
        const card = page.locator("#quarantineList .alert").nth(row.at);
        await card.scrollIntoViewIfNeeded();
        await card.locator("button", { hasText: row.button }).click();
        assert.deepEqual(dialogs, [], "no dialog covers the card");
        const ask = card.locator(".confirm");
        await ask.waitFor();
        const [name, question] = [await boxOf(card.locator(".alert-head")), await boxOf(ask)];
        assert.ok(bothInSight(name, question), row.button + " on card " + row.at + ": the file's name " + JSON.stringify(name) +
          " and the question " + JSON.stringify(question));
        assert.match(await ask.innerText(), row.cmd === "restore_quarantine" ? /^Restore this file to its original location\?/ : /^Permanently delete this quarantined file\?/);
        // Cancel: nothing is called and the question goes.
        await ask.locator("button", { hasText: "Cancel" }).click();
        await ask.waitFor({ state: "detached" });
        assert.equal(bridge.named(row.cmd).length, 0, row.button + ": cancelled");
      }
      // Yes: the action runs on that file.
      const card = page.locator("#quarantineList .alert").nth(3);
      await card.scrollIntoViewIfNeeded();
      await card.locator("button", { hasText: "Restore file" }).click();
      await card.locator(".confirm button", { hasText: "Yes, restore" }).click();
      await until(page, () => document.getElementById("shieldMsg").textContent === "Restored to /nowhere/q-3.exe");
      assert.deepEqual(bridge.named("restore_quarantine").map((c) => c.args), [{ id: "q-3" }]);
      for (const theme of ["light", "dark"]) {
        await page.evaluate((t) => window.TovaliApp.applyTheme(t), theme);
        const last = page.locator("#quarantineList .alert").last();
        await last.scrollIntoViewIfNeeded();
        await last.locator("button", { hasText: "Delete permanently" }).click();
        await last.locator(".confirm").waitFor();
        await saveShot(page, `shield-confirm-860x600-${theme}.png`);
        await last.locator(".confirm button", { hasText: "Cancel" }).click();
      }
    }, { viewport: { width: 860, height: 600 } });
  });
});

// The account screens and the Check view against `tovali-dev serve`. Account
// replies are played through Playwright routing of "/__ipc" so every face of
// the card is exact; the Check view runs the real scorer in its worker.
import test from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { withServer, withPage, saveShot, shownScreen, eventually, pauseClock, refreshNow, routeCommands, withStub } from "./harness.mjs";

// The account replies routed (harness `routeCommands`), then the page
// loaded again with them in place.
async function routeAccount(page, replies) {
  const routed = await routeCommands(page, replies);
  await page.reload();
  // The Check and Technician scripts load when one of those views is about
  // to open; these cases open them, so they are started up front.
  await page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
  await page.evaluate(() => window.TovaliApp.loadViews());
  await page.waitForFunction(() => window.TovaliApp.viewsReady);
  return routed;
}

// A build with both services set up (nothing listens there: every account
// and AI reply these cases need is routed).
const SERVICES = {
  config: {
    AI_BACKEND_BASE_URL: "http://127.0.0.1:9/api", ACCOUNT_BASE_URL: "http://127.0.0.1:9",
    ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu",
  },
};
const OUT = { signedIn: false, email: null, displayName: null, avatarUrl: null, plan: null, deviceRegistered: false, queuedEvents: 0, lastSyncError: null };
const IN = { ...OUT, signedIn: true, email: "ada@example.com", plan: "free", deviceRegistered: true };
const txt = (page, sel) => page.innerText(sel);
// A reply the test lets through once it has looked at the waiting state.
function gate() {
  let open;
  const until = new Promise((resolve) => (open = resolve));
  return { until, open };
}

test("the account card and chip in each signed-in face", async () => {
  const rows = [
    { status: OUT, chip: "Continue with Google", detail: "Attach your Tovali account", badge: "Free plan", avatar: "G", label: "Sign in with Google",
      line: "Not signed in. Stats are from this device only; sign in (Settings → Account) to sync checks and quarantine history to your dashboard." },
    { status: IN, chip: "ada@example.com", detail: "Free plan", badge: "Free plan", avatar: "A", label: "Open account settings",
      line: "Signed in as ada@example.com · Free plan. Checks sync to your dashboard (scores and flags only).",
      who: "Signed in as ada@example.com on the Free plan.", sync: "This device is registered to your account. Everything is synced." },
    { status: { ...IN, displayName: "<b>Ada</b>", plan: null, deviceRegistered: false, queuedEvents: 3, lastSyncError: "Account service returned 503" },
      chip: "<b>Ada</b>", detail: "Account attached · ada@example.com", badge: "Signed in", avatar: "<",
      who: "Signed in as ada@example.com. Plan will appear once it loads from your account.",
      sync: "Registering this device… 3 event(s) waiting to sync (they upload automatically when you are back online). Last sync note: Account service returned 503" },
    { status: { ...IN, email: null, displayName: "zoë", avatarUrl: "http://images.example/z.png", plan: "pro" }, chip: "zoë", detail: "Pro plan", badge: "Pro plan", avatar: "Z",
      line: "Signed in as your account · Pro plan. Checks sync to your dashboard (scores and flags only)." },
    // The sign-in's "linking" line stays while the link goes on, and goes once
    // a pass has left a note: the service is down, so it is no longer linking.
    { status: { ...IN, deviceRegistered: false }, chip: "ada@example.com", detail: "Free plan", badge: "Free plan", avatar: "A",
      msgBefore: "Signed in. This device is linking to your account and syncing in the background.",
      msg: "Signed in. This device is linking to your account and syncing in the background." },
    { status: { ...IN, deviceRegistered: false, lastSyncError: "Could not reach Tovali account service: nothing answered at its address. Check your internet connection, then try again." },
      chip: "ada@example.com", detail: "Free plan", badge: "Free plan", avatar: "A",
      msgBefore: "Signed in. This device is linking to your account and syncing in the background.", msg: "",
      sync: "Registering this device… The last sync did not go through. Last sync note: Could not reach Tovali account service: nothing answered at its address. Check your internet connection, then try again." },
  ];
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      let current = rows[0].status;
      await routeAccount(page, { get_account_status: () => current });
      await page.click('[data-view="settings"]');
      for (const row of rows) {
        current = row.status;
        if (row.msgBefore) await page.evaluate((m) => { document.getElementById("accountMsg").textContent = m; }, row.msgBefore);
        await refreshNow(page);
        if (row.msg !== undefined) assert.equal(await page.textContent("#accountMsg"), row.msg);
        assert.equal(await txt(page, "#accountChipName"), row.chip);
        assert.equal(await txt(page, "#accountChipDetail"), row.detail);
        assert.equal(await txt(page, "#planBadge"), row.badge);
        assert.equal(await txt(page, "#accountAvatar"), row.avatar, "an http avatar is never loaded");
        assert.equal(await page.locator("#accountAvatar img").count(), 0);
        if (row.label) assert.equal(await page.getAttribute("#signInBtn", "aria-label"), row.label);
        if (row.line) assert.equal(await page.textContent("#accountLine"), row.line);
        if (row.who) assert.equal(await page.textContent("#accountWho"), row.who);
        if (row.sync) assert.equal(await page.textContent("#accountSyncLine"), row.sync);
        assert.equal(await page.isVisible("#accountSignedIn"), row.status.signedIn);
      }
    });
  }, SERVICES);
});

test("password, e-mail code, sync now and sign out", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      let status = OUT;
      let signIns = 0;
      const firstSignIn = gate();
      const r = await routeAccount(page, {
        get_account_status: () => status,
        account_sign_in: (args) => (++signIns === 1 ? { fail: "Email or password is incorrect.", until: firstSignIn.until } : ((status = IN), { value: IN, delay: 200 })),
        account_request_magic_link: "Check your email: Tovali sent a sign-in link and a code. Enter the code here to link this app, or open the link to sign in on the website.",
        account_verify_code: () => ((status = IN), IN),
        account_sync_now: () => ({ ...IN, queuedEvents: 2 }),
        account_sign_out: () => ((status = OUT), OUT),
      });
      await page.click('[data-view="settings"]');
      await page.fill("#accountEmail", "  ada@example.com ");
      await page.fill("#accountPassword", " secret ");
      await page.click("#accountSignInBtn");
      assert.equal(await txt(page, "#accountMsg"), "Signing in…");
      assert.ok(await page.isDisabled("#accountGoogleBtn"));
      firstSignIn.open();
      await page.waitForFunction(() => document.querySelector("#accountMsg").textContent === "Email or password is incorrect.");
      assert.equal(await page.inputValue("#accountPassword"), " secret ");
      assert.ok(!(await page.isDisabled("#accountSignInBtn")));
      assert.deepEqual(r.named("account_sign_in")[0].args, { email: "ada@example.com", password: " secret " });

      await page.click("#accountSignInBtn");
      await page.waitForFunction(() => /^Signed in\. This device is linking/.test(document.querySelector("#accountMsg").textContent));
      assert.equal(await page.inputValue("#accountPassword"), "");
      assert.ok(await page.isVisible("#accountSignedIn"));

      await page.click("#accountSyncBtn");
      await page.waitForFunction(() => document.querySelector("#accountMsg").textContent === "Syncing in the background…");
      assert.match(await page.textContent("#accountSyncLine"), /2 event\(s\) waiting to sync/);

      await page.click("#accountSignOutBtn");
      await page.waitForFunction(() => /^Signed out\./.test(document.querySelector("#accountMsg").textContent));
      assert.ok(await page.isVisible("#accountSignedOut"));

      assert.ok(!(await page.isVisible("#accountCodeRow")));
      await page.click("#accountMagicBtn");
      await page.waitForSelector("#accountCodeRow:not(.hidden)");
      assert.match(await txt(page, "#accountMsg"), /^Check your email/);
      await page.fill("#accountCode", " 123456 ");
      await page.click("#accountVerifyBtn");
      await page.waitForFunction(() => document.querySelector("#accountSignedIn") && !document.querySelector("#accountSignedIn").classList.contains("hidden"));
      assert.deepEqual(r.named("account_verify_code")[0].args, { email: "ada@example.com", code: "123456" });
      assert.equal(await page.inputValue("#accountCode"), "");
      await saveShot(page, "settings-account-signed-in-light.png");
    }, {
      // The sync reply's line is read before any later refresh (2.5 s on,
      // or the 15 s one) could repaint it: the page's time stands still.
      before: (context, page) => pauseClock(page),
    });
  }, SERVICES);
});

test("the sidebar chip goes to Settings and starts Google sign-in while signed out", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const google = gate();
      const r = await routeAccount(page, {
        get_account_status: OUT,
        account_google_sign_in: { fail: "Google sign-in is already waiting in your browser (port 47821 is in use). Finish or close that window, then try again.", until: google.until },
      });
      await page.click("#signInBtn");
      assert.ok(await page.isVisible("#view-settings"));
      assert.match(await txt(page, "#accountMsg"), /^Opening your browser for Google sign-in/);
      google.open();
      await page.waitForFunction(() => /port 47821/.test(document.querySelector("#accountMsg").textContent));
      assert.equal(r.named("account_google_sign_in").length, 1);
      assert.ok(!(await page.isDisabled("#accountGoogleBtn")));
    });
  }, SERVICES);
});

test("preview: account buttons say they run in the app and call nothing", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await page.click("#signInBtn");
      assert.equal(await txt(page, "#accountMsg"), "Google sign-in runs inside the installed Tovali app.");
      await page.click("#accountSignInBtn");
      assert.equal(await txt(page, "#accountMsg"), "Sign-in runs inside the installed Tovali app.");
      await page.click('[data-view="check"]');
      await page.click('[data-example="cra"]');
      await page.waitForSelector("#scanResult .score-num");
      assert.equal(await txt(page, "#scanResult .score-num"), "94");
    });
  }, { ...SERVICES, args: ["--preview"] });
});

test("the Check view: worked examples, the flag toggle, the hint, and the report", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      const r = await routeAccount(page, { report_scan_result: null, technician_ask: { fail: "AI_NOT_SIGNED_IN" } });
      await page.click('[data-view="check"]');
      assert.match(await txt(page, "#rulesLine"), /^Rules \S+ · \d+ patterns · on-device$/);

      await page.click("#scanBtn");
      assert.equal(await txt(page, "#scanResult"), "Paste a message or link first, then choose “Check it”.");
      assert.equal(r.named("report_scan_result").length, 0);
      assert.equal(await page.evaluate(() => window.TovaliApp.sessionChecks), 0);

      const rows = [
        { key: "bec", score: "100", pill: "High risk", verdict: "Very high risk — pause before you pay", signs: 6, checks: 3,
          action: "Pause the payment. Call the vendor or employee on a number you already had (not one in this message) and confirm the bank details out loud before paying." },
        { key: "cra", score: "94", pill: "High risk", signs: 4, checks: 1 },
        { key: "deal", score: "100", signs: 6, checks: 3 },
        { key: "normal", score: "0", pill: "Low risk", verdict: "No strong scam pattern found", signs: 0, checks: 0 },
      ];
      for (const [i, row] of rows.entries()) {
        await page.click(`[data-example="${row.key}"]`);
        await page.waitForFunction((n) => window.TovaliApp.sessionChecks === n, i + 1);
        assert.equal(await txt(page, "#scanResult .score-num"), row.score, row.key);
        if (row.pill) assert.equal(await page.textContent("#scanResult .verdict-pill"), row.pill, row.key);
        if (row.verdict) assert.equal(await txt(page, "#scanResult .verdict"), row.verdict, row.key);
        assert.equal(await txt(page, "#scanResult .verdict-sub"), `${row.signs} warning signs · checked on this device`, row.key);
        if (row.action) assert.equal(await txt(page, "#scanResult .next-step p"), row.action);
        const visible = await page.locator("#scanResult .flags").first().locator("li:visible:not(.flag-more)").count();
        assert.equal(visible, row.signs ? Math.min(3, row.signs) : 0, row.key);
        assert.equal(await page.locator("#flagsMoreBtn").count(), row.signs > 3 ? 1 : 0, row.key);
        assert.equal(await page.locator("#scanResult .result-details").count(), row.checks ? 1 : 0, row.key);
        if (row.checks) assert.equal(await txt(page, "#scanResult .result-details summary"), `Checks (${row.checks})`);
        if (!row.signs) assert.equal(await txt(page, "#scanResult > p.muted:not(.small)"), "No red-flag patterns matched. Still verify before sending money or codes.");
        assert.equal(await txt(page, "#statChecks"), String(i + 1));
      }
      await eventually(() => r.named("report_scan_result").length >= 4, "four reports");
      const reports = r.named("report_scan_result").map((c) => c.args);
      assert.equal(reports.length, 4);
      assert.equal(reports[0].kind, "message");
      assert.equal(reports[0].score, 100);
      assert.equal(reports[0].flags.length, 6);

      await page.click('[data-example="bec"]');
      await page.waitForSelector("#flagsMoreBtn");
      assert.equal(await txt(page, "#flagsMoreBtn"), "See all 6 signs");
      await page.click("#scanResult .result-details summary");
      await page.click("#flagsMoreBtn");
      assert.equal(await page.locator("#scanResult .flags").first().locator("li:visible:not(.flag-more)").count(), 6);
      assert.equal(await txt(page, "#flagsMoreBtn"), "Show top 3 only");
      await page.click("#flagsMoreBtn");
      assert.equal(await page.locator("#scanResult .flags").first().locator("li:visible:not(.flag-more)").count(), 3);
      assert.equal(await page.locator("#scanResult .result-details li:visible").count(), 3);
      await saveShot(page, "check-result-light.png");

      // A single warning is one "sign"; markup in the text never renders.
      await page.fill("#scanInput", "<img src=x onerror=alert(1)> act now, this is urgent");
      await page.click("#scanBtn");
      await page.waitForFunction(() => window.TovaliApp.sessionChecks === 6);
      assert.match(await txt(page, "#scanResult .verdict-sub"), /^1 warning sign · /);
      assert.equal(await page.locator("#scanResult img").count(), 0);

      await page.click("#explainAiBtn");
      assert.ok(await page.isVisible("#view-technician"));
      await page.waitForFunction(() => document.querySelectorAll("#techChat .tech-msg").length >= 2);
      const q = r.named("technician_ask")[0].args.question;
      assert.match(q, /^Explain this Tovali scan result in plain language and the safest next step\. Score: \d+\/100\. Verdict: .+\. Warning signs: [^;]+\. Do not change the score or guarantee safety\.$/);
      assert.ok(!q.includes("onerror"));

      await page.click('[data-view="check"]');
      await page.click("#scanClearBtn");
      assert.equal(await page.inputValue("#scanInput"), "");
      assert.ok(await page.locator("#scanResult.hidden").count());
    });
  }, SERVICES);
});

// Counts the page's own turns while a check is out in the worker: a
// setTimeout(0) chain runs from the post to the worker until its answer
// comes, and `turns` at the answer says how often the page answered in
// between (a page busy scoring on its own thread answers none).
function countTurnsDuringChecks() {
  const Real = window.Worker;
  const probe = (window.__checkProbe = { posted: 0, answered: 0, fromWorker: 0, turns: 0, turnsAtAnswer: [] });
  const tick = () => {
    if (probe.answered >= probe.posted) return;
    probe.turns++;
    setTimeout(tick, 0);
  };
  const seen = (handler) => function (e) {
    probe.fromWorker++;
    if (probe.answered < probe.posted) probe.turnsAtAnswer.push(probe.turns);
    probe.answered++;
    return handler.call(this, e);
  };
  class Counted extends Real {
    postMessage(...args) {
      if (probe.answered >= probe.posted) {
        probe.turns = 0;
        setTimeout(tick, 0);
      }
      probe.posted++;
      return super.postMessage(...args);
    }
    set onmessage(handler) { super.onmessage = handler ? seen(handler) : handler; }
    get onmessage() { return super.onmessage; }
    addEventListener(type, handler, options) {
      return super.addEventListener(type, type === "message" && typeof handler === "function" ? seen(handler) : handler, options);
    }
  }
  window.Worker = Counted;
}

test("a long paste is checked in the worker while the page keeps answering", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await page.click('[data-view="check"]');
      await page.evaluate(() => {
        document.querySelector("#scanInput").value = "Pay now with gift cards. http://a1.top/login?next=http://b.co/ ".repeat(12000);
      });
      await page.click("#scanBtn");
      assert.equal(await txt(page, "#scanBtn"), "Checking…");
      await page.waitForFunction(() => window.TovaliApp.sessionChecks === 1, null, { timeout: 60000 });
      assert.equal(await txt(page, "#scanBtn"), "Check it");
      assert.ok(Number(await txt(page, "#scanResult .score-num")) >= 50);
      // The check went to the worker, and the page ran its own turns before
      // the answer came.
      const probe = await page.evaluate(() => window.__checkProbe);
      assert.deepEqual([probe.posted, probe.fromWorker], [1, 1], JSON.stringify(probe));
      assert.ok(probe.turnsAtAnswer[0] >= 1, "the page answered during the check: " + JSON.stringify(probe));
      console.log(`# the page ran ${probe.turnsAtAnswer[0]} turns during a ${(await page.inputValue("#scanInput")).length}-character check`);
    }, { before: (context) => context.addInitScript(countTurnsDuringChecks) });
  }, SERVICES);
});

test("screenshots of the Check result and the signed-in account card in dark", async () => {
  await withServer(async (server) => {
    await withPage(server, async (page) => {
      await routeAccount(page, { get_account_status: { ...IN, displayName: "Ada Lovelace" }, report_scan_result: null });
      await page.click('[data-view="check"]');
      await page.click('[data-example="bec"]');
      await page.waitForSelector("#flagsMoreBtn");
      assert.equal(await txt(page, "#scanResult .score-num"), "100");
      assert.deepEqual(await shownScreen(page), { view: "view-check", theme: "dark", dark: true });
      await saveShot(page, "check-result-dark.png", { shows: "#scanResult .score-num" });
      await page.click('[data-view="settings"]');
      await page.waitForFunction(() => /^Signed in as ada@example\.com/.test(document.querySelector("#accountWho").textContent));
      assert.equal(await txt(page, "#accountChipName"), "Ada Lovelace");
      assert.deepEqual(await shownScreen(page), { view: "view-settings", theme: "dark", dark: true });
      await saveShot(page, "settings-account-signed-in-dark.png", { shows: "#accountSignedIn" });
    }, { colorScheme: "dark" });
  }, SERVICES);
});

// ------------------------------------------------ against the stub service

test("the real native side against the stub service: sign-in failures, password, code, sync, sign out", async () => {
  await withStub(async (stub) => {
    await withServer(async (server, { data }) => {
      const fs = await import("node:fs");
      await withPage(server, async (page) => {
        await page.click('[data-view="settings"]');
        const msg = () => page.textContent("#accountMsg");
        const signIn = async (email, password) => {
          await page.fill("#accountEmail", email);
          await page.fill("#accountPassword", password);
          await page.click("#accountSignInBtn");
          await page.waitForFunction(() => !/…$/.test(document.querySelector("#accountMsg").textContent));
          return msg();
        };
        const failures = [
          ["not-an-email", "x", "Enter a valid email address."],
          ["ann@example.com", "", "Enter your password, or use the email-code option."],
          ["ann@example.com", "wrong-password", "Sign-in was rejected: Invalid login credentials"],
        ];
        for (const [email, password, want] of failures) {
          assert.equal(await signIn(email, password), want);
          assert.equal(await page.inputValue("#accountPassword"), password);
          assert.ok(await page.isVisible("#accountSignedOut"));
        }
        await stub.script("POST", "/auth/v1/token?grant_type=password", [{ status: 429, body: "{}" }, { status: 503, body: "{}" }]);
        assert.equal(await signIn("ann@example.com", "right-password"), "Too many sign-in attempts. Wait a minute and try again.");
        assert.equal(await signIn("ann@example.com", "right-password"), "Account service error (503). Try again shortly.");
        await stub.script("POST", "/auth/v1/token?grant_type=password", []);

        assert.equal(await signIn("  ann@example.com ", "right-password"),
          "Signed in. This device is linking to your account and syncing in the background.");
        assert.equal(await page.inputValue("#accountPassword"), "");
        assert.equal(await page.textContent("#accountChipName"), "Ann Example");
        assert.match(await page.textContent("#accountChipDetail"), / · ann@example\.com$/);
        // The first pass reads the plan and registers the device; the two
        // can land in either order, so wait for both. (waitForFunction takes
        // a promise for an answer: it would not ask again.)
        await eventually(() => page.evaluate(async () => {
          await window.TovaliApp.refresh();
          return document.querySelector("#planBadge").textContent === "Free plan" &&
            !/^Registering/.test(document.querySelector("#accountSyncLine").textContent);
        }), "the plan and the device's registration", 60000);
        assert.equal(await page.textContent("#accountSyncLine"), "This device is registered to your account. Everything is synced.");

        await page.click("#accountSyncBtn");
        await page.waitForFunction(() => document.querySelector("#accountMsg").textContent === "Syncing in the background…");

        // A check while signed in reaches the account's event table: kind
        // "message", the score, the flags; never the text.
        const scanEvents = async () => (await stub.requests()).filter((r) => r.method === "POST" && r.target.startsWith("/rest/v1/scan_events"));
        await page.click('[data-view="check"]');
        await page.click('[data-example="cra"]');
        await page.waitForFunction(() => window.TovaliApp.sessionChecks === 1);
        await eventually(async () => (await scanEvents()).length > 0, "the check's upload", 60000);
        const uploaded = await scanEvents();
        assert.equal(uploaded.length, 1);
        const body = JSON.parse(uploaded[0].body);
        const row = Array.isArray(body) ? body[0] : body;
        assert.equal(row.kind, "message");
        assert.equal(row.score, 94);
        assert.equal(row.level, "high");
        assert.equal(row.metadata.flags.length, 4);
        assert.ok(!uploaded[0].body.includes("arrest warrant"));
        await page.click('[data-view="settings"]');

        await page.click("#accountSignOutBtn");
        await page.waitForFunction(() => /^Signed out\./.test(document.querySelector("#accountMsg").textContent));
        assert.ok(await page.isVisible("#accountSignedOut"));
        assert.equal(await page.textContent("#accountChipName"), "Continue with Google");
        // Signed out, a check is reported but nothing is queued or sent.
        await page.click('[data-view="check"]');
        const reported = page.waitForResponse((res) => new URL(res.url()).pathname === "/__ipc" &&
          res.request().postDataJSON()?.cmd === "report_scan_result");
        await page.click('[data-example="bec"]');
        await page.waitForFunction(() => window.TovaliApp.sessionChecks === 2);
        // The native side has taken the report: an event it queued would be
        // in the queue file now, or already sent. The sync after the next
        // sign-in (below) would send one kept anywhere else.
        await reported;
        assert.equal((await scanEvents()).length, 1);
        assert.ok(!fs.existsSync(`${data}/event-queue.json`) || JSON.parse(fs.readFileSync(`${data}/event-queue.json`, "utf8")).length === 0);
        await page.click('[data-view="settings"]');

        await page.fill("#accountEmail", "ann@example.com");
        await page.click("#accountMagicBtn");
        await page.waitForSelector("#accountCodeRow:not(.hidden)");
        assert.match(await msg(), /^Check your email: Tovali sent a sign-in link and a code\./);
        await page.fill("#accountCode", "000000");
        await page.click("#accountVerifyBtn");
        await page.waitForFunction(() => /^That code did not work/.test(document.querySelector("#accountMsg").textContent));
        await page.fill("#accountCode", " 123456 ");
        await page.click("#accountVerifyBtn");
        await page.waitForFunction(() => /^Signed in\./.test(document.querySelector("#accountMsg").textContent));
        assert.ok(await page.isVisible("#accountSignedIn"));
        // Its first sync pass is over once the plan is back (read last).
        await eventually(() => page.evaluate(async () => {
          await window.TovaliApp.refresh();
          return document.querySelector("#planBadge").textContent === "Free plan" &&
            document.querySelector("#accountSyncLine").textContent === "This device is registered to your account. Everything is synced.";
        }), "the sync after the sign-in", 60000);
        assert.equal((await scanEvents()).length, 1, "nothing of the check made while signed out");
        const targets = (await stub.requests()).map((r) => `${r.method} ${r.target}`);
        assert.ok(targets.includes("POST /auth/v1/otp"), targets.join("\n"));
        await saveShot(page, "settings-account-stub-light.png");
      });
    }, {
      config: { ACCOUNT_BASE_URL: stub.url, ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu" },
      // No keyring here (nor the developer's own): the tool is told to keep
      // the session file in clear.
      args: ["--unsealed-session"],
    });
  });
});

// A session bus of its own with no Secret Service and no service files, so
// nothing can be started on it: the usual desktop without a keyring.
async function withBareBus(fn) {
  const { spawn } = await import("node:child_process");
  const fs = await import("node:fs");
  const os = await import("node:os");
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tovali-bus-"));
  const conf = path.join(dir, "bus.conf");
  fs.writeFileSync(conf, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>`);
  const bus = spawn("dbus-daemon", ["--config-file=" + conf, "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    const address = await new Promise((resolve, reject) => {
      let out = "";
      bus.stdout.on("data", (d) => { out += d; if (out.includes("\n")) resolve(out.trim()); });
      bus.on("exit", (code) => reject(new Error("dbus-daemon ended with " + code)));
    });
    return await fn(address);
  } finally {
    bus.kill();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test("the real native side without a keyring: the sign-in says why, writes no session file, and logs the issued session out", async () => {
  const noKeyring = "Tovali could not protect your sign-in: no desktop keyring (GNOME Keyring or KWallet) is running, so nothing was saved. " +
    "Install or start a keyring (on most desktops the gnome-keyring package), log out of the desktop and back in, then sign in again.";
  const rows = [
    // No session bus to find, so no keyring, whatever runs on this machine.
    { name: "no session bus", bus: false },
    { name: "a session bus without a Secret Service", bus: true },
  ];
  for (const row of rows) {
    await withStub(async (stub) => {
      const run = async (address) => withServer(async (server, { data }) => {
        const fs = await import("node:fs");
        await withPage(server, async (page) => {
          await page.click('[data-view="settings"]');
          for (let i = 0; i < 2; i++) {
            await page.fill("#accountEmail", "ann@example.com");
            await page.fill("#accountPassword", "right-password");
            await page.click("#accountSignInBtn");
            await page.waitForFunction(() => !/…$/.test(document.querySelector("#accountMsg").textContent));
            assert.equal(await page.textContent("#accountMsg"), noKeyring, row.name);
          }
          assert.ok(await page.isVisible("#accountSignedOut"));
          assert.equal(fs.existsSync(`${data}/account-session.json`), false);
        });
      }, {
        config: { ACCOUNT_BASE_URL: stub.url, ACCOUNT_PUBLISHABLE_KEY: "sb_publishable_0123456789abcdefghijklmnopqrstu" },
        env: { DBUS_SESSION_BUS_ADDRESS: address, XDG_RUNTIME_DIR: "/nonexistent-tovali-run" },
      });
      if (row.bus) await withBareBus(run);
      else await run("");
      // Each token pair the service issued is logged out with its own token.
      const seen = await stub.requests();
      const grants = seen.filter((r) => r.target === "/auth/v1/token?grant_type=password");
      const logouts = seen.filter((r) => r.target === "/auth/v1/logout").map((r) => r.headers.authorization);
      assert.equal(grants.length, 2, row.name);
      assert.equal(logouts.length, 2, row.name + ": " + logouts.join(" | "));
      assert.equal(new Set(logouts).size, 2, row.name + ": two different sessions");
    });
  }
});

// The page against `tovali-dev serve` in the system's headless Chromium:
// the bridge's calls, its refusals, the scripted open dialog and preview
// mode. Every request stays on 127.0.0.1.
import test from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { serve, withPage } from "./harness.mjs";

const loaded = (page) => page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);

test("the page calls the native side through the bridge", async () => {
  const server = await serve();
  try {
    await withPage(server, async (page, response) => {
      assert.equal(new URL(page.url()).pathname, "/", "the token exchange lands on the page");
      const csp = response.headers()["content-security-policy"];
      assert.match(csp, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self' 'unsafe-inline'; /);
      // No AI backend in a test build: the page may connect to its own origin only.
      assert.match(csp, /connect-src 'self'$/);

      await loaded(page);
      const { appMode, settings, status } = await page.evaluate(() => ({
        appMode: window.TovaliApp.appMode, settings: window.TovaliApp.state.settings, status: window.TovaliApp.state.status,
      }));
      assert.equal(appMode, true);
      assert.equal(settings.watcherEnabled, true);
      assert.equal(settings.themePreference, "system");
      assert.equal(status.version, process.env.TOVALI_VERSION);
      assert.equal(status.watcherEnabled, true);

      const results = await page.evaluate(async () => {
        const host = window.__TOVALI_HOST__;
        const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e, type: typeof e }));
        return {
          updates: await settle(host.invoke("check_for_updates")),
          unknown: await settle(host.invoke("no_such_command")),
          refused: await settle(host.invoke("plugin:opener|open_url", { url: "https://x.invalid" })),
          badArgs: await settle(host.invoke("set_watcher_enabled", { enabled: "no" })),
          frozen: Object.isFrozen(host) && Object.isFrozen(host.event) && Object.isFrozen(host.dialog),
        };
      });
      assert.equal(results.updates.ok, true);
      assert.equal(typeof results.updates.v, "string");
      assert.deepEqual(results.unknown, { ok: false, e: "Command no_such_command not found", type: "string" });
      assert.deepEqual(results.refused, { ok: false, e: "Command plugin:opener|open_url not allowed by ACL", type: "string" });
      assert.equal(results.badArgs.ok, false);
      assert.match(results.badArgs.e, /^invalid args `enabled` for command `set_watcher_enabled`: /);
      assert.equal(results.frozen, true);

      // The policy admits only our own script: an inserted inline one never
      // runs (an allowed one would have run inside appendChild), and the
      // refusal is reported.
      const inline = await page.evaluate(async () => {
        const refused = new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective), { once: true });
          setTimeout(() => resolve("no report in 30 s"), 30000);
        });
        const s = document.createElement("script");
        s.textContent = "window.__inlineRan = true;";
        document.body.appendChild(s);
        const ran = window.__inlineRan === true;
        return { ran, refused: await refused, ranLater: window.__inlineRan === true };
      });
      assert.deepEqual(inline, { ran: false, refused: "script-src-elem", ranLater: false });
    });
  } finally {
    await server.stop();
  }
});

test("the open dialog is answered through standard input", async () => {
  const server = await serve();
  try {
    await withPage(server, async (page) => {
      await loaded(page);
      const open = () => page.evaluate(() => window.__TOVALI_HOST__.dialog.open({ multiple: false, directory: false }));
      const first = open();
      const options = JSON.parse(await server.nextLine("TOVALI_DIALOG_OPEN="));
      assert.deepEqual(options, { title: "", directory: false, multiple: false, defaultPath: null });
      server.answer(JSON.stringify("/home/user/Downloads/invoice.pdf"));
      assert.equal(await first, "/home/user/Downloads/invoice.pdf");

      const second = open();
      await server.nextLine("TOVALI_DIALOG_OPEN=");
      server.answer("null");
      assert.equal(await second, null);
    });
  } finally {
    await server.stop();
  }
});

test("SIGTERM ends the host while a dialog waits for an answer", async () => {
  const server = await serve();
  let stopped = false;
  try {
    await withPage(server, async (page) => {
      await loaded(page);
      const pending = page.evaluate(() => window.__TOVALI_HOST__.dialog.open({}).then((v) => ({ v }), (e) => ({ e: String(e) })));
      await server.nextLine("TOVALI_DIALOG_OPEN=");
      // Ignored, the signal would leave the host waiting for good; the
      // bound only keeps a hang from stalling the run.
      const started = Date.now();
      const ended = await Promise.race([
        server.stop().then(() => true),
        new Promise((resolve) => setTimeout(() => resolve(false), 30000).unref()),
      ]);
      assert.ok(ended, "still running " + (Date.now() - started) + " ms after SIGTERM");
      stopped = true;
      await pending.catch(() => {});
    });
  } finally {
    if (!stopped) await server.stop();
  }
});

test("another local site cannot drive the bridge", async () => {
  const target = await serve();
  const other = await serve();
  try {
    await withPage(target, async (page, _response, context) => {
      await loaded(page);
      // A page of another origin in the same browser, with the target's
      // session cookie in the jar, tries both a readable and a blind call.
      const foreign = await context.newPage();
      await foreign.goto(other.url);
      const outcome = await foreign.evaluate(async (targetOrigin) => {
        const body = JSON.stringify({ cmd: "set_watcher_enabled", args: { enabled: false } });
        let readable;
        try {
          const r = await fetch(targetOrigin + "/__ipc", { method: "POST", headers: { "Content-Type": "application/json" }, body, credentials: "include" });
          readable = "read " + r.status;
        } catch (e) {
          readable = "blocked";
        }
        await fetch(targetOrigin + "/__ipc", { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body, credentials: "include" }).catch(() => {});
        return readable;
      }, target.origin);
      assert.equal(outcome, "blocked");
      const settings = await page.evaluate(() => window.__TOVALI_HOST__.invoke("get_settings"));
      assert.equal(settings.watcherEnabled, true, "nothing changed");
    });
  } finally {
    await target.stop();
    await other.stop();
  }
});

test("serve runs the start-up on its data folder", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tovali-e2e-"));
  fs.writeFileSync(path.join(dir, "settings.json"), JSON.stringify({ watchDesktop: false }));
  const server = await serve(["--data-dir", dir]);
  try {
    await withPage(server, async (page) => {
      await loaded(page);
      const shown = await page.evaluate(() => window.TovaliApp.state.settings);
      assert.equal(shown.watchDesktop, false, "saved settings are loaded");
      assert.equal(shown.watcherEnabled, true);
      const after = await page.evaluate(() => window.__TOVALI_HOST__.invoke("set_watcher_enabled", { enabled: false }));
      assert.equal(after.watcherEnabled, false);
    });
    const saved = JSON.parse(fs.readFileSync(path.join(dir, "settings.json"), "utf8"));
    assert.equal(saved.watcherEnabled, false);
    assert.equal(saved.watchDesktop, false);
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("one backend address feeds the policy and the page", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tovali-e2e-"));
  const configFile = path.join(dir, "config.json");
  fs.writeFileSync(configFile, JSON.stringify({ AI_BACKEND_BASE_URL: "http://127.0.0.1:9/api" }));
  const server = await serve(["--config", configFile]);
  try {
    await withPage(server, async (page, response) => {
      assert.match(response.headers()["content-security-policy"], /; connect-src 'self' http:\/\/127\.0\.0\.1:9$/);
      assert.equal(await page.evaluate(() => window.TovaliApp.BACKEND), "http://127.0.0.1:9/api");
    });
  } finally {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test("preview mode serves the page without a bridge", async () => {
  const server = await serve(["--preview"]);
  try {
    await withPage(server, async (page, response) => {
      assert.doesNotMatch(response.headers()["content-security-policy"], /sha256-/);
      await loaded(page);
      const outcome = await page.evaluate(async () => ({
        host: typeof window.__TOVALI_HOST__,
        appMode: window.TovaliApp.appMode,
        error: await window.TovaliApp.invoke("get_status").then(() => "resolved", (e) => e.message),
      }));
      assert.deepEqual(outcome, { host: "undefined", appMode: false, error: "Not running in the Tovali app" });
      const ipc = await page.evaluate(async () =>
        (await fetch("/__ipc", { method: "POST", headers: { "Content-Type": "application/json" }, body: "{\"cmd\":\"get_status\"}" })).status);
      assert.equal(ipc, 404);
    });
  } finally {
    await server.stop();
  }
});

// Shared set-up of the browser tests: `tovali-dev serve` on a temporary
// data folder and home, and a page of the system's Chromium on it. Every
// request stays on 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { launchChromium } from "./chromium.mjs";

export const DEV_BIN = process.env.TOVALI_DEV_BIN || path.resolve("build/dev/bin/tovali-dev");
export const ARTIFACTS = process.env.TOVALI_ARTIFACTS || path.resolve("build/dev/test-artifacts");

export function tempDir(prefix = "tovali-e2e-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Starts the dev host and resolves once it printed its address. `env`
// is added to a copy of ours; `home` (a temporary folder) keeps the
// watcher and the known folders away from the real home.
export function serve(args = [], { env = {}, home } = {}) {
  const childEnv = { ...process.env, ...env };
  if (home) {
    Object.assign(childEnv, {
      HOME: home,
      XDG_DATA_HOME: path.join(home, ".local/share"),
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_CACHE_HOME: path.join(home, ".cache"),
    });
  }
  const proc = spawn(DEV_BIN, ["serve", ...args], { stdio: ["pipe", "pipe", "inherit"], env: childEnv });
  const lines = readline.createInterface({ input: proc.stdout });
  const waiting = [];
  const seen = [];
  lines.on("line", (line) => {
    seen.push(line);
    for (const w of waiting.splice(0)) w();
  });
  // Generous: a sanitizer build on a loaded machine starts slowly.
  const nextLine = (prefix, timeoutMs = 30000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no line " + prefix)), timeoutMs);
      const look = () => {
        const i = seen.findIndex((l) => l.startsWith(prefix));
        if (i >= 0) {
          clearTimeout(timer);
          resolve(seen.splice(i, 1)[0].slice(prefix.length));
        } else {
          waiting.push(look);
        }
      };
      look();
    });
  return nextLine("TOVALI_UI_URL=").then((url) => ({
    url,
    origin: new URL(url).origin,
    nextLine,
    answer: (line) => proc.stdin.write(line + "\n"),
    stop: () =>
      new Promise((resolve) => {
        if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
        proc.once("exit", resolve);
        proc.kill("SIGTERM");
      }),
  }));
}

// Opens the page in a fresh browser; `before(context, page)` runs before
// the first load (routes, clock, storage). A page error fails the test
// unless `pageErrors` has a pattern for it or it is a known fault (below, or
// the list given as `knownFaults`; `false` fails on those too), and each
// pattern there must
// meet one; the errors other than known faults are returned. Page errors are the uncaught
// exceptions and rejections, and what the page's own scripts hand to
// console.error: the page catches a painter's fault there so that the
// other views still paint, which would otherwise hide it from every test.
export async function withPage(server, fn, { viewport, before, colorScheme, pageErrors = [], knownFaults = true } = {}) {
  const browser = await launchChromium();
  let context;
  try {
    context = await browser.newContext({ viewport: viewport || { width: 1120, height: 780 }, colorScheme, reducedMotion: "reduce" });
    // Only loopback: anything else is refused before it leaves the browser.
    await context.route("**/*", (route) =>
      new URL(route.request().url()).hostname === "127.0.0.1" ? route.continue() : route.abort());
    const page = await context.newPage();
    const errors = [];
    const stacks = [];
    const pageError = (text, stack) => {
      errors.push(text);
      stacks.push(stack);
    };
    page.on("pageerror", (e) => pageError(String(e), e.stack || String(e)));
    await page.exposeBinding("__tovaliTestConsoleError", (_source, text, stack) => pageError(text, stack));
    await page.addInitScript(watchConsoleErrors);
    if (before) await before(context, page);
    // The address's token is spent by its first use: later browsers get
    // the session cookie the first one received.
    if (server.cookies) await context.addCookies(server.cookies);
    const response = await page.goto(server.cookies ? server.origin + "/" : server.url);
    if (!server.cookies) server.cookies = await context.cookies(server.origin);
    try {
      await fn(page, response, context);
    } catch (e) {
      // An error of the page's own is often the cause of the test's failure.
      if (stacks.length && e && typeof e.message === "string") e.message += "\npage errors:\n" + stacks.join("\n");
      throw e;
    }
    // A round trip, so that what the page reported before it is in.
    await page.evaluate(() => 0).catch(() => {});
    const faults = Array.isArray(knownFaults) ? knownFaults : knownFaults ? KNOWN_PAGE_FAULTS : [];
    return checkPageErrors(errors, stacks, pageErrors, faults);
  } finally {
    // A route handler still fetching when the test ends (a slow machine)
    // would otherwise reject after the browser is gone.
    if (context) {
      for (const p of context.pages()) await p.unrouteAll({ behavior: "ignoreErrors" }).catch(() => {});
      await context.unrouteAll({ behavior: "ignoreErrors" }).catch(() => {});
    }
    await browser.close();
  }
}

// In the page, before its scripts: console.error also reports to the test.
function watchConsoleErrors() {
  const report = window.__tovaliTestConsoleError;
  const original = console.error;
  console.error = function (...args) {
    const text = args.map(String).join(" ");
    report(text, args.map((a) => (a && a.stack) || String(a)).join(" ")).catch(() => {});
    return original.apply(this, args);
  };
}

// Faults of the page that are known and not mended yet, as
// { why, stack: /…/ }: a test that meets one says so in its output instead
// of failing on it; each gets a reproduction of its own, marked todo, in
// page_errors.e2e.mjs. Matched on the stack, so that the same message from
// elsewhere still fails. None is known now.
export const KNOWN_PAGE_FAULTS = [];

// Fails on what was neither expected nor known; gives the errors that are
// not known faults.
function checkPageErrors(errors, stacks, expected, faults) {
  const known = (i) => !expected.some((re) => re.test(errors[i])) && faults.find((f) => f.stack.test(stacks[i]));
  const unexpected = stacks.filter((_, i) => !expected.some((re) => re.test(errors[i])) && !known(i));
  const unmet = expected.filter((re) => !errors.some((e) => re.test(e))).map(String);
  // The message is written here, not left to assert's diff: not every
  // Node puts the objects into the message.
  if (unexpected.length || unmet.length) {
    const list = (head, items) => (items.length ? ["", head + ":", ...items.map((s) => "  " + s)] : []);
    throw new assert.AssertionError({
      message: ["page errors the test did not expect, or expected errors that did not come",
        ...list("not expected", unexpected), ...list("expected, did not come", unmet)].join("\n"),
      actual: { unexpected, unmet },
      expected: { unexpected: [], unmet: [] },
      operator: "deepStrictEqual",
    });
  }
  for (let i = 0; i < stacks.length; i++) if (known(i)) console.log("# known page fault met: " + known(i).why);
  return errors.filter((_, i) => !known(i));
}

const contentOf = (content) => (typeof content === "string" ? content : JSON.stringify(content));

// A data folder and home for one test, removed afterwards. `files` go into
// the data folder, `homeFiles` (paths below the home) into the home;
// `dataDir(home)` names another data folder, which is not made.
export async function withServer(fn, { args = [], files = {}, homeFiles = {}, dataDir, config, env } = {}) {
  const root = tempDir();
  const home = path.join(root, "home");
  const data = dataDir ? dataDir(home) : path.join(root, "data");
  if (!dataDir) fs.mkdirSync(data, { recursive: true });
  for (const sub of ["Downloads", "Desktop", "Documents"]) fs.mkdirSync(path.join(home, sub), { recursive: true });
  for (const [name, content] of Object.entries(homeFiles)) {
    fs.mkdirSync(path.dirname(path.join(home, name)), { recursive: true });
    fs.writeFileSync(path.join(home, name), contentOf(content));
  }
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(data, name), contentOf(content));
  const extra = [];
  if (config) {
    const file = path.join(root, "config.json");
    fs.writeFileSync(file, JSON.stringify(config));
    extra.push("--config", file);
  }
  const server = await serve(["--data-dir", data, ...extra, ...args], { home, env });
  try {
    return await fn(server, { root, data, home });
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
  }
}

// The stub account service on 127.0.0.1 (tests only); stops when its
// standard input closes, or when the test calls `stop()` (the service down).
export async function withStub(fn) {
  const bin = process.env.TOVALI_STUB_BIN || "build/dev/bin/tovali-stub-account";
  const proc = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: proc.stdout });
    rl.on("line", (l) => l.startsWith("TOVALI_STUB_URL=") && resolve(l.slice("TOVALI_STUB_URL=".length)));
    proc.once("exit", () => reject(new Error("stub ended")));
  });
  const stop = async () => {
    proc.stdin.end();
    await new Promise((resolve) => (proc.exitCode !== null || proc.signalCode !== null ? resolve() : proc.once("exit", resolve)));
  };
  const control = {
    url,
    stop,
    requests: () => fetch(url + "/__stub/requests").then((r) => r.json()),
    script: (method, target, replies) =>
      fetch(url + "/__stub/script", { method: "POST", body: JSON.stringify({ method, target, replies }) }),
  };
  try {
    return await fn(control);
  } finally {
    await stop();
  }
}

// Polls a condition on the test's side (a recorded call, a file, a stub's
// log) until it holds; fails with `what` after `timeoutMs`.
export async function eventually(fn, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// Cards skip the layout of their contents while far from the window
// (content-visibility: auto), and a card just drawn or brought into the
// window is laid out with the next frame: until then its innerText is
// empty. Waits until every element `locator` matches is laid out as the
// user sees it (one in sight, past its first frame); then one read of it
// holds what that frame showed.
export async function laidOut(locator, timeoutMs = 30000) {
  await eventually(() => locator.evaluateAll((els) => els.length > 0 && els.every((el) => {
    const probe = getComputedStyle(el).contentVisibility === "auto" ? el.firstElementChild || el : el;
    return probe.checkVisibility({ contentVisibilityAuto: true });
  })), "the layout of " + locator + " (is it in sight?)", timeoutMs);
  return locator;
}

export const shownText = async (locator) => (await laidOut(locator)).innerText();
export const shownTexts = async (locator) => (await laidOut(locator)).allInnerTexts();

// Answers the bridge commands named in `replies` and lets every other call
// reach the native side. `replies[cmd]` is a value, a function of (args,
// calls) giving one, {value}, a {fail} sentence, {delay} ms or {until:
// promise} before the answer, or {hold: true} for a call that waits until
// `release(cmd, value)`. Every routed call is recorded in order, when
// Playwright hands it over: a moment after the page made it (`sawAll` waits).
export async function routeCommands(page, replies) {
  const calls = [];
  const held = {};
  await page.route("**/__ipc", async (route) => {
    const body = route.request().postDataJSON();
    if (!(body.cmd in replies)) return route.fallback();
    calls.push(body);
    let r = replies[body.cmd];
    if (typeof r === "function") r = r(body.args, calls);
    if (r && r.hold) {
      const value = await new Promise((resolve) => (held[body.cmd] = resolve));
      return route.fulfill({ json: { ok: true, value } });
    }
    if (r && r.delay) await new Promise((resolve) => setTimeout(resolve, r.delay));
    if (r && r.until) await r.until;
    if (r && r.fail !== undefined) return route.fulfill({ json: { ok: false, error: r.fail } });
    const value = r === undefined ? null : r && r.value !== undefined ? r.value : r;
    return route.fulfill({ json: { ok: true, value } });
  });
  const named = (cmd) => calls.filter((c) => c.cmd === cmd);
  return {
    calls,
    named,
    sawAll: (cmd, n) => eventually(() => named(cmd).length >= n, n + " " + cmd + " call(s)"),
    // A held call is answered once it has reached the route.
    release: (cmd, value) => eventually(() => held[cmd], "the held " + cmd).then((answer) => answer(value)),
  };
}

// Installs the page clock and stops it before the first load: no timer of
// the page (the 15 s refresh, the read time-outs) fires unless the test
// runs the clock, so a slow machine cannot move the page on by itself.
export async function pauseClock(page) {
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 60000);
}

// Runs one refresh of the page's own and waits for it to be painted. A
// refresh asked for while another is in flight returns at once without
// reading; such a call is tried again once the other one is over.
export async function refreshNow(page) {
  await eventually(() => page.evaluate(async () => {
    let settled = false;
    const p = window.TovaliApp.refresh().then(() => { settled = true; });
    await Promise.resolve();
    await Promise.resolve();
    if (settled) return false;
    await p;
    return true;
  }), "a refresh of the test's own");
}

// Presses a button that opens the scripted open dialog and answers it with
// `answer`; gives the options the page opened it with.
export async function pickInDialog(server, page, button, answer) {
  await page.click(button);
  const options = JSON.parse(await server.nextLine("TOVALI_DIALOG_OPEN="));
  server.answer(JSON.stringify(answer));
  return options;
}

// Saves a screenshot of the window under ARTIFACTS and holds it to being
// one: a PNG of the window's size on the disk. `shows`, a selector, must
// be in sight in it. Gives the image.
export async function saveShot(page, name, { shows } = {}) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  if (shows) await page.locator(shows).first().waitFor({ state: "visible" });
  const file = path.join(ARTIFACTS, name);
  fs.rmSync(file, { force: true });
  const image = await page.screenshot({ path: file, fullPage: false });
  const { width, height } = page.viewportSize();
  assert.deepEqual(pngSize(fs.readFileSync(file)), { width, height }, name + " on the disk");
  assert.ok(image.equals(fs.readFileSync(file)), name + ": the file holds the image taken");
  return image;
}

// What the window shows: the open view, the theme the page set, and
// whether the background painted is dark.
export function shownScreen(page) {
  return page.evaluate(() => {
    const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
    return {
      view: document.querySelector(".view.active").id,
      theme: document.documentElement.getAttribute("data-theme"),
      dark: (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 < 0.5,
    };
  });
}

// The width and height in a PNG's header; null for anything else.
export function pngSize(bytes) {
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) || bytes.toString("latin1", 12, 16) !== "IHDR") return null;
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

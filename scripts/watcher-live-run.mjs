#!/usr/bin/env node
// A live run of the folder watcher: `tovali-dev serve --background` in a
// throw-away home, the anti-virus test file dropped into its Downloads, and
// the times until it is quarantined, its alert is listed and the desktop
// notification has been handed over. Talks to 127.0.0.1 only.
//   node scripts/watcher-live-run.mjs [path/to/tovali-dev]
// With BURST=N, N copies of the file are dropped at once instead, and the
// run times until every one is in quarantine and counts the notifications.

import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const bin = process.argv[2] ?? path.resolve("build/dev/bin/tovali-dev");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "tovali-live-"));
const home = path.join(work, "home");
const downloads = path.join(home, "Downloads");
fs.mkdirSync(home, { recursive: true });

// The 68-byte test file, kept scrambled so no file here is the file itself.
const scrambled = [
  0x02, 0x6f, 0x15, 0x7b, 0x0a, 0x7f, 0x1a, 0x1b, 0x0a, 0x01, 0x6e, 0x06, 0x0a, 0x00, 0x02, 0x6f, 0x6e, 0x72, 0x0a,
  0x04, 0x73, 0x6d, 0x19, 0x19, 0x73, 0x6d, 0x27, 0x7e, 0x1f, 0x13, 0x19, 0x1b, 0x08, 0x77, 0x09, 0x0e, 0x1b, 0x14,
  0x1e, 0x1b, 0x08, 0x1e, 0x77, 0x1b, 0x14, 0x0e, 0x13, 0x0c, 0x13, 0x08, 0x0f, 0x09, 0x77, 0x0e, 0x1f, 0x09, 0x0e,
  0x77, 0x1c, 0x13, 0x16, 0x1f, 0x7b, 0x7e, 0x12, 0x71, 0x12, 0x70,
];
const eicar = Buffer.from(scrambled.map((b) => b ^ 0x5a));

const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(work, "config"),
  XDG_DATA_HOME: path.join(work, "share"),
  XDG_CACHE_HOME: path.join(work, "cache"),
};
delete env.XDG_DOWNLOAD_DIR;
delete env.XDG_DESKTOP_DIR;
delete env.XDG_DOCUMENTS_DIR;

const proc = spawn(bin, ["serve", "--background", "--data-dir", path.join(work, "data")], {
  env,
  stdio: ["pipe", "pipe", "inherit"],
});
const notifications = [];
let onNotification = () => {};
const url = await new Promise((resolve, reject) => {
  const lines = readline.createInterface({ input: proc.stdout });
  lines.on("line", (line) => {
    if (line.startsWith("TOVALI_UI_URL=")) resolve(line.slice("TOVALI_UI_URL=".length));
    if (line.startsWith("TOVALI_NOTIFICATION=")) {
      notifications.push({ at: performance.now(), n: JSON.parse(line.slice("TOVALI_NOTIFICATION=".length)) });
      onNotification();
    }
  });
  proc.on("exit", (code) => reject(new Error(`tovali-dev ended early (${code})`)));
});

const origin = new URL(url).origin;
const auth = await fetch(url, { redirect: "manual" });
const cookie = auth.headers.get("set-cookie").split(";")[0];
async function invoke(cmd, args = {}) {
  const r = await fetch(origin + "/__ipc", {
    method: "POST",
    headers: { "Content-Type": "application/json", Origin: origin, Cookie: cookie },
    body: JSON.stringify({ cmd, args }),
  });
  const e = await r.json();
  if (!e.ok) throw new Error(`${cmd}: ${e.error}`);
  return e.value;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, test, limitMs) {
  const start = performance.now();
  for (;;) {
    const v = await test();
    if (v) return v;
    if (performance.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

let failed = false;
try {
  const status = await until("the watcher", async () => {
    const s = await invoke("get_status");
    return s.watcherRunning && s.firstScanDone && !s.firstScanRunning ? s : null;
  }, 10000);
  console.log(`watcher running on ${status.watchingPaths.join(", ")}; first scan done (${status.firstScanTotal} files)`);

  const burst = Number(process.env.BURST ?? 0);
  if (burst > 0) {
    const seen = notifications.length;
    const files = Array.from({ length: burst }, (_, i) => path.join(downloads, `invoice-${i}-eicar.com`));
    const dropped = performance.now();
    for (const f of files) fs.writeFileSync(f, eicar);
    const all = await until(`all ${burst} files in quarantine`, async () => {
      if (files.some((f) => fs.existsSync(f))) return null;
      const s = await invoke("get_status");
      return s.quarantineCount >= burst ? s : null;
    }, 60000).catch(() => null);
    const ms = performance.now() - dropped;
    const told = notifications.slice(seen).map((n) => n.n.title);
    const byTitle = {};
    for (const t of told) byTitle[t] = (byTitle[t] ?? 0) + 1;
    const left = files.filter((f) => fs.existsSync(f)).length;
    console.log(`${burst} identical files: ` +
      (all ? `all quarantined after ${(ms / 1000).toFixed(2)} s` : `${left} still in Downloads after ${(ms / 1000).toFixed(0)} s`) +
      `; ${told.length} notifications ${JSON.stringify(byTitle)}`);
    if (!all) failed = true;
    throw Object.assign(new Error("burst done"), { done: true });
  }

  // Several drops at random points of the 3 s poll cycle. A file is first
  // seen by the next poll and scanned by the one after, once its size has
  // held: 3 to 6 s after the drop, plus the scan and the move.
  const rounds = Number(process.env.ROUNDS ?? 5);
  const limitMs = 6000 + 250;
  for (let round = 1; round <= rounds; ++round) {
    await sleep(Math.random() * 3000);
    const name = `invoice-${round}-eicar.com`;
    const file = path.join(downloads, name);
    const seen = notifications.length;
    const notified = new Promise((resolve) => {
      onNotification = resolve;
    });
    const dropped = performance.now();
    fs.writeFileSync(file, eicar);

    const item = await until("the quarantine", async () => {
      if (fs.existsSync(file)) return null;
      const q = await invoke("get_quarantine");
      return q.find((i) => i.originalPath === file) ?? null;
    }, 9000);
    const quarantinedMs = performance.now() - dropped;
    // The file leaves the folder first; the history and the alert follow.
    const alert = await until("the alert", async () => (await invoke("get_alerts")).find((a) => a.fileName === name),
      2000).catch(() => null);
    if (notifications.length === seen) await Promise.race([notified, sleep(2000)]);
    const n = notifications.length > seen ? notifications.at(-1) : null;
    const record = (await invoke("get_scans")).find((r) => r.fileName === name);

    console.log(`${name}: quarantined after ${(quarantinedMs / 1000).toFixed(2)} s as ${item.id} (score ${item.score}); ` +
      `alert ${alert ? `score ${alert.score}, ${alert.flags.length} flags` : "MISSING"}; ` +
      `history quarantinedId ${record?.quarantinedId}; ` +
      (n ? `notification after ${((n.at - dropped) / 1000).toFixed(2)} s: ${JSON.stringify(n.n)}` : "no notification"));
    const ok = quarantinedMs <= limitMs && alert && record?.quarantinedId === item.id && n &&
      n.n.title === "Tovali File Shield: risky file quarantined";
    if (!ok) failed = true;
  }
} catch (e) {
  if (!e.done) {
    console.error(String(e));
    failed = true;
  }
} finally {
  proc.kill("SIGTERM");
  await new Promise((r) => proc.on("exit", r));
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(failed ? "live run: FAILED" : "live run: ok");
process.exit(failed ? 1 : 0);

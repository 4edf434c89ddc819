// The system's own Chromium, started headless with its background traffic
// turned off, so a browser test never reaches beyond loopback.
import fs from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";

function findOnPath(name) {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  throw new Error(name + " not found on PATH; scripts/install-deps installs it");
}

const FLAGS = [
  "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

export function launchChromium() {
  return chromium.launch({ executablePath: findOnPath("chromium"), args: FLAGS });
}

// render() in the system's Chromium: the page from `tovali-dev serve
// --preview` (no native side, so no refresh touches the state while it is
// timed), with the body of render_bench.js run in it.
//   node bench/web/render_bench.mjs [TOVALI_DEV]
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serve, withPage } from "../../tests/e2e/harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
if (process.argv[2]) process.env.TOVALI_DEV_BIN = process.argv[2];
const body = fs.readFileSync(path.join(here, "render_bench.js"), "utf8");
const server = await serve(["--preview"]);
try {
  await withPage(server, async (page) => {
    await page.waitForFunction(() => window.TovaliApp && !window.TovaliApp.state.loading);
    const r = await page.evaluate(`(async () => { ${body} })()`);
    const f = (s) => `median_ms=${s.median.toFixed(2)} p90_ms=${s.p90.toFixed(2)} max_ms=${s.max.toFixed(2)}`;
    console.log(`chromium render cards=${r.cards}`);
    for (const k of ["changed", "unchanged", "changedWithLayout"]) console.log(`TOVALI_BENCH chromium render_${k} ${f(r[k])}`);
    console.log(`load average ${os.loadavg().map((x) => x.toFixed(2)).join(" ")}`);
  });
} finally {
  await server.stop();
}

// Serves a built bench page over HTTP on 127.0.0.1 for headless Chromium.
import { createServer } from "node:http";
import { readFileSync, rmSync } from "node:fs";
import path from "node:path";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/**
 * Serves the files under `dir`; resolves to the server and its address
 * ("http://127.0.0.1:<port>/"). Requests under /api/ go to `api`, if given.
 */
export async function servePage(dir, api) {
  const server = createServer((req, res) => {
    const wanted = req.url.split("?")[0];
    if (api && wanted.startsWith("/api/")) return api(req, res);
    const file = path.join(dir, wanted === "/" ? "index.html" : path.normalize(wanted).replace(/^\/+/, ""));
    let body;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

/**
 * Serves the built page in `dir` (with `api` as in `servePage`), opens it in
 * headless Chromium with "?rounds=" ROUNDS (default 15) and gives what the
 * page leaves in window.__bench; the folder is removed afterwards.
 */
export async function benchResult(chromium, dir, api) {
  const served = await servePage(dir, api);
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-dev-shm-usage"],
  });
  try {
    const page = await browser.newPage();
    page.on("pageerror", (e) => console.error("Seitenfehler:", e.message));
    await page.goto(`${served.url}?rounds=${Number(process.env.ROUNDS ?? 15)}`);
    await page.waitForFunction(() => window.__bench !== undefined, null, { timeout: 600_000 });
    const info = await page.evaluate(() => window.__bench);
    if (info.error) throw new Error(info.error);
    return info;
  } finally {
    await browser.close();
    served.server.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

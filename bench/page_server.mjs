// Serves a built bench page over HTTP on 127.0.0.1 for headless Chromium.
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import path from "node:path";

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

/** Serves the files under `dir`; resolves to the server and its address ("http://127.0.0.1:<port>/"). */
export async function servePage(dir) {
  const server = createServer((req, res) => {
    const wanted = req.url.split("?")[0];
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

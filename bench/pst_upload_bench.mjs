// Builds the PST upload bench page with the page's own plugins, serves it
// with a loopback stand-in for the upload's server calls (PUTs counted, not
// kept) and runs it in headless Chromium; prints the medians of the import
// dialog's upload and of a plain fetch loop of the same requests, and their
// ratio.
import { runPageBench } from "./page_bench.mjs";

const PART_BYTES = 10 * 1024 * 1024;

// The server side: the plan in 10 MiB parts, every PUT's bytes counted, and
// the count since the last ask at /api/received.
let received = { bytes: 0, puts: 0 };
const send = (res, status, body) => res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(body));
function api(req, res) {
  const url = new URL(req.url, "http://127.0.0.1");
  if (req.method === "PUT" && url.pathname === "/api/files/part") {
    req.on("data", (chunk) => (received.bytes += chunk.length));
    req.on("end", () => {
      received.puts++;
      send(res, 200, {});
    });
    return;
  }
  if (req.method === "POST" && url.pathname === "/api/workspace") {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const { op, data } = JSON.parse(Buffer.concat(chunks).toString());
      send(res, 200, op === "import.pst" ? { id: "pst1", parts: Math.ceil(data.fileBytes / PART_BYTES), partBytes: PART_BYTES } : {});
    });
    return;
  }
  if (url.pathname === "/api/received") {
    send(res, 200, received);
    received = { bytes: 0, puts: 0 };
    return;
  }
  send(res, 404, {});
}

const info = await runPageBench("pst_upload_page", { api });
console.log(JSON.stringify({ ...info, page_ms: +info.page_ms.toFixed(1), bare_ms: +info.bare_ms.toFixed(1), ratio: +(info.page_ms / info.bare_ms).toFixed(3) }));

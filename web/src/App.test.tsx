import { createServer, type ServerResponse, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { App } from "./App";
import { installRequestOverride } from "./lib/request-override";

// The screen updates when real answers arrive, so the tests wait for the DOM
// (vi.waitFor) instead of wrapping updates in act().

// A real server plays the local API; it holds every request until the test answers it.
type Answer = number | "drop";
type Held = { url: string; app: string | undefined; answer(a: Answer): void };
let waiting: ((held: Held) => void) | null = null;
const queue: Held[] = [];
let server: Server;

function answerWith(res: ServerResponse, answer: Answer): void {
  if (answer === "drop") {
    res.socket?.destroy();
    return;
  }
  res.writeHead(answer, { "content-type": "application/json" });
  res.end(answer === 200 ? '{"user":"a@b.example"}' : '{"error":"x"}');
}

function nextRequest(): Promise<Held> {
  const held = queue.shift();
  return held ? Promise.resolve(held) : new Promise((resolve) => (waiting = resolve));
}

beforeAll(async () => {
  server = createServer((req, res) => {
    const held: Held = {
      url: req.url ?? "",
      app: req.headers["x-quelmar-app"] as string | undefined,
      answer: (a) => answerWith(res, a),
    };
    if (waiting) {
      waiting(held);
      waiting = null;
    } else queue.push(held);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  (globalThis as unknown as { jsdom: { reconfigure(o: { url: string }): void } }).jsdom.reconfigure({ url: `${origin}/mail` });
  installRequestOverride();
});
afterAll(() => server.close());

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  window.__qmStartFertig = vi.fn();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  root.unmount();
  container.remove();
});

const probe = () => container.querySelector("[data-qm-probe]");
const showsProbe = (value: string) =>
  vi.waitFor(() => expect(probe()?.getAttribute("data-qm-probe")).toBe(value));

it.each([
  [200, "ok", "Die App antwortet."],
  [401, "401", "Die App antwortet mit Status 401."],
  [503, "503", "Die App antwortet mit Status 503."],
  ["drop" as const, "network", "Die App ist nicht erreichbar."],
])("bootstrap answer %s shows probe %s and then ends the splash", async (answer, outcome, text) => {
  root.render(<App />);
  const request = await nextRequest();
  expect(request).toMatchObject({ url: "/api/app/bootstrap", app: "1" });
  await showsProbe("pending");
  expect(window.__qmStartFertig).not.toHaveBeenCalled();

  request.answer(answer);
  await showsProbe(outcome);
  expect(probe()!.textContent).toBe(text);
  expect(window.__qmStartFertig).toHaveBeenCalled();
});

it("asks again when the button is pressed", async () => {
  root.render(<App />);
  (await nextRequest()).answer(503);
  await showsProbe("503");

  const button = container.querySelector("button")!;
  expect(button.textContent).toBe("Erneut prüfen");
  button.click();
  const again = await nextRequest();
  await showsProbe("pending");
  again.answer(200);
  await showsProbe("ok");
});

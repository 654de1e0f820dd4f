// Opening the settings dialog on "rules" (50 rules, 500 folders nested up to
// five levels) against opening it on "general", interleaved in the same page
// after warm-up rounds; the server's answers come from a stand-in fetch
// without delay. A round lasts until the last change of the document once
// every answer is read and the panel is drawn (layout included); the medians
// go to window.__bench.
import "../../web/src/index.css";
import { createRoot, type Root } from "react-dom/client";
import { UserContext } from "../../web/src/lib/contexts";
import { SettingsDialog } from "../../web/src/views/settings/SettingsDialog";

const RULES = 50;
const FOLDERS = 500;

const mailboxes = Array.from({ length: FOLDERS }, (_, i) => ({
  id: `f${i}`,
  name: `Ordner ${i}`,
  role: i === 0 ? "inbox" : i === 1 ? "junk" : null,
  parentId: i >= 10 ? `f${Math.floor(i / 2) - (i % 5 === 0 ? 3 : 0)}` : null,
}));
const rules = Array.from({ length: RULES }, (_, i) => ({
  id: `r${String(i).padStart(7, "0")}`,
  name: `Regel ${i + 1}`,
  enabled: i % 7 !== 0,
  match: i % 2 === 0 ? "all" : "any",
  conditions: [
    { field: "from", value: `absender${i}@firma.example` },
    { field: "subject", value: `Betreff ${i}` },
  ],
  actions: [{ type: "move", folder: `f${(i * 9) % FOLDERS}` }, { type: "flag" }],
}));

let pending = 0;
// An answer counts as pending until the page has read its body.
function answer(value: unknown): Promise<Response> {
  pending++;
  const response = new Response(JSON.stringify(value), { headers: { "Content-Type": "application/json" } });
  const json = response.json.bind(response);
  response.json = () => json().finally(() => pending--);
  return Promise.resolve(response);
}
window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
  const url = String(input instanceof Request ? input.url : input);
  if (url.endsWith("/api/mail-settings")) {
    return answer({ vacation: { enabled: false }, rules, adminForward: {} });
  }
  if (url.endsWith("/api/jmap")) {
    const calls = (JSON.parse(String(init?.body)) as { calls: [string, unknown, string][] }).calls;
    return answer({
      methodResponses: calls.map(([name, , id]) =>
        name === "Identity/get" ? [name, { list: [{ id: "i1", name: "Anna Berg", email: "anna@example.org" }] }, id] : name === "Mailbox/get" ? [name, { list: mailboxes }, id] : [name, {}, id],
      ),
    });
  }
  return answer({});
};

/**
 * The time of the document's last change once `done` holds, no answer is
 * pending and nothing has changed for QUIET_MS; each change is laid out when
 * it is seen, so layout counts too.
 */
const QUIET_MS = 100;
function settled(done: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    let last = performance.now();
    const observer = new MutationObserver(() => {
      void document.body.offsetHeight;
      last = performance.now();
    });
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    const check = () => {
      if (done() && pending === 0 && performance.now() - last >= QUIET_MS) {
        observer.disconnect();
        resolve(last);
      } else setTimeout(check, 10);
    };
    check();
  });
}

let round = 0;

async function open(root: Root, tab: "general" | "rules"): Promise<number> {
  round++;
  const start = performance.now();
  root.render(
    <UserContext.Provider value="anna@example.org">
      <SettingsDialog key={round} request={{ tab, n: round }} onClose={() => undefined} />
    </UserContext.Provider>,
  );
  const end =
    tab === "general"
      ? await settled(() => !!document.querySelector("[data-qm-settings-panel='general'] [data-qm-pref='receipts']"))
      : await settled(() => document.querySelectorAll("[data-qm-rules] [data-qm-rule]").length === RULES);
  const took = end - start;
  root.render(null);
  await new Promise((r) => setTimeout(r, 50));
  return took;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function run() {
  const rounds = Number(new URLSearchParams(location.search).get("rounds") ?? 15);
  const root = createRoot(document.getElementById("root")!);
  const general: number[] = [];
  const rulesTimes: number[] = [];
  for (let i = 0; i < rounds + 3; i++) {
    const g = await open(root, "general");
    const r = await open(root, "rules");
    if (i >= 3) {
      general.push(g);
      rulesTimes.push(r);
    }
  }
  (window as unknown as { __bench: unknown }).__bench = { rounds, rules: RULES, folders: FOLDERS, general_ms: median(general), rules_ms: median(rulesTimes) };
}

run().catch((e) => ((window as unknown as { __bench: unknown }).__bench = { error: String(e) }));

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
import { benchRounds, inTurns, report, standInFetch } from "../page_rounds";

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

const server = standInFetch((url, init) => {
  if (url.endsWith("/api/mail-settings")) return { vacation: { enabled: false }, rules, adminForward: {} };
  if (url.endsWith("/api/jmap")) {
    const calls = (JSON.parse(String(init?.body)) as { calls: [string, unknown, string][] }).calls;
    return {
      methodResponses: calls.map(([name, , id]) =>
        name === "Identity/get" ? [name, { list: [{ id: "i1", name: "Anna Berg", email: "anna@example.org" }] }, id] : name === "Mailbox/get" ? [name, { list: mailboxes }, id] : [name, {}, id],
      ),
    };
  }
  return {};
});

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
      if (done() && server.pending() === 0 && performance.now() - last >= QUIET_MS) {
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

report(async () => {
  const rounds = benchRounds();
  const root = createRoot(document.getElementById("root")!);
  const { general_ms, rules_ms } = await inTurns(rounds, { general_ms: () => open(root, "general"), rules_ms: () => open(root, "rules") });
  return { rounds, rules: RULES, folders: FOLDERS, general_ms, rules_ms };
});

// The message list as the mail view draws it: 10,000 real mail rows with
// their heads in the virtual list, in the page's own styles. `?mode=scroll`
// shows them for the scrolling driver; `?mode=arrive` measures, for a
// folder of 10,000 mails, the time from a list answer's arrival (its text in
// hand) to its first rows painted: the first page of 50 and, with all 10,000
// loaded, a refresh of the first page merged into them.
import "../../web/src/index.css";
import { useState } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { VirtualList } from "../../web/src/components/list/VirtualList";
import { appendPage, EMPTY_LIST, firstPage, listRows, syncPage, type ListState, type ListView, type MailEntry, type PageAnswer } from "../../web/src/views/mail/list-engine";
import { ListRowView } from "../../web/src/views/mail/MessageRow";
import { MAIL_TEXTS } from "../../web/src/views/mail/texts";

const TOTAL = 10_000;
const VIEW: ListView = { mailboxId: "inbox", query: "", filter: "all", sort: "newest" };
const now = Date.now();

function mail(n: number): MailEntry {
  return {
    id: `m${n}`,
    threadId: `t${n}`,
    mailboxIds: { inbox: true },
    keywords: n % 3 === 0 ? {} : { $seen: true, ...(n % 11 === 0 ? { $flagged: true } : {}) },
    from: [{ name: `Absender Nummer ${n % 97}`, email: `absender${n % 97}@example.org` }],
    to: [{ email: "anna@example.org" }],
    subject: `Betreff der Mail ${n}: Abstimmung zum Projekt`,
    receivedAt: new Date(now - n * 37 * 60_000).toISOString(),
    preview: n % 4 === 0 ? "" : "Hallo zusammen, anbei die Unterlagen für das Treffen am Montag …",
    hasAttachment: n % 5 === 0,
    attachments: null,
    "header:Importance:asText": n % 13 === 0 ? "high" : null,
    "header:X-Priority:asText": null,
    "header:X-Quelmar-Secure-Result:asText": n % 17 === 0 ? "verified=1" : null,
    "header:X-Quelmar-Device-Scan:asText": null,
  };
}

const all = Array.from({ length: TOTAL }, (_, i) => mail(i + 1));
const answerText = (from: number, count: number) =>
  JSON.stringify({
    methodResponses: [
      ["Email/query", { ids: all.slice(from, from + count).map((m) => m.id), total: TOTAL, position: from }, "q"],
      ["Email/get", { list: all.slice(from, from + count) }, "g"],
    ],
  });
function pageOf(text: string): PageAnswer {
  const body = JSON.parse(text) as { methodResponses: [string, Record<string, unknown>, string][] };
  const query = body.methodResponses[0][1];
  return { ids: query.ids as string[], entries: body.methodResponses[1][1].list as MailEntry[], total: query.total as number };
}

const t = MAIL_TEXTS.de;
const nothing = () => undefined;
const mode = new URLSearchParams(location.search).get("mode");
let show: (state: ListState) => void = () => undefined;

function allLoaded(): ListState {
  let full = firstPage(pageOf(answerText(0, 50)));
  for (let from = 50; from < TOTAL; from += 50) full = appendPage(full, pageOf(answerText(from, 50)));
  return full;
}
const initial = mode === "arrive" ? EMPTY_LIST : allLoaded();

function List() {
  const [state, setState] = useState<ListState>(initial);
  show = setState;
  const rows = listRows(state, VIEW, new Date(now));
  return (
    <div data-qm-message-list="" style={{ height: "100%", width: 420, display: "flex", flexDirection: "column" }}>
      <VirtualList
        className="min-h-0 flex-1"
        items={rows}
        render={(row) => (
          <ListRowView row={row} t={t} sentLike={false} compact={false} threadCount={1} open={false} selected={false} selecting={false} focusable={false} onClick={nothing} onToggle={nothing} />
        )}
      />
    </div>
  );
}

declare global {
  interface Window {
    __bench: { rows: number; items: number; maxDrawn: number; arrive?: { firstPageMs: number[]; refreshMs: number[] } };
  }
}

const painted = () => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));

window.__bench = { rows: TOTAL, items: listRows(initial, VIEW, new Date(now)).length, maxDrawn: 0 };
createRoot(document.getElementById("root")!).render(<List />);
if (mode === "arrive") {
  void (async () => {
    const firstPageMs: number[] = [];
    const refreshMs: number[] = [];
    const first = answerText(0, 50);
    await painted();
    const full = allLoaded();
    for (let round = 0; round < 15; round++) {
      flushSync(() => show(EMPTY_LIST));
      await painted();
      let t0 = performance.now();
      flushSync(() => show(firstPage(pageOf(first))));
      await painted();
      firstPageMs.push(performance.now() - t0);
      flushSync(() => show(full));
      await painted();
      t0 = performance.now();
      flushSync(() => show(syncPage(full, pageOf(first), [], "newest")));
      await painted();
      refreshMs.push(performance.now() - t0);
    }
    window.__bench.arrive = { firstPageMs, refreshMs };
  })();
}
new MutationObserver(() => {
  const drawn = document.querySelectorAll("[data-virtual]").length;
  if (drawn > window.__bench.maxDrawn) window.__bench.maxDrawn = drawn;
}).observe(document.getElementById("root")!, { childList: true, subtree: true });

// From a reply's request to an editable body: the reply to a 300 KB
// newsletter (the composer with the editor while the HTML check in its worker
// and the quote run behind it) against an empty composer, interleaved in the same page after warm-up
// rounds; the medians go to window.__bench. The editor's chunk is loaded once
// before measuring, so both sides measure the warm path.
import "../../web/src/index.css";
import { createRoot, type Root } from "react-dom/client";
import { Composer } from "../../web/src/views/compose/Composer";
import { emptyRequest, type ComposeRequest } from "../../web/src/views/compose/compose-request";
import type { OpenMail } from "../../web/src/views/mail/reading";
import { replyRequest } from "../../web/src/views/mail/reply-request";
import { newsletter } from "../newsletter";
import { benchRounds, inTurns, report } from "../page_rounds";

const html = newsletter(300_000);
let round = 0;

function mail(): OpenMail {
  round++;
  // A fresh mail each round, so no cached check verdict makes the reply cheaper.
  const body = html.replace("<body", `<body data-round="${round}"`);
  return {
    id: `m${round}`,
    receivedAt: new Date().toISOString(),
    sentAt: new Date().toISOString(),
    subject: "Neuigkeiten aus dem Team",
    from: [{ name: "Newsletter", email: "news@newsletter.example" }],
    to: [{ name: "Anna Berg", email: "anna@example.org" }],
    messageId: [`m${round}@newsletter.example`],
    htmlBody: [{ partId: "1", type: "text/html" }],
    textBody: [{ partId: "1", type: "text/html" }],
    bodyValues: { "1": { value: body } },
    attachments: [],
  };
}

function shown(selector: string): Promise<void> {
  return new Promise((resolve) => {
    const look = () => {
      if (document.querySelector(selector)) resolve();
      else requestAnimationFrame(look);
    };
    look();
  });
}

async function open(root: Root, request: () => ComposeRequest): Promise<number> {
  const start = performance.now();
  const got = request();
  root.render(
    <Composer key={round} identity={{ id: "i1", email: "anna@example.org", name: "Anna Berg" }} draftsId="d" sentId="s" request={got} limits={{ maxAttachmentMb: 25, personalSignature: false }} onClose={() => undefined} onSent={() => undefined} />,
  );
  await shown(".qm-editor[contenteditable='true']");
  const took = performance.now() - start;
  // The quote comes after the body is editable; the next round starts once it is there.
  if (got.quoteLater) await shown("[data-qm-quote-preview]");
  root.render(null);
  await new Promise((r) => setTimeout(r, 50));
  return took;
}

report(async () => {
  const rounds = benchRounds();
  const root = createRoot(document.getElementById("root")!);
  await import("../../web/src/views/compose/RichTextEditor");
  const { empty_ms, reply_ms } = await inTurns(rounds, {
    empty_ms: () => open(root, () => emptyRequest()),
    reply_ms: () => open(root, () => replyRequest(mail(), false, "anna@example.org")),
  });
  return { rounds, quoted_bytes: html.length, empty_ms, reply_ms };
});

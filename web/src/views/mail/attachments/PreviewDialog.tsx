// The preview of one attachment in a labelled dialog: images inline, PDF from
// an object address typed application/pdf, text and Office files as plain text
// the page reads itself. Nothing of the file runs.

import { useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { Dialog } from "../../../components/ui/dialog";
import { blobUrl, fetchBlob } from "../../../lib/api";
import { useTexts } from "../../../lib/texts/provider";
import { textLocale } from "../../../lib/texts/texts";
import { fillPlaceholders } from "../../../lib/texts/texts";
import type { PreviewKind } from "./names";
import type { DocBlock, OfficeView } from "./office";
import { previewText } from "./text-preview";
import { useAttachmentTexts, type AttachmentTexts } from "./texts";

export type PreviewTarget = { blobId: string; name: string; kind: PreviewKind; type: string; account: string | null };

type Loaded = { state: "loading" } | { state: "failed" } | { state: "pdf"; url: string } | { state: "text"; text: string; cut: boolean } | { state: "office"; view: OfficeView };

async function fetchBytes(target: PreviewTarget): Promise<Uint8Array> {
  const response = await fetchBlob(target.blobId, target.name, target.type, { accountId: target.account });
  if (!response) throw new Error("blob");
  return new Uint8Array(await response.arrayBuffer());
}

function useLoaded(target: PreviewTarget, pdfShown: boolean): Loaded {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  useEffect(() => {
    let alive = true;
    let url: string | null = null;
    const done = (value: Loaded) => {
      if (alive) setLoaded(value);
      else if (value.state === "pdf") URL.revokeObjectURL(value.url);
    };
    const load = async (): Promise<Loaded> => {
      if (target.kind === "image" || (target.kind === "pdf" && !pdfShown)) return { state: "loading" };
      const bytes = await fetchBytes(target);
      if (target.kind === "pdf") {
        url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: "application/pdf" }));
        return { state: "pdf", url };
      }
      if (target.kind === "text") return { state: "text", ...previewText(bytes) };
      const { readOffice } = await import("./office");
      return { state: "office", view: await readOffice(target.kind, bytes, textLocale) };
    };
    load().then(done, () => done({ state: "failed" }));
    return () => {
      alive = false;
      if (url) URL.revokeObjectURL(url);
    };
  }, [target, pdfShown]);
  return loaded;
}

export function PreviewDialog({ target, onSave, onClose }: { target: PreviewTarget; onSave: () => void; onClose: () => void }) {
  const { m } = useTexts();
  const t = useAttachmentTexts();
  const pdfShown = navigator.pdfViewerEnabled !== false;
  const loaded = useLoaded(target, pdfShown);
  const [imageFailed, setImageFailed] = useState(false);
  const failed = <p role="alert" data-qm-preview-failed="" className="text-sm text-red-700 dark:text-red-300">{t.previewFailed}</p>;
  let body;
  if (target.kind === "image") {
    body = imageFailed ? failed : (
      <img
        alt={target.name}
        src={blobUrl(target.blobId, target.name, target.type, true, target.account)}
        onError={() => setImageFailed(true)}
        className="mx-auto max-h-full max-w-full object-contain"
      />
    );
  } else if (target.kind === "pdf" && !pdfShown) body = <p className="text-sm">{t.pdfNotShown}</p>;
  else if (loaded.state === "loading") body = <p aria-busy="true" className="text-sm text-slate-600 dark:text-slate-400">{m.common.loading}</p>;
  else if (loaded.state === "failed") body = failed;
  else if (loaded.state === "pdf") body = <iframe title={target.name} src={loaded.url} className="h-full min-h-[60dvh] w-full border-0" />;
  else if (loaded.state === "text")
    body = (
      <>
        {loaded.cut ? <p className="mb-2 text-sm text-slate-600 dark:text-slate-400">{t.textCut}</p> : null}
        <pre data-qm-preview-text="" className="font-mono text-sm break-words whitespace-pre-wrap">{loaded.text}</pre>
      </>
    );
  else body = <OfficeBody view={loaded.view} t={t} />;
  return (
    <Dialog
      open
      onClose={onClose}
      title={target.name}
      wide="xl"
      mark="data-qm-preview"
      footer={
        <>
          <Button variant="secondary" onClick={onSave}>{m.common.save}</Button>
          <Button variant="secondary" onClick={onClose}>{m.common.close}</Button>
        </>
      }
    >
      {body}
    </Dialog>
  );
}

function Table({ rows }: { rows: string[][] }) {
  const width = Math.max(0, ...rows.map((r) => r.length));
  return (
    <table className="border-collapse text-sm">
      <tbody>
        {rows.map((row, i) => (
          <tr key={i}>
            {Array.from({ length: width }, (_, j) => (
              <td key={j} className="border border-slate-200 px-2 py-1 align-top whitespace-pre-wrap dark:border-slate-700">{row[j] ?? ""}</td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const HEADING_CLASS = ["", "text-2xl font-bold", "text-xl font-bold", "text-lg font-semibold", "text-base font-semibold", "text-sm font-semibold", "text-sm font-semibold"];

function Paragraph({ block }: { block: Extract<DocBlock, { kind: "paragraph" }> }) {
  const runs = block.runs.map((r, i) => (
    <span key={i} className={[r.bold ? "font-bold" : "", r.italic ? "italic" : "", r.underline ? "underline" : ""].join(" ").trim() || undefined}>
      {r.text}
    </span>
  ));
  return (
    <p className={`whitespace-pre-wrap ${HEADING_CLASS[block.heading] ?? ""}`}>
      {block.listItem ? "• " : null}
      {runs}
    </p>
  );
}

function OfficeBody({ view, t }: { view: OfficeView; t: AttachmentTexts }) {
  const [sheet, setSheet] = useState(0);
  let content;
  if (view.kind === "sheet") {
    const shown = view.sheets[sheet];
    content = (
      <>
        {view.sheets.length > 1 ? (
          <div role="tablist" aria-label={t.sheets} className="mb-2 flex flex-wrap gap-1">
            {view.sheets.map((s, i) => (
              <button key={i} type="button" role="tab" aria-selected={i === sheet} onClick={() => setSheet(i)} className="rounded px-2 py-1 text-sm aria-selected:bg-slate-200 dark:aria-selected:bg-slate-700">
                {s.name}
              </button>
            ))}
          </div>
        ) : null}
        {!shown || shown.rows.length === 0 ? <p className="text-sm">{t.empty}</p> : <Table rows={shown.rows} />}
        {shown?.cut ? <p className="mt-2 text-sm text-slate-600 dark:text-slate-400">{t.textCut}</p> : null}
      </>
    );
  } else if (view.kind === "doc") {
    content = view.blocks.length === 0 ? <p className="text-sm">{t.empty}</p> : (
      <div className="space-y-2">
        {view.blocks.map((b, i) => (b.kind === "table" ? <Table key={i} rows={b.rows} /> : <Paragraph key={i} block={b} />))}
      </div>
    );
  } else {
    content = view.slides.length === 0 ? <p className="text-sm">{t.empty}</p> : (
      <div className="space-y-4">
        {view.slides.map((slide, i) => (
          <section key={i} aria-label={fillPlaceholders(t.slide, { n: String(i + 1) })} className="rounded border border-slate-200 p-3 dark:border-slate-700">
            <h3 className="font-semibold">{i + 1}. {slide[0] ?? ""}</h3>
            {slide.slice(1).map((p, j) => <p key={j} className="text-sm">{p}</p>)}
          </section>
        ))}
      </div>
    );
  }
  return (
    <div data-qm-preview-office="">
      <p className="mb-3 text-sm text-slate-600 dark:text-slate-400">{t.simplified}</p>
      {content}
    </div>
  );
}

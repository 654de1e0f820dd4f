// The attachments of an opened mail as chips: a preview in the page, an
// attached mail in a window of its own, or a download; and all of them at
// once as a ZIP the page writes itself.

import { FileText, Paperclip } from "lucide-react";
import { useMemo, useState, type MouseEvent } from "react";
import { blobUrl, fetchBlob, downloadFrom, offerDownload } from "../../../lib/api";
import { formatSize } from "../../../lib/texts/format";
import { fillPlaceholders } from "../../../lib/texts/texts";
import type { BodyPart } from "../list-engine";
import { attachmentName, badgeOf, cleanFileName, isAttachedMail, previewOf, uniqueFileNames, zipNameOf, type AttachmentItem, type Badge } from "./names";
import { PreviewDialog, type PreviewTarget } from "./PreviewDialog";
import { useAttachmentTexts } from "./texts";

const CHIPS_SHOWN = 3;
const FILE_WINDOW_FEATURES = "popup,width=960,height=780";

const BADGE_CLASS: Record<Badge["tone"], string> = {
  image: "bg-emerald-600",
  pdf: "bg-red-600",
  sheet: "bg-green-700",
  doc: "bg-blue-600",
  slides: "bg-orange-600",
  archive: "bg-amber-700",
  other: "bg-slate-600",
};

function itemOf(part: BodyPart): AttachmentItem {
  return { blobId: part.blobId ?? "", name: part.name ?? null, type: part.type ?? null, size: part.size ?? 0, partId: part.partId ?? null };
}

/** The file window of an attached mail: in place inside a one-mail window (which opens none), else a new one. */
function openMailFile(blobId: string, name: string): void {
  const path = `/window/datei?${new URLSearchParams({ blob: blobId, name })}`;
  if (window.location.pathname.startsWith("/window/")) window.location.assign(path);
  else window.open(path, "_blank", FILE_WINDOW_FEATURES);
}

/** Fetches every attachment in order and offers them as one ZIP; false when one could not be loaded. */
async function downloadAll(items: readonly AttachmentItem[], account: string | null, subject: string | null | undefined, date: Date): Promise<boolean> {
  const names = uniqueFileNames(items.map((item) => cleanFileName(attachmentName(item))));
  const files = [];
  try {
    for (const [i, item] of items.entries()) {
      const response = await fetchBlob(item.blobId, names[i], "application/octet-stream", { accountId: account });
      if (!response) return false;
      files.push({ name: names[i], data: new Uint8Array(await response.arrayBuffer()), date });
    }
  } catch {
    return false;
  }
  const { writeZip } = await import("../../../mail-html/zip");
  offerDownload(new Blob([writeZip(files)]), zipNameOf(subject));
  return true;
}

export function AttachmentBar({
  parts,
  account,
  subject,
  date,
  label,
}: {
  parts: readonly BodyPart[];
  account: string | null;
  subject: string | null | undefined;
  date: Date;
  label: string;
}) {
  const t = useAttachmentTexts();
  const items = useMemo(() => parts.map(itemOf), [parts]);
  const [expanded, setExpanded] = useState(false);
  const [preview, setPreview] = useState<PreviewTarget | null>(null);
  const [zipState, setZipState] = useState<"idle" | "busy" | "failed">("idle");
  if (items.length === 0) return null;
  const shown = expanded ? items : items.slice(0, CHIPS_SHOWN);
  const save = (blobId: string, name: string) => {
    const clean = cleanFileName(name);
    void downloadFrom(blobUrl(blobId, clean, "application/octet-stream", false, account), clean);
  };
  const open = (event: MouseEvent, item: AttachmentItem) => {
    // The link is there for reading aloud and copying; the page never
    // navigates to a blob, whatever keys are held.
    event.preventDefault();
    const name = attachmentName(item, t);
    const plain = !event.ctrlKey && !event.metaKey && !event.shiftKey;
    const kind = previewOf(item);
    if (plain && isAttachedMail(item) && account === null) openMailFile(item.blobId, name);
    else if (plain && kind) setPreview({ blobId: item.blobId, name, kind: kind.kind, type: kind.type, account });
    else save(item.blobId, name);
  };
  const total = items.reduce((sum, item) => sum + item.size, 0);
  return (
    <div data-qm-attachment-bar="" className="px-6 pb-3">
      <ul aria-label={label} data-qm-attachments="" className="flex flex-wrap gap-2">
        {shown.map((item) => {
          const name = attachmentName(item, t);
          const badge = badgeOf(item);
          return (
            <li key={item.partId ?? item.blobId}>
              <a
                href={blobUrl(item.blobId, name, "application/octet-stream", false, account)}
                title={`${name} · ${formatSize(item.size)}`}
                data-qm-attachment={name}
                onClick={(event) => open(event, item)}
                className="flex items-center gap-2 rounded-lg border border-slate-200 px-3 py-1.5 text-sm hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
              >
                {badge ? (
                  <span aria-hidden className={`rounded px-1 text-[10px] leading-4 font-bold text-white ${BADGE_CLASS[badge.tone]}`}>{badge.label}</span>
                ) : isAttachedMail(item) ? (
                  <FileText size={14} aria-hidden />
                ) : (
                  <Paperclip size={14} aria-hidden />
                )}
                <span className="max-w-48 truncate">{name}</span>
                <span className="text-xs text-slate-600 dark:text-slate-400">{formatSize(item.size)}</span>
              </a>
            </li>
          );
        })}
      </ul>
      <div className="mt-1 flex flex-wrap items-center gap-3 text-xs">
        {items.length > CHIPS_SHOWN ? (
          <button type="button" data-qm-attachments-more="" onClick={() => setExpanded(!expanded)} className="text-blue-700 underline dark:text-blue-300">
            {expanded ? t.showLess : fillPlaceholders(t.showAll, { n: String(items.length) })}
          </button>
        ) : null}
        {items.length > 1 ? (
          <button
            type="button"
            data-qm-attachments-zip=""
            disabled={zipState === "busy"}
            onClick={() => {
              setZipState("busy");
              void downloadAll(items, account, subject, date).then((ok) => setZipState(ok ? "idle" : "failed"));
            }}
            className="text-blue-700 underline disabled:opacity-60 dark:text-blue-300"
          >
            {fillPlaceholders(t.zipAll, { size: formatSize(total) })}
          </button>
        ) : null}
        {zipState === "failed" ? <span role="alert" className="text-red-700 dark:text-red-300">{t.zipFailed}</span> : null}
      </div>
      {preview ? (
        <PreviewDialog
          target={preview}
          onSave={() => save(preview.blobId, preview.name)}
          onClose={() => setPreview(null)}
        />
      ) : null}
    </div>
  );
}

// The selection of the list without the DOM: which rows a click, a shift-click
// or a new list leaves selected, and the keys a mail's frame hands over.

/** The selected mails and the row a shift-click ranges from. */
export type Selection = { ids: ReadonlySet<string>; anchor: string | null };

export const NO_SELECTION: Selection = { ids: new Set(), anchor: null };

/** A shift-click: the rows from the anchor (else the open mail) to the clicked one, or null when either is not listed. */
export function rangeSelection(listed: readonly string[], selection: Selection, openId: string | null, clicked: string): Selection | null {
  const anchor = selection.anchor ?? openId;
  const from = listed.indexOf(anchor ?? "");
  const to = listed.indexOf(clicked);
  if (anchor === null || from < 0 || to < 0) return null;
  const [a, b] = from < to ? [from, to] : [to, from];
  return { ids: new Set(listed.slice(a, b + 1)), anchor: selection.anchor ?? anchor };
}

/** A row added to the selection or taken out; a first one joins the open mail when given. */
export function toggledSelection(selection: Selection, id: string, openId: string | null = null): Selection {
  const ids = new Set(selection.ids);
  if (ids.size === 0 && openId) ids.add(openId);
  if (ids.has(id)) ids.delete(id);
  else ids.add(id);
  return { ids, anchor: id };
}

/** The selection of a new list: only the ids still listed; the same object when nothing went. */
export function keptSelection(selection: Selection, listedIds: readonly string[]): Selection {
  const listed = new Set(listedIds);
  const kept = [...selection.ids].filter((id) => listed.has(id));
  return kept.length === selection.ids.size ? selection : { ids: new Set(kept), anchor: selection.anchor && listed.has(selection.anchor) ? selection.anchor : null };
}

export type FrameKey = { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean };

/** The key of a "qm:frame-key" event, or null for a detail of another shape. */
export function frameKey(detail: unknown): FrameKey | null {
  if (detail === null || typeof detail !== "object") return null;
  const d = detail as Record<string, unknown>;
  if (typeof d.key !== "string" || d.key === "") return null;
  return { key: d.key, ctrlKey: d.ctrlKey === true, metaKey: d.metaKey === true, altKey: d.altKey === true, shiftKey: d.shiftKey === true };
}

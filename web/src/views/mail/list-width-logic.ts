// The width of the message list column: a stored width of at least 300 px,
// else a default by window size; dragged or stepped widths keep 380 px free
// for the reading pane.

export const MIN_LIST_WIDTH = 300;
/** What the reading pane keeps at least. */
export const PANE_RESERVE = 380;
/** How far an arrow key moves the separator. */
export const LIST_WIDTH_STEP = 20;
/** From this window width the list starts wider. */
export const LARGE_WINDOW = 1440;

/** The stored width, when it is a number of at least 300. */
export function storedListWidth(text: string | null): number | null {
  if (text === null || text.trim() === "") return null;
  const width = Number(text);
  return Number.isFinite(width) && width >= MIN_LIST_WIDTH ? width : null;
}

export function defaultListWidth(windowWidth: number): number {
  return windowWidth >= LARGE_WINDOW ? 390 : 340;
}

/** A dragged width held to [300, max(300, window width − the column's left edge − 380)], rounded. */
export function clampListWidth(width: number, windowWidth: number, left: number): number {
  const most = Math.max(MIN_LIST_WIDTH, windowWidth - left - PANE_RESERVE);
  return Math.round(Math.min(Math.max(width, MIN_LIST_WIDTH), most));
}

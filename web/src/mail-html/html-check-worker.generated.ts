// The HTML check worker as one script text (parser included), built from
// html-check-worker.ts. Imported lazily: it is a file of its own in the build.
import source from "./html-check-worker-main.ts?worker-text";

export const HTML_CHECK_WORKER: string = source;

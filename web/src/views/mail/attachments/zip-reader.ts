// A bounded reader of ZIP containers for the Office previews: the central
// directory, stored and deflated entries, and their XML parts. Every failure
// is a ZipError with a short text; the preview shows its own text for all.

/** What went wrong while reading a container. */
export class ZipError extends Error {}

/** One entry of the central directory. */
export type ZipEntry = { name: string; method: number; compressedSize: number; size: number; offset: number };

/** The most central entries a container may list. */
export const MAX_ENTRIES = 4000;
/** The most bytes one entry may inflate to. */
export const MAX_ENTRY_BYTES = 64 * 1024 * 1024;

const END_SIGNATURE = 0x06054b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;

function view(data: Uint8Array): DataView {
  return new DataView(data.buffer, data.byteOffset, data.byteLength);
}

/** The central directory of a ZIP container. */
export function readZipDirectory(data: Uint8Array): ZipEntry[] {
  const bytes = view(data);
  let end = -1;
  for (let at = data.length - 22; at >= Math.max(0, data.length - 22 - 65_535); at--) {
    if (bytes.getUint32(at, true) === END_SIGNATURE) {
      end = at;
      break;
    }
  }
  if (end < 0) throw new ZipError("not a zip");
  const count = bytes.getUint16(end + 10, true);
  if (count > MAX_ENTRIES) throw new ZipError("too many entries");
  let at = bytes.getUint32(end + 16, true);
  const names = new TextDecoder("utf-8");
  const entries: ZipEntry[] = [];
  for (let i = 0; i < count; i++) {
    if (at + 46 > data.length || bytes.getUint32(at, true) !== CENTRAL_SIGNATURE) throw new ZipError("broken directory");
    const nameLength = bytes.getUint16(at + 28, true);
    const next = at + 46 + nameLength + bytes.getUint16(at + 30, true) + bytes.getUint16(at + 32, true);
    if (next > data.length) throw new ZipError("broken directory");
    entries.push({
      name: names.decode(data.subarray(at + 46, at + 46 + nameLength)),
      method: bytes.getUint16(at + 10, true),
      compressedSize: bytes.getUint32(at + 20, true),
      size: bytes.getUint32(at + 24, true),
      offset: bytes.getUint32(at + 42, true),
    });
    at = next;
  }
  return entries;
}

async function inflate(input: Uint8Array, limit: number): Promise<Uint8Array> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(input);
      controller.close();
    },
  });
  const reader = source.pipeThrough(new DecompressionStream("deflate-raw") as unknown as ReadableWritablePair<Uint8Array, Uint8Array>).getReader();
  const chunks: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    let step: ReadableStreamReadResult<Uint8Array>;
    try {
      step = await reader.read();
    } catch {
      throw new ZipError("broken entry");
    }
    if (step.done) break;
    total += step.value.length;
    if (total > limit) {
      await reader.cancel().catch(() => undefined);
      throw new ZipError("entry too large");
    }
    chunks.push(step.value);
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

/** The bytes of one entry: stored as they are, deflated through the platform's stream, at most `limit` bytes. */
export async function readZipEntry(data: Uint8Array, entry: ZipEntry, limit = MAX_ENTRY_BYTES): Promise<Uint8Array> {
  const bytes = view(data);
  const at = entry.offset;
  if (at + 30 > data.length || bytes.getUint32(at, true) !== LOCAL_SIGNATURE) throw new ZipError("broken entry");
  const start = at + 30 + bytes.getUint16(at + 26, true) + bytes.getUint16(at + 28, true);
  const body = data.subarray(Math.min(start, data.length), Math.min(start + entry.compressedSize, data.length));
  if (entry.method === 0) return body;
  if (entry.method === 8) return inflate(body, limit);
  throw new ZipError("unbekanntes Verfahren");
}

/** An opened container: its entries by name. */
export type ZipArchive = { data: Uint8Array; entries: Map<string, ZipEntry> };

export function openZip(data: Uint8Array): ZipArchive {
  return { data, entries: new Map(readZipDirectory(data).map((e) => [e.name, e])) };
}

/** The entry as UTF-8 text; null when the container has no such entry. */
export async function zipText(zip: ZipArchive, name: string): Promise<string | null> {
  const entry = zip.entries.get(name);
  if (!entry) return null;
  return new TextDecoder("utf-8").decode(await readZipEntry(zip.data, entry));
}

/** The entry parsed as XML; null when the container has no such entry. */
export async function zipXml(zip: ZipArchive, name: string): Promise<Document | null> {
  const text = await zipText(zip, name);
  if (text === null) return null;
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new ZipError("XML kaputt");
  return doc;
}

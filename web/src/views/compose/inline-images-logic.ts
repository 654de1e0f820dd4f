// Content ids of images the page uploads from the body: the same data address
// always gives the same id, so an image pasted twice is uploaded once.

function fnv(text: string, seed: number, prime: number): string {
  let hash = seed >>> 0;
  for (let i = 0; i < text.length; i++) {
    hash = Math.imul(hash ^ text.charCodeAt(i), prime) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

/** Two 32-bit hashes of the FNV-1a kind over the UTF-16 code units, the first first. */
export function imageHash(dataAddress: string): string {
  return fnv(dataAddress, 2166136261, 16777619) + fnv(dataAddress, 16777619, 1540483477);
}

const EXTENSIONS: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/gif": "gif" };
const DATA_IMAGE = /^data:(image\/(?:png|jpeg|gif));base64,/i;

/** The type of a base64 PNG, JPEG or GIF data address, else null. */
export function dataImageType(src: string): string | null {
  const match = DATA_IMAGE.exec(src);
  return match ? match[1].toLowerCase() : null;
}

/** "qmimg-" + the hash + the extension, or null when the address is no PNG, JPEG or GIF. */
export function inlineImageId(dataAddress: string): string | null {
  const type = dataImageType(dataAddress);
  return type ? `qmimg-${imageHash(dataAddress)}.${EXTENSIONS[type]}` : null;
}

export type InlinePart = { blobId: string; name: string; type: string; cid: string };

/**
 * Uploads each distinct data address once per composer. `upload` gives the blob
 * id; a failed upload leaves the address to be tried again later.
 */
export class InlineImageCache {
  private readonly parts = new Map<string, Promise<InlinePart | null>>();

  constructor(private readonly upload: (dataAddress: string, name: string, type: string) => Promise<string>) {}

  part(dataAddress: string): Promise<InlinePart | null> {
    const known = this.parts.get(dataAddress);
    if (known) return known;
    const id = inlineImageId(dataAddress);
    const type = dataImageType(dataAddress);
    if (!id || !type) return Promise.resolve(null);
    const pending = this.upload(dataAddress, id, type).then(
      (blobId) => ({ blobId, name: id, type, cid: id }),
      () => {
        this.parts.delete(dataAddress);
        return null;
      },
    );
    this.parts.set(dataAddress, pending);
    return pending;
  }

  /** Replaces every uploadable data image source in `html` by "cid:" + its id; failed ones stay. */
  async replaceImages(html: string): Promise<{ html: string; parts: InlinePart[]; failed: number }> {
    const sources = [...new Set([...html.matchAll(/<img\b[^>]*?\ssrc="(data:[^"]*)"/gi)].map((m) => m[1]))];
    const parts: InlinePart[] = [];
    let failed = 0;
    let out = html;
    for (const src of sources) {
      if (!dataImageType(src)) continue;
      const part = await this.part(src);
      if (!part) {
        failed++;
        continue;
      }
      parts.push(part);
      out = out.split(`src="${src}"`).join(`src="cid:${part.cid}"`);
    }
    return { html: out, parts, failed };
  }
}

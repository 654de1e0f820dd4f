// Header lines of a mail that came from a file and must not pass for the
// server's own verdicts get the prefix "X-Unverified-".

const CLAIMS = /^(?:x-quelmar-|x-brenlock|arc-|x-spam)|^(?:authentication-results|received-spf|dkim-signature|delivered-to)[ \t]*:/i;

/**
 * The raw mail (one character per byte) with its trust headers renamed; the
 * input itself when none is there. Only the header block is looked at.
 */
export function neutraliseHeaders(raw: string): string {
  const blank = /\r?\n\r?\n/.exec(raw);
  const end = blank ? blank.index : raw.length;
  const head = raw.slice(0, end);
  let changed = false;
  const renamed = head.replace(/(^|\n)([^ \t\r\n][^\n]*)/g, (whole, start: string, line: string) => {
    if (!CLAIMS.test(line)) return whole;
    changed = true;
    return `${start}X-Unverified-${line}`;
  });
  return changed ? renamed + raw.slice(end) : raw;
}

/** The raw mail's bytes with its trust headers renamed; nothing else changes. */
export function neutraliseMail(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  let raw = "";
  for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  const renamed = neutraliseHeaders(raw);
  const out = new Uint8Array(renamed.length);
  for (let i = 0; i < renamed.length; i++) out[i] = renamed.charCodeAt(i);
  return out;
}

// Confidentiality levels and delivery methods of mail sent through the
// server's protected delivery: the level of an option set, setting a level,
// the headers the server acts on and their reading back from a draft. No DOM.

export type Level = "normal" | "confidential" | "strict";
export type Method = "smime" | "pgp" | "pdf_password" | "portal";
export type PdfMode = "self_service" | "preshared";

/** The delivery part of the composer's options. */
export type SecureOptions = {
  sensitivity: "normal" | "personal" | "private" | "confidential";
  encrypt: boolean;
  strict?: boolean;
  method?: Method;
  pdfMode?: PdfMode;
  requestId?: string;
};

export const LEVELS: readonly Level[] = ["normal", "confidential", "strict"];

export const PDF_MODES: readonly PdfMode[] = ["self_service", "preshared"];

const METHOD_NAMES = new Set<string>(["smime", "pgp", "pdf_password", "portal"] satisfies Method[]);

export function isMethod(value: unknown): value is Method {
  return typeof value === "string" && METHOD_NAMES.has(value);
}

export function levelOf(options: SecureOptions): Level {
  if (options.strict) return "strict";
  return options.encrypt || options.sensitivity === "confidential" ? "confidential" : "normal";
}

/** The options with a level set; normal and strict drop a chosen method, confidential keeps it. */
export function withLevel<T extends SecureOptions>(options: T, level: Level): T {
  if (level === "confidential") return { ...options, sensitivity: "confidential", encrypt: true, strict: false };
  const { method: _m, pdfMode: _p, requestId: _r, ...rest } = options;
  return level === "strict"
    ? ({ ...rest, sensitivity: "confidential", encrypt: true, strict: true } as T)
    : ({ ...rest, sensitivity: "normal", encrypt: false, strict: false } as T);
}

/** The delivery headers as JMAP "header:" properties (the sensitivity header is written with the other options). */
export function secureHeaders(options: SecureOptions): Record<string, string> {
  const out: Record<string, string> = {};
  if (options.strict) {
    out["header:X-Quelmar-Encryption:asText"] = "portal";
    out["header:X-Quelmar-Portal-Strict:asText"] = "1";
  } else if (options.method) {
    out["header:X-Quelmar-Encryption:asText"] = options.method;
    if (options.requestId) out["header:X-Quelmar-Addin-Request-Id:asText"] = options.requestId;
    if (options.method === "pdf_password") {
      out["header:X-Quelmar-Pdf-Password:asText"] = "true";
      out["header:X-Quelmar-Pdf-Password-Mode:asText"] = options.pdfMode ?? "self_service";
    }
  } else if (options.encrypt) {
    out["header:X-Quelmar-Encrypt:asText"] = "1";
  }
  return out;
}

/** The delivery options a draft's headers carry; `confidential` is the sensitivity read with the other options. */
export function secureFromHeaders(headers: Record<string, unknown>, confidential: boolean): Omit<SecureOptions, "sensitivity"> {
  const text = (name: string) => {
    const v = headers[`header:${name}:asText`];
    return typeof v === "string" ? v.trim() : "";
  };
  const strict = text("X-Quelmar-Portal-Strict") === "1";
  const named = text("X-Quelmar-Encryption").toLowerCase();
  const method = !strict && isMethod(named) ? named : undefined;
  const out: Omit<SecureOptions, "sensitivity"> = { encrypt: text("X-Quelmar-Encrypt") === "1" || confidential || strict || method !== undefined };
  if (strict) out.strict = true;
  if (method) {
    out.method = method;
    const requestId = text("X-Quelmar-Addin-Request-Id");
    if (requestId) out.requestId = requestId;
    if (method === "pdf_password") out.pdfMode = text("X-Quelmar-Pdf-Password-Mode").toLowerCase() === "preshared" ? "preshared" : "self_service";
  }
  return out;
}

// Marks every request the page makes to its own origin with `X-Quelmar-App: 1`.
//
// The local API refuses state-changing calls that lack this header, so page code
// never sets it itself: the override below covers fetch and XMLHttpRequest once,
// at module start. Requests to other origins pass through untouched.
//
// Request bodies are read into a byte buffer before they are sent: the private
// scheme hands the native side the body in one piece, and a buffered body is the
// one form every engine sends that way.

export const APP_HEADER = "X-Quelmar-App";

const INSTALLED = Symbol.for("quelmar.requestOverride");

/** The parts of a window the override needs. */
export type OverrideTarget = {
  fetch: typeof fetch;
  Request: typeof Request;
  Blob: typeof Blob;
  XMLHttpRequest: typeof XMLHttpRequest;
  location: { href: string };
};

/**
 * True when `url` (resolved against `base`) has the scheme and host of `base`.
 * Scheme and host are compared rather than `URL.origin`, because the origin of a
 * custom scheme such as `quelmar://localhost` serialises as "null".
 */
export function isSameOrigin(url: string | URL, base: string): boolean {
  let target: URL;
  let own: URL;
  try {
    own = new URL(base);
    target = new URL(url, own);
  } catch {
    return false;
  }
  return target.protocol === own.protocol && target.host === own.host;
}

function bodyless(method: string): boolean {
  const m = method.toUpperCase();
  return m === "GET" || m === "HEAD";
}

/** Installs the override on `target` (the window by default); a second call does nothing. */
export function installRequestOverride(target: OverrideTarget = window): void {
  const marked = target as OverrideTarget & { [INSTALLED]?: true };
  if (marked[INSTALLED]) return;
  marked[INSTALLED] = true;
  overrideFetch(target);
  overrideXhr(target);
}

function overrideFetch(target: OverrideTarget): void {
  const original = target.fetch;
  const RequestCtor = target.Request;

  target.fetch = async function (input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const url = input instanceof RequestCtor ? input.url : new URL(String(input), target.location.href).href;
    if (!isSameOrigin(url, target.location.href)) {
      return original.call(target, input, init);
    }
    const request = input instanceof RequestCtor ? new RequestCtor(input, init) : new RequestCtor(url, init);
    const headers = new Headers(request.headers);
    headers.set(APP_HEADER, "1");
    const body = bodyless(request.method) || request.body === null ? undefined : await request.arrayBuffer();
    return original.call(target, request.url, {
      method: request.method,
      headers,
      body,
      signal: request.signal,
      cache: request.cache,
      redirect: request.redirect,
    });
  };
}

/** Releases the buffer's bytes at once where the engine can (ArrayBuffer.prototype.transfer). */
function detach(buffer: ArrayBuffer): void {
  (buffer as ArrayBuffer & {transfer?: (length: number) => ArrayBuffer}).transfer?.(0);
}

function overrideXhr(target: OverrideTarget): void {
  const proto = target.XMLHttpRequest.prototype;
  const { open, send, abort, setRequestHeader } = proto;
  // Bumped by open and abort, so that a send still reading its Blob notices that
  // the request it belonged to is gone.
  const generation = new WeakMap<XMLHttpRequest, number>();
  const typed = new WeakSet<XMLHttpRequest>();
  const bump = (xhr: XMLHttpRequest) => generation.set(xhr, (generation.get(xhr) ?? 0) + 1);

  proto.open = function (this: XMLHttpRequest, ...args: unknown[]) {
    bump(this);
    typed.delete(this);
    // The argument count matters: open(method, url, undefined) would be synchronous.
    (open as (...a: unknown[]) => void).apply(this, args);
    const url = args[1] as string | URL;
    if (isSameOrigin(url, target.location.href)) {
      setRequestHeader.call(this, APP_HEADER, "1");
    }
  } as typeof proto.open;

  proto.setRequestHeader = function (this: XMLHttpRequest, name: string, value: string) {
    if (name.toLowerCase() === "content-type") typed.add(this);
    setRequestHeader.call(this, name, value);
  };

  proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
    if (!(body instanceof target.Blob)) {
      send.call(this, body);
      return;
    }
    const blob = body;
    const at = generation.get(this);
    blob.arrayBuffer().then(
      (buffer) => {
        if (generation.get(this) !== at) return;
        // A Blob would have supplied its own type; the buffer does not.
        if (blob.type && !typed.has(this)) setRequestHeader.call(this, "Content-Type", blob.type);
        send.call(this, buffer);
        // The request took its own copy: the buffer goes now, not whenever the
        // page's garbage collector runs (the parts of a big upload piled up).
        detach(buffer);
      },
      () => {
        // An unreadable Blob goes out as it is, so the engine reports the failure
        // the way it would without the override.
        if (generation.get(this) === at) send.call(this, blob);
      },
    );
  };

  proto.abort = function (this: XMLHttpRequest) {
    bump(this);
    abort.call(this);
  };
}

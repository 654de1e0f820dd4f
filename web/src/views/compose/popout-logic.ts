// The hand-over of a draft from the main window to a compose window over the
// broadcast channel "qm-compose-window". The channel and clock are passed in,
// so this runs the same on a real BroadcastChannel and in tests.

export const CHANNEL_NAME = "qm-compose-window";
export const ALIVE_KEY = "qm:compose-window-alive";
export const HELLO_WAIT_MS = 8_000;
export const TOOK_WAIT_MS = 8_000;
export const HELLO_EVERY_MS = 500;
export const LATE_AFTER_MS = 15_000;
export const HEARTBEAT_MS = 10_000;
export const ALIVE_FOR_MS = 30_000;
export const WHO_WAIT_MS = 400;


export type WindowMessage = {
  type: "hello" | "draft" | "took" | "cancel" | "who" | "editing" | "sent";
  token?: string;
  id?: string;
  ask?: string;
  message?: string;
  tone?: string;
};

export type Channel = {
  postMessage(message: WindowMessage): void;
  addEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
  removeEventListener(type: "message", listener: (event: { data: unknown }) => void): void;
};

/** 9 random bytes as 18 hex digits. */
export function newToken(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return Array.from(random(new Uint8Array(9)), (b) => b.toString(16).padStart(2, "0")).join("");
}

/** The address a compose window opens with: a new one waiting for its token, or a draft's. */
export function composeWindowPath(draftId: string | null, token?: string): string {
  return draftId ? `/window/compose/${encodeURIComponent(draftId)}` : `/window/compose/neu?t=${encodeURIComponent(token ?? "")}`;
}

function waitFor(channel: Channel, accept: (m: WindowMessage) => boolean, ms: number): Promise<WindowMessage | null> {
  return new Promise((resolve) => {
    const listener = (event: { data: unknown }) => {
      const m = event.data as WindowMessage;
      if (typeof m === "object" && m !== null && accept(m)) finish(m);
    };
    const timer = setTimeout(() => finish(null), ms);
    function finish(m: WindowMessage | null) {
      clearTimeout(timer);
      channel.removeEventListener("message", listener);
      resolve(m);
    }
    channel.addEventListener("message", listener);
  });
}

/**
 * Main window: waits for the new window's hello, saves the draft, hands its id
 * over and waits for "took". Resolves true when the new window took the draft;
 * else "cancel" was sent and the composer stays here.
 */
export async function handOver(channel: Channel, token: string, saveDraft: () => Promise<string | null>): Promise<boolean> {
  const cancel = () => {
    channel.postMessage({ type: "cancel", token });
    return false;
  };
  if (!(await waitFor(channel, (m) => m.type === "hello" && m.token === token, HELLO_WAIT_MS))) return cancel();
  const id = await saveDraft().catch(() => null);
  if (!id) return cancel();
  const took = waitFor(channel, (m) => m.type === "took" && m.token === token, TOOK_WAIT_MS);
  channel.postMessage({ type: "draft", token, id });
  return (await took) ? true : cancel();
}

/**
 * Compose window: says hello at once and every 500 ms until a draft comes.
 * Resolves with the draft id, "cancel", or "late" after 15 s.
 */
export function receiveDraft(channel: Channel, token: string): Promise<{ draftId: string } | "cancel" | "late"> {
  return new Promise((resolve) => {
    const hello = () => channel.postMessage({ type: "hello", token });
    const listener = (event: { data: unknown }) => {
      const m = event.data as WindowMessage;
      if (typeof m !== "object" || m === null || m.token !== token) return;
      if (m.type === "draft" && typeof m.id === "string") {
        channel.postMessage({ type: "took", token });
        finish({ draftId: m.id });
      } else if (m.type === "cancel") finish("cancel");
    };
    const every = setInterval(hello, HELLO_EVERY_MS);
    const late = setTimeout(() => finish("late"), LATE_AFTER_MS);
    function finish(result: { draftId: string } | "cancel" | "late") {
      clearInterval(every);
      clearTimeout(late);
      channel.removeEventListener("message", listener);
      resolve(result);
    }
    channel.addEventListener("message", listener);
    hello();
  });
}

/** Compose window: answers "who" for the draft it edits. Returns the function that stops answering. */
export function answerWho(channel: Channel, draftId: () => string | null): () => void {
  const listener = (event: { data: unknown }) => {
    const m = event.data as WindowMessage;
    const id = draftId();
    if (typeof m === "object" && m !== null && m.type === "who" && id !== null && m.id === id) channel.postMessage({ type: "editing", id, ask: m.ask });
  };
  channel.addEventListener("message", listener);
  return () => channel.removeEventListener("message", listener);
}

/** Whether a compose window wrote its heartbeat within 30 s; an unreadable value counts as alive. */
export function windowAlive(stored: string | null | undefined, now: number): boolean {
  if (stored === null || stored === undefined) return false;
  const at = Number(stored);
  return !Number.isFinite(at) || now - at < ALIVE_FOR_MS;
}

/** Main window: true when a compose window says within 400 ms that it edits the draft. */
export async function editedElsewhere(channel: Channel, draftId: string, ask: string): Promise<boolean> {
  const answer = waitFor(channel, (m) => m.type === "editing" && m.id === draftId && m.ask === ask, WHO_WAIT_MS);
  channel.postMessage({ type: "who", id: draftId, ask });
  return (await answer) !== null;
}

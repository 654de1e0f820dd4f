// The countdown of a held send ("Wird in {n} s gesendet" with "Rückgängig").
// At zero the send commits; when that fails, the composer is shown again with
// the error instead of staying hidden.

import { composeTexts } from "./texts";

export type HoldEvents = {
  /** Seconds left, once at start and then once per second. */
  tick(left: number): void;
  /** The send went out (or was already out, for a server hold). */
  committed(): void;
  /** The commit failed: show the composer again with this text. */
  failed(text: string): void;
};

export class SendHold {
  private timer: ReturnType<typeof setInterval> | null = null;
  private left: number;
  private state: "running" | "committing" | "done" = "running";

  constructor(
    readonly seconds: number,
    private readonly commitSend: () => Promise<{ ok: true } | { ok: false; text: string }>,
    private readonly events: HoldEvents,
  ) {
    this.left = seconds;
    events.tick(this.left);
    this.timer = setInterval(() => {
      this.left -= 1;
      if (this.left > 0) events.tick(this.left);
      else void this.commit();
    }, 1_000);
  }

  get running(): boolean {
    return this.state === "running";
  }

  /** Commits at once (another composer opens, the view is left). */
  async commit(): Promise<void> {
    if (this.state !== "running") return;
    this.stop("committing");
    let result: { ok: true } | { ok: false; text: string };
    try {
      result = await this.commitSend();
    } catch {
      result = { ok: false, text: composeTexts().send.failed };
    }
    this.state = "done";
    if (result.ok) this.events.committed();
    else this.events.failed(result.text);
  }

  /** Stops the countdown for "Rückgängig"; false when the send already went. */
  undo(): boolean {
    if (this.state !== "running") return false;
    this.stop("done");
    return true;
  }

  private stop(next: "committing" | "done"): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.state = next;
  }
}

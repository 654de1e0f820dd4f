// The start page's way through its steps without the DOM: what each answer of
// the local commands and each button leaves on the page.

import type { Candidate, CheckOutcome, FindOutcome, Step, UseOutcome } from "./start-logic";

/** A server about to be used, with the page it leads to. */
export type Pending = { server: string; host: string; target: "/login" | "/mail" };

export type StartFlow = {
  step: Step;
  /** A command is under way: the buttons wait. */
  busy: boolean;
  error: string;
  /** The server found, shown for confirmation. */
  candidate: Candidate | null;
  /** The server to use once the outbox question is answered, and the mails waiting in it. */
  pending: Pending | null;
  count: number;
  /** No server exists for the address: connecting a mailbox is proposed. */
  proposal: boolean;
  /** A typed server too old for this program, offered as another provider's mailbox. */
  foreignHost: string;
};

export const START_FLOW: StartFlow = { step: "email", busy: false, error: "", candidate: null, pending: null, count: 0, proposal: false, foreignHost: "" };

export type StartEvent =
  | { kind: "finding" }
  | { kind: "found"; outcome: FindOutcome }
  | { kind: "checking" }
  | { kind: "checked"; outcome: CheckOutcome }
  | { kind: "using" }
  | { kind: "used"; use: Pending; outcome: UseOutcome }
  | { kind: "manual" }
  | { kind: "back" };

/** A found server: one in the cloud is used at once, any other is shown for confirmation. */
function withCandidate(flow: StartFlow, candidate: Candidate): StartFlow {
  return candidate.cloud ? { ...flow, candidate } : { ...flow, candidate, error: "", step: "confirm" };
}

export function startFlow(flow: StartFlow, event: StartEvent): StartFlow {
  switch (event.kind) {
    case "finding":
      return { ...flow, busy: true, error: "", proposal: false };
    case "found": {
      const done = { ...flow, busy: false };
      if (event.outcome.kind === "candidate") return withCandidate(done, event.outcome.candidate);
      return { ...done, error: event.outcome.error, proposal: event.outcome.proposal, step: event.outcome.step };
    }
    case "checking":
      return { ...flow, busy: true, error: "", foreignHost: "" };
    case "checked": {
      const done = { ...flow, busy: false };
      if (event.outcome.kind === "candidate") return withCandidate(done, event.outcome.candidate);
      if (event.outcome.kind === "foreign") return { ...done, foreignHost: event.outcome.host };
      return { ...done, error: event.outcome.error };
    }
    case "using":
      return { ...flow, busy: true, error: "" };
    case "used": {
      const done = { ...flow, busy: false };
      if (event.outcome.kind === "outbox") return { ...done, pending: event.use, count: event.outcome.count, step: "outbox" };
      if (event.outcome.kind === "error") return { ...done, error: event.outcome.error };
      return done;
    }
    case "manual":
      return { ...flow, error: "", step: "manual" };
    case "back":
      return { ...flow, error: "", foreignHost: "", step: "email" };
  }
}

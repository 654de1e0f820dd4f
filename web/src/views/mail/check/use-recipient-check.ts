// The recipient check while writing (600 ms after the recipients change) and
// before sending (at most 2,500 ms; silence lets the mail go).

import { useEffect, useMemo, useRef, useState } from "react";
import { workspaceOp } from "../../../lib/api";
import { beforeSend, checkRecipients, COMPOSE_CHECK_MS, composeLine, NOTHING, raceAnswer, SEND_CHECK_MS, summarise, type CheckSummary } from "./recipient-check-logic";

type Person = { email: string; name?: string | null };

export type RecipientCheck = {
  /** The line shown while writing, or null. */
  line: string | null;
  /** The check before sending: go, an error that stops, or a question. */
  beforeSend(): Promise<ReturnType<typeof beforeSend>>;
};

/** `on` only for the composer of the own account. */
export function useRecipientCheck(on: boolean, from: string, to: readonly Person[], cc: readonly Person[], bcc: readonly Person[]): RecipientCheck {
  const recipients = useMemo(() => checkRecipients({ to, cc, bcc }), [to, cc, bcc]);
  const key = JSON.stringify(recipients);
  const [summary, setSummary] = useState<CheckSummary>(NOTHING);
  const lastKinds = useRef<string[]>([]);
  const now = useRef({ recipients, from });
  now.current = { recipients, from };

  useEffect(() => {
    if (!on || now.current.recipients.length === 0) {
      setSummary(NOTHING);
      lastKinds.current = [];
      return;
    }
    let alive = true;
    const timer = setTimeout(() => {
      workspaceOp("bl.recipientCheck", { recipients: now.current.recipients, phase: "compose", from: now.current.from }).then(
        (answer) => {
          if (!alive) return;
          const next = summarise(answer);
          lastKinds.current = next.kinds;
          setSummary(next);
        },
        () => undefined,
      );
    }, COMPOSE_CHECK_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [on, key, from]);

  return {
    line: on ? composeLine(summary) : null,
    async beforeSend() {
      if (!on) return { kind: "go" };
      const { recipients, from } = now.current;
      const answer = await raceAnswer(workspaceOp("bl.recipientCheck", { recipients, phase: "send", previousKinds: lastKinds.current, from }), SEND_CHECK_MS);
      return beforeSend(summarise(answer));
    },
  };
}

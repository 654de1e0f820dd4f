// The vote panel under a mail that asks a question: the tally for its sender,
// the own vote or one button per option for everyone else.

import { useEffect, useState } from "react";
import { Button } from "../../../components/ui/button";
import { jmapCall, jmapErrorText } from "../../../lib/api";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { useTeamTexts } from "./texts";
import { ownVote, parseOptions, repliesCalls, tally, VOTE_HEADER, voteCalls, type Question, type Reply } from "./vote-logic";

type VoteMail = Question & { threadId?: string | null; [VOTE_HEADER]?: unknown };

type Props = {
  mail: VoteMail;
  account: string | null;
  user: string;
  identity: { id: string; email: string; name?: string | null };
  draftsId?: string;
  sentId?: string;
};

export function VotePanel({ mail, account, user, identity, draftsId, sentId }: Props) {
  const t = useTeamTexts();
  const options = parseOptions(typeof mail[VOTE_HEADER] === "string" ? mail[VOTE_HEADER] : "");
  const [replies, setReplies] = useState<Reply[]>([]);
  const [sent, setSent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ text: string; error: boolean } | null>(null);

  useEffect(() => {
    if (!mail.threadId) return;
    let alive = true;
    jmapCall(repliesCalls(mail.threadId), account).then(
      (results) => {
        const list = results.get("g")?.args.list;
        if (alive && Array.isArray(list)) setReplies((list as Reply[]).filter((r) => r.id !== mail.id));
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [mail.id, mail.threadId, account]);

  if (options.length === 0) return null;
  const votes = tally(replies, options);
  const mine = [user, identity.email].map((a) => a.trim().toLowerCase());
  const asker = (mail.from?.[0]?.email ?? "").trim().toLowerCase();

  const vote = async (option: string) => {
    if (!draftsId || !sentId) return setMessage({ text: t.vote.failed, error: true });
    setBusy(true);
    setMessage(null);
    try {
      const results = await jmapCall(voteCalls({ question: mail, option, identity, draftsId, sentId }), account);
      const create = results.get("c")?.args;
      const submit = results.get("s")?.args;
      const made = (create?.created as Record<string, unknown> | null | undefined)?.v;
      const went = (submit?.created as Record<string, unknown> | null | undefined)?.s;
      if (made && went) {
        setSent(option);
        setMessage({ text: fillPlaceholders(t.vote.sent, { option }), error: false });
      } else {
        const error = (create?.notCreated as Record<string, { type?: unknown }> | null | undefined)?.v ?? (submit?.notCreated as Record<string, { type?: unknown }> | null | undefined)?.s;
        setMessage({ text: jmapErrorText(error, t.vote.failed), error: true });
      }
    } catch {
      setMessage({ text: t.vote.failed, error: true });
    } finally {
      setBusy(false);
    }
  };

  let body;
  if (asker !== "" && mine.includes(asker)) {
    body = (
      <>
        <h2 className="font-semibold">{t.vote.tally}</h2>
        <ul data-qm-vote-tally="">
          {[...votes].map(([option, voters]) => (
            <li key={option} data-qm-vote-option={option}>
              {option}: {voters.length}
              {voters.length > 0 ? ` (${voters.map((v) => v.name).join(", ")})` : ""}
            </li>
          ))}
        </ul>
      </>
    );
  } else {
    const chosen = sent ?? ownVote(votes, mine[0], identity.name) ?? ownVote(votes, mine[1], identity.name);
    body = chosen ? (
      <p data-qm-vote-mine="">{fillPlaceholders(t.vote.mine, { option: chosen })}</p>
    ) : (
      <div role="group" aria-label={t.vote.label} className="flex flex-wrap gap-2">
        {options.map((o) => (
          <Button key={o} variant="secondary" disabled={busy} data-qm-vote-choose={o} onClick={() => void vote(o)}>
            {o}
          </Button>
        ))}
      </div>
    );
  }

  return (
    <section aria-label={t.vote.label} data-qm-vote-panel="" className="my-1 space-y-1 rounded-md border border-slate-200 px-3 py-2 text-sm dark:border-slate-700">
      {body}
      {message ? (
        <p role={message.error ? "alert" : "status"} data-qm-vote-message="" className={message.error ? "text-red-700 dark:text-red-300" : ""}>
          {message.text}
        </p>
      ) : null}
    </section>
  );
}

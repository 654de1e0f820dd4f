// Votes by mail: the question carries its options in a header, every answer
// is an ordinary reply (with the chosen option in a header when it was sent by
// one click). The tally is read from the replies in the thread. No DOM.

import type { JmapCallTriple } from "../../../lib/api";
import type { Address } from "../../../lib/texts/format";
import { escapeHtml } from "../../../mail-html/text";
import { fillPlaceholders } from "../../../lib/texts/texts";
import { teamTexts, type TeamTexts } from "./texts";

export const VOTE_HEADER = "header:X-Quelmar-Vote:asText";
export const ANSWER_HEADER = "header:X-Quelmar-Vote-Answer:asText";
const OPTION_MAX = 60;
const OPTIONS_MAX = 8;

/** Options from a header (split at "|") or the composer's field (commas too): trimmed, cut, without empty ones and case-insensitive duplicates, at most 8. */
export function parseOptions(text: string | null | undefined, commas = false): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const piece of (text ?? "").split(commas ? /[|,]/ : "|")) {
    const option = piece.trim().slice(0, OPTION_MAX);
    const key = option.toLowerCase();
    if (option === "" || seen.has(key)) continue;
    seen.add(key);
    out.push(option);
    if (out.length === OPTIONS_MAX) break;
  }
  return out;
}

/** What the composer adds when sending with vote options: the header, the paragraph and its text line. */
export function voteAddition(field: string, t: TeamTexts = teamTexts()): { header: Record<string, string>; html: string; text: string } | null {
  const options = parseOptions(field, true);
  if (options.length === 0) return null;
  const text = fillPlaceholders(t.vote.question, { options: options.join(", ") });
  return { header: { [VOTE_HEADER]: options.join(" | ") }, html: `<p>${escapeHtml(text)}</p>`, text };
}

export type Reply = { id: string; from?: Address[] | null; preview?: string | null; receivedAt: string; [ANSWER_HEADER]?: unknown };
export type Voter = { email: string; name: string };

/** The option a reply chose: its answer header, else the first word of its preview, matched case-insensitively; else null. */
export function answerOf(reply: Reply, options: readonly string[]): string | null {
  const header = reply[ANSWER_HEADER];
  const said = typeof header === "string" && header.trim() !== "" ? header.trim() : ((reply.preview ?? "").split(/[\s,.!;:]+/).find((w) => w !== "") ?? "");
  const key = said.toLowerCase();
  return options.find((o) => o.toLowerCase() === key) ?? null;
}

/** Per option its voters: replies in order of arrival, the last reply of each sender counts. */
export function tally(replies: readonly Reply[], options: readonly string[]): Map<string, Voter[]> {
  const last = new Map<string, Reply>();
  for (const reply of [...replies].sort((a, b) => Date.parse(a.receivedAt) - Date.parse(b.receivedAt))) {
    const email = reply.from?.[0]?.email?.trim().toLowerCase();
    if (email) last.set(email, reply);
  }
  const votes = new Map<string, Voter[]>(options.map((o) => [o, []]));
  for (const [email, reply] of last) {
    const option = answerOf(reply, options);
    if (!option) continue;
    const name = reply.from?.[0]?.name?.trim();
    votes.get(option)!.push({ email, name: name || reply.from![0].email });
  }
  return votes;
}

/** The option the user already voted for (a reply from the user's address, or the user's name among the voters), else null. */
export function ownVote(votes: ReadonlyMap<string, Voter[]>, user: string, userName?: string | null): string | null {
  const me = user.trim().toLowerCase();
  const name = userName?.trim();
  for (const [option, voters] of votes) if (voters.some((v) => v.email === me || (!!name && v.name === name))) return option;
  return null;
}

export function repliesCalls(threadId: string): JmapCallTriple[] {
  return [
    ["Thread/get", { ids: [threadId] }, "t"],
    ["Email/get", { "#ids": { resultOf: "t", name: "Thread/get", path: "/list/*/emailIds" }, properties: ["id", "from", "preview", "receivedAt", ANSWER_HEADER] }, "g"],
  ];
}

export type Question = {
  id: string;
  subject?: string | null;
  from?: Address[] | null;
  replyTo?: Address[] | null;
  messageId?: string[] | null;
  references?: string[] | null;
};

/** One click on an option: the answer created in drafts and sent, moved to sent on success. */
export function voteCalls(input: { question: Question; option: string; identity: { id: string; email: string; name?: string | null }; draftsId: string; sentId: string }): JmapCallTriple[] {
  const { question, option, identity } = input;
  const to = question.replyTo && question.replyTo.length > 0 ? question.replyTo : (question.from ?? []);
  const ids = question.messageId ?? [];
  const name = identity.name?.trim();
  return [
    [
      "Email/set",
      {
        create: {
          v: {
            mailboxIds: { [input.draftsId]: true },
            keywords: { $draft: true, $seen: true },
            from: [name ? { name, email: identity.email } : { email: identity.email }],
            to,
            subject: `Re: ${question.subject ?? ""}`,
            inReplyTo: ids,
            references: [...(question.references ?? []), ...ids],
            textBody: [{ partId: "t", type: "text/plain" }],
            bodyValues: { t: { value: option } },
            [ANSWER_HEADER]: option,
          },
        },
      },
      "c",
    ],
    [
      "EmailSubmission/set",
      {
        create: { s: { identityId: identity.id, emailId: "#v" } },
        onSuccessUpdateEmail: { "#s": { [`mailboxIds/${input.draftsId}`]: null, [`mailboxIds/${input.sentId}`]: true, "keywords/$draft": null } },
      },
      "s",
    ],
  ];
}

// The tab "Absender": the sender check's trusted list, then the blocked
// senders made of blocked-sender rules and the sender check's blocked list.

import { useCallback, useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { getForAnswer, jmapCall, putForAnswer, workspaceOp } from "../../lib/api";
import { ruleId } from "../mail/actions-logic";
import { blockAddress, blockedEntries, junkLookup, rulesBlocking, rulesUnblocking, type BlockedEntry, type ServerRule } from "./rules-logic";
import { FIELD } from "./fields";
import { useSettingsTexts } from "./texts";

type Lists = { trusted: string[]; blocked: string[]; allowTrust: boolean; allowBlock: boolean };

/** The junk folder of the account; null when the mailbox list could not be read. */
async function findJunk(): Promise<{ id: string | undefined } | null> {
  const boxes = await jmapCall([["Mailbox/get", { properties: ["id", "role"] }, "m"]]).catch(() => null);
  return junkLookup(boxes?.get("m")?.args.list);
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function SendersPanel() {
  const all = useSettingsTexts();
  const t = all.senders;
  const [lists, setLists] = useState<Lists | null>(null);
  const [listsFailed, setListsFailed] = useState(false);
  const [rules, setRules] = useState<ServerRule[] | null>(null);
  const [junk, setJunk] = useState<{ id: string | undefined } | null>(null);
  const [trustInput, setTrustInput] = useState("");
  const [blockInput, setBlockInput] = useState("");
  const [trustError, setTrustError] = useState("");
  const [blockError, setBlockError] = useState("");
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    const [answer, settings, found] = await Promise.all([
      workspaceOp<Record<string, unknown>>("bl.sender", { op: "lists" }).catch(() => null),
      getForAnswer("/api/mail-settings"),
      findJunk(),
    ]);
    setListsFailed(answer === null);
    if (answer) setLists({ trusted: texts(answer.trusted), blocked: texts(answer.blocked), allowTrust: answer.allowTrust === true, allowBlock: answer.allowBlock === true });
    const read = settings.ok && settings.answer !== null && typeof settings.answer === "object" ? (settings.answer as { rules?: unknown }).rules : undefined;
    setRules(Array.isArray(read) ? (read as ServerRule[]) : null);
    setJunk(found);
  }, []);
  useEffect(() => void load(), [load]);

  const entries: BlockedEntry[] = blockedEntries(rules ?? [], lists?.blocked ?? []);

  const trust = async () => {
    const sender = trustInput.trim().toLowerCase();
    if (sender === "") return;
    const answer = await workspaceOp<{ result?: unknown }>("bl.sender", { op: "trust", sender }).catch(() => null);
    const result = answer?.result;
    if (result === "success" || result === "alreadyExists") {
      setLists((l) => (l && !l.trusted.includes(sender) ? { ...l, trusted: [...l.trusted, sender] } : l));
      setTrustInput("");
      setTrustError("");
    } else setTrustError(result === "featureDisabled" ? t.disabled : result === "ownDomain" ? t.ownDomain : t.addFailed);
  };

  const untrust = async (sender: string) => {
    const answer = await workspaceOp<{ ok?: unknown }>("bl.sender", { op: "remove", list: "trusted", sender }).catch(() => null);
    if (answer?.ok === true) setLists((l) => (l ? { ...l, trusted: l.trusted.filter((s) => s !== sender) } : l));
    else setTrustError(t.listFailed);
  };

  const block = async () => {
    const address = blockAddress(blockInput);
    if (address === null || rules === null) {
      setBlockError(t.invalid);
      return;
    }
    setBusy(true);
    // Without a known junk folder the rule would delete the sender's mail: a
    // failed lookup is asked once more, and when it fails again nothing is written.
    const folder = junk ?? (await findJunk());
    if (folder === null) {
      setBusy(false);
      setBlockError(t.addFailed);
      return;
    }
    setJunk(folder);
    const next = rulesBlocking(rules, entries, address, folder.id, ruleId());
    const put = next === null ? null : await putForAnswer("/api/mail-settings", { rules: next });
    setBusy(false);
    if (put && !put.ok) {
      setBlockError(t.addFailed);
      return;
    }
    if (next !== null) setRules(Array.isArray(put?.answer.rules) ? (put.answer.rules as ServerRule[]) : next);
    setBlockInput("");
    setBlockError("");
  };

  const unblock = async (entry: BlockedEntry) => {
    setBusy(true);
    let ok = true;
    if (entry.listed) {
      const sender = lists?.blocked.find((a) => a.toLowerCase() === entry.email.toLowerCase()) ?? entry.email;
      const answer = await workspaceOp<{ ok?: unknown }>("bl.sender", { op: "remove", list: "blocked", sender }).catch(() => null);
      ok = answer?.ok === true;
      if (ok) setLists((l) => (l ? { ...l, blocked: l.blocked.filter((a) => a.toLowerCase() !== entry.email.toLowerCase()) } : l));
    }
    const next = ok && rules ? rulesUnblocking(rules, entry) : null;
    if (next !== null) {
      ok = (await putForAnswer("/api/mail-settings", { rules: next })).ok;
      if (ok) setRules(next);
    }
    setBusy(false);
    setBlockError(ok ? "" : t.listFailed);
  };

  return (
    <div className="flex flex-col gap-5 text-sm">
      <section data-qm-trusted="">
        <h3 className="font-semibold">{t.trusted}</h3>
        <p className="mb-2 text-xs text-slate-600 dark:text-slate-300">{t.trustedHint}</p>
        {listsFailed ? <p role="alert">{t.listsFailed}</p> : null}
        {lists && !lists.allowTrust && !lists.allowBlock ? <p>{t.disabled}</p> : null}
        {lists && lists.trusted.length === 0 && !lists.allowTrust ? <p>{t.noEntries}</p> : null}
        <ul className="mb-2 flex flex-col gap-1">
          {lists?.trusted.map((sender) => (
            <li key={sender} data-qm-trusted-entry={sender} className="flex items-center gap-3">
              <span className="flex-1">{sender}</span>
              <Button variant="secondary" onClick={() => void untrust(sender)}>
                {all.dialog.remove}
              </Button>
            </li>
          ))}
        </ul>
        {lists?.allowTrust ? (
          <div className="flex gap-2">
            <input aria-label={t.trustedInput} placeholder={all.dialog.addressPlaceholder} className={FIELD} value={trustInput} onChange={(e) => setTrustInput(e.target.value)} data-qm-trusted-input="" />
            <Button variant="secondary" onClick={() => void trust()} data-qm-trusted-add="">
              {all.dialog.add}
            </Button>
          </div>
        ) : null}
        {trustError ? <p role="alert" className="mt-1 text-red-700 dark:text-red-300">{trustError}</p> : null}
      </section>

      <section data-qm-blocked="">
        <h3 className="font-semibold">{t.blocked}</h3>
        <p className="mb-2 text-xs text-slate-600 dark:text-slate-300">{t.blockedHint}</p>
        {rules !== null ? (
          <div className="mb-2 flex gap-2">
            <input aria-label={t.blockedInput} placeholder={all.dialog.addressPlaceholder} className={FIELD} value={blockInput} onChange={(e) => setBlockInput(e.target.value)} data-qm-blocked-input="" />
            <Button variant="secondary" disabled={busy} onClick={() => void block()} data-qm-blocked-add="">
              {all.dialog.add}
            </Button>
          </div>
        ) : null}
        {blockError ? <p role="alert" className="mb-1 text-red-700 dark:text-red-300">{blockError}</p> : null}
        {entries.length === 0 ? <p>{t.none}</p> : null}
        <ul className="flex flex-col gap-1">
          {entries.map((entry) => (
            <li key={entry.email} data-qm-blocked-entry={entry.email} className="flex items-center gap-3">
              <span className="flex-1">{entry.email}</span>
              <Button variant="secondary" disabled={busy} onClick={() => void unblock(entry)}>
                {all.dialog.remove}
              </Button>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

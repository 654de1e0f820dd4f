import { useCallback, useEffect, useRef, useState } from "react";
import { getForAnswer, jmapCall } from "../../lib/api";
import { emit, listen } from "../../lib/events";
import type { ListFilter } from "./list-engine";
import { mailboxCalls, quotaOf, roleMailbox, type Mailbox } from "./mailboxes";
import { accountIdentity, accountStatus, accountStatusCalls, readAccounts, type OtherAccount } from "./unified";
import type { Identity, ViewSnapshot } from "./view-cache";

/**
 * Where the view stands: the account, its folders, quota and identity, the
 * chosen folder and filter, the other accounts with their unread counts, and
 * the folder drawer of narrower windows.
 */
export function useFolderPane({ cached, user, submitted, submit }: { cached: ViewSnapshot | null; user: string; submitted: string; submit: (q: string) => void }) {
  const [account, setAccount] = useState<string | null>(null);
  const accountRef = useRef(account);
  accountRef.current = account;
  const [accounts, setAccounts] = useState<OtherAccount[]>(cached?.accounts ?? []);
  const accountsRef = useRef(accounts);
  accountsRef.current = accounts;
  const [ownUnread, setOwnUnread] = useState(cached?.ownUnread ?? 0);
  const [unified, setUnified] = useState(false);
  const [mailboxes, setMailboxes] = useState<Mailbox[]>(cached?.mailboxes ?? []);
  const [boxesFailed, setBoxesFailed] = useState(false);
  const [quota, setQuota] = useState<{ used: number; limit: number } | null>(cached?.quota ?? null);
  const [mailboxId, setMailboxId] = useState<string | null>(cached?.mailboxId ?? null);
  const [filter, setFilter] = useState<ListFilter>("all");
  const [identity, setIdentity] = useState<Identity | null>(cached?.identity ?? null);
  // Below the wide layout the folder pane opens as a drawer.
  const [foldersOpen, setFoldersOpen] = useState(false);

  const loadMailboxes = useCallback(async (choose: boolean) => {
    const asked = account;
    try {
      const results = await jmapCall(mailboxCalls(), asked, ["q"]);
      if (accountRef.current !== asked) return;
      const list = (results.get("m")?.args.list as Mailbox[] | undefined) ?? [];
      if (list.length === 0) throw new Error("no mailboxes");
      setMailboxes(list);
      setBoxesFailed(false);
      setQuota(quotaOf((results.get("q")?.args.list as Record<string, unknown>[] | undefined) ?? []));
      const identities = results.get("i")?.args.list;
      if (Array.isArray(identities)) {
        if (asked === null) emit("qm:own-identities", identities);
        const named = accountIdentity(identities as Identity[], asked === null ? user : (accountsRef.current.find((a) => a.id === asked)?.name ?? ""));
        if (named && typeof named.id === "string") setIdentity((known) => known ?? { ...named, name: named.name ?? "" });
      }
      const inbox = roleMailbox(list, "inbox");
      if (inbox && asked === null) {
        emit("qm:mail-unread", inbox.unreadEmails ?? 0);
        setOwnUnread(inbox.unreadEmails ?? 0);
      }
      if (choose) setMailboxId((current) => (current && list.some((m) => m.id === current) ? current : (inbox ?? list[0]).id));
    } catch {
      if (choose && accountRef.current === asked) setBoxesFailed(true);
    }
  }, [account, user]);

  useEffect(() => {
    void loadMailboxes(true);
    // Changed settings may have made or renamed folders (rules, automatic replies).
    return listen("qm:settings-changed", () => void loadMailboxes(false));
  }, [loadMailboxes]);

  // The other accounts with their inboxes' unread counts and labels; the view
  // goes back to the own account when its account is gone.
  const loadAccounts = useCallback(async () => {
    const got = await getForAnswer("/api/accounts").catch(() => null);
    if (!got?.ok) return;
    const listed = readAccounts(got.answer);
    const counted = await Promise.all(
      listed.map(async (other) => {
        const status = await jmapCall(accountStatusCalls(true), other.id).then((r) => accountStatus(r, other.name), () => null);
        return { ...other, unread: status?.unread ?? 0, label: status?.label || other.label };
      }),
    );
    setAccounts(counted);
    if (accountRef.current !== null) {
      const own = await jmapCall(accountStatusCalls(false), null).then((r) => accountStatus(r, ""), () => null);
      setOwnUnread(own?.unread ?? 0);
    }
    if (accountRef.current !== null && !counted.some((a) => a.id === accountRef.current)) switchAccount(null);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  /** Another account's mailboxes, or the own ones: list, query, filter and quota start afresh. */
  const switchAccount = (next: string | null) => {
    setUnified(false);
    if (next === accountRef.current) return;
    accountRef.current = next;
    setAccount(next);
    setMailboxes([]);
    setMailboxId(null);
    setIdentity(null);
    setQuota(null);
    setFilter("all");
    setBoxesFailed(false);
    if (submitted) submit("");
  };

  return {
    account,
    accountRef,
    accounts,
    ownUnread,
    unified,
    setUnified,
    mailboxes,
    boxesFailed,
    quota,
    mailboxId,
    setMailboxId,
    filter,
    setFilter,
    identity,
    foldersOpen,
    setFoldersOpen,
    loadMailboxes,
    loadAccounts,
    switchAccount,
  };
}

// The accounts page: every server account this device knows, with switching,
// signing out, forgetting and adding another account by its address.

import { useCallback, useContext, useEffect, useRef, useState, type FormEvent } from "react";
import { MoreVertical } from "lucide-react";
import { Avatar } from "../../components/ui/avatar";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/notice";
import { BrandingContext } from "../../lib/contexts";
import { getForAnswer, postForAnswer, webAddress, workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { waitingEntries } from "../../lib/outbox";
import { forgetPrefs } from "../../lib/prefs";
import { goToPath, windowNavigation } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { LOCAL, writeLocal } from "../../lib/storage-keys";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { ErrorLine, Field, PlainButton } from "../start/form-parts";
import { MAKER, openLink } from "../start/maker-links";
import { readSearchResult } from "../start/start-logic";
import {
  buildEntries,
  EMPTY_SUMMARY,
  fallbackEntries,
  isFull,
  readSessionAccounts,
  readSessionList,
  sameDomainEntry,
  summaryOf,
  type AccountEntry,
  type Summary,
} from "./accounts-logic";
import { forgetKnownAccount, knownAccounts, rememberAccount } from "../../lib/known-accounts";

/** Private accounts are allowed when the server's policy allows them and the device does not block them. */
async function privateAccountsAllowed(): Promise<boolean> {
  const [policy, list] = await Promise.all([
    workspaceOp<{ privateAccounts?: unknown }>("app.policy").catch(() => null),
    appCommand("accounts/list"),
  ]);
  return policy?.privateAccounts === true && list?.blocked !== true;
}

export function AccountsPage() {
  const { m } = useTexts();
  const t = m.login;
  const branding = useContext(BrandingContext);
  const [loaded, setLoaded] = useState(false);
  const [entries, setEntries] = useState<AccountEntry[]>([]);
  const [summary, setSummary] = useState<Summary>(EMPTY_SUMMARY);
  const [step, setStep] = useState<"choose" | "address">("choose");
  const [address, setAddress] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [outbox, setOutbox] = useState(0);
  const [current, setCurrent] = useState("");
  const [offline, setOffline] = useState(false);
  const [switchWithOutbox, setSwitchWithOutbox] = useState(false);
  const [menu, setMenu] = useState<string | null>(null);
  const busyRef = useRef(false);

  useEffect(endSplash, []);

  const load = useCallback(async () => {
    const list = readSessionList(await appCommand("session/list"));
    let next: AccountEntry[];
    if (list) {
      const known = knownAccounts();
      for (const e of list.accounts) {
        if (e.signedIn && !known.some((k) => k.user === e.user.trim().toLowerCase())) rememberAccount(e.user);
      }
      next = buildEntries(list, knownAccounts());
      setCurrent(list.current);
      setOffline(list.offline);
      setSwitchWithOutbox(list.switchWithOutbox);
      setOutbox(waitingEntries(await appCommand("status")).length);
      setSummary(summaryOf(next, list.current));
    } else {
      const answer = await getForAnswer("/api/session/accounts");
      const server = answer.ok ? readSessionAccounts(answer.answer) : EMPTY_SUMMARY;
      for (const u of [...(server.active ? [server.active] : []), ...server.others]) rememberAccount(u);
      next = fallbackEntries(server, knownAccounts());
      setSummary(server);
    }
    setEntries(next);
    if (next.length === 0) setStep("address");
    setLoaded(true);
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const blocking = switchWithOutbox ? 0 : outbox;
  const hasActive = entries.some((e) => e.active);
  const servers = new Set(entries.filter((e) => e.server !== "").map((e) => e.server));

  // Escape returns to the mail view while nothing else is open.
  useEffect(() => {
    if (!hasActive) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || menu !== null || busy !== null) return;
      goToPath("/mail");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasActive, menu, busy]);

  /** Runs one operation at a time, marking the busy entry (or "address"). */
  const run = async (key: string, work: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(key);
    setMenu(null);
    setError("");
    try {
      await work();
    } finally {
      busyRef.current = false;
      setBusy(null);
    }
  };

  const add = async (email: string, server?: string) => {
    const answer = await appCommand("session/add", server ? { email, server } : { email });
    switch (answer?.status) {
      case "full":
        setError(t.errors.too_many_accounts);
        return;
      case "servers":
        setError(t.tooManyServers);
        return;
      case "managed":
        setError(t.managedServer);
        return;
      default:
        windowNavigation.assign("/login");
    }
  };

  const search = async (email: string) => {
    const result = readSearchResult(await appCommand("server/find", { email }));
    if (result?.status === "found" && result.server) return add(email, result.server);
    if (result?.status === "managed") return add(email);
    if (!result || ((result.status === "none" || result.status === "unreachable") && result.reason !== "throttled")) {
      const sibling = sameDomainEntry(entries, email);
      if (sibling) return add(email, sibling.server);
    }
    if (result?.reason === "throttled") {
      setError(t.errors.throttled);
      return;
    }
    if (result?.status === "unreachable") {
      setError(t.errors.unavailable);
      return;
    }
    setError((await privateAccountsAllowed()) ? `${t.elsewhere} ${t.otherProvidersApp}` : t.elsewhere);
  };

  const choose = (entry: AccountEntry) =>
    run(entry.user, async () => {
      if (entry.active) {
        goToPath("/mail");
        return;
      }
      if (entry.server) {
        const answer = await appCommand("session/activate", { server: entry.server, user: entry.user });
        switch (answer?.status) {
          case "ok":
            goToPath("/mail");
            return;
          case "outbox":
            setError(t.outboxFirst);
            return;
          case "managed":
            setError(t.managedServer);
            return;
          case "unreachable":
            setError(t.errors.unavailable);
            return;
          default:
            await add(entry.user, entry.server);
            return;
        }
      }
      if (entry.signedIn) {
        const switched = await postForAnswer("/api/session/switch", { user: entry.user });
        if (switched.ok) {
          goToPath("/mail");
          return;
        }
        if (switched.status === 409) {
          setError(t.outboxFirst);
          return;
        }
      }
      await search(entry.user);
    });

  /** Signs an entry out; true when the native side or the server confirmed it. */
  const signOutEntry = async (entry: AccountEntry, leave: boolean): Promise<boolean> => {
    if (entry.active && outbox > 0) {
      setError(t.outboxFirst);
      return false;
    }
    if (!entry.active && entry.waiting > 0) {
      setError(t.waitingSignOut);
      return false;
    }
    if (entry.server && entry.server !== current) {
      const answer = await appCommand("session/signout", { server: entry.server, user: entry.user });
      if (answer?.status === "ok") return true;
      setError(answer?.status === "outbox" ? t.waitingSignOut : t.errors.unavailable);
      return false;
    }
    if (entry.active) {
      const result = await postForAnswer("/api/logout");
      if (!result.ok) {
        setError(t.errors.unavailable);
        return false;
      }
      const portal = webAddress(result.answer.portalSignOut);
      if (leave && portal) windowNavigation.assign(portal);
      return true;
    }
    const result = await postForAnswer("/api/session/accounts", { user: entry.user });
    if (!result.ok) setError(t.errors.unavailable);
    return result.ok;
  };

  const signOut = (entry: AccountEntry) =>
    run(entry.user, async () => {
      await signOutEntry(entry, true);
      await load();
    });

  const forget = (entry: AccountEntry) =>
    run(entry.user, async () => {
      if (entry.waiting > 0) {
        setError(t.waitingSignOut);
        return;
      }
      if (entry.signedIn && !(await signOutEntry(entry, false))) return;
      if (entry.server) {
        const answer = await appCommand("session/forget", { server: entry.server, user: entry.user });
        if (answer?.ok !== true) {
          setError(t.waitingSignOut);
          return;
        }
      }
      forgetKnownAccount(entry.user);
      forgetPrefs(entry.user);
      writeLocal(LOCAL.signatures(entry.user.trim().toLowerCase()), null);
      await load();
    });

  const useOther = () => {
    setError("");
    if (blocking !== 0) setError(t.outboxFirst);
    else if (isFull(summary)) setError(t.errors.too_many_accounts);
    else setStep("address");
  };

  const submitAddress = (event: FormEvent) => {
    event.preventDefault();
    const typed = address.trim();
    if (typed === "") return;
    const same = entries.find((e) => e.signedIn && e.user.toLowerCase() === typed.toLowerCase());
    if (same) void choose(same);
    else void run("address", () => search(typed));
  };

  const year = new Date().getFullYear();
  const footer = (
    <footer className="flex flex-wrap items-center justify-center gap-3 text-xs text-slate-600 dark:text-slate-400">
      <span>{branding.custom && branding.showProvider ? t.poweredBy : `© ${year} ${MAKER.company}`}</span>
      {branding.imprintUrl ? (
        <button type="button" className="underline" onClick={() => openLink(branding.imprintUrl!)}>
          {t.imprint}
        </button>
      ) : null}
      {branding.privacyUrl ? (
        <button type="button" className="underline" onClick={() => openLink(branding.privacyUrl!)}>
          {t.privacy}
        </button>
      ) : null}
      <button type="button" className="underline" onClick={() => openLink(MAKER.openSource)}>
        {t.openSource}
      </button>
    </footer>
  );

  let card;
  if (!loaded) {
    card = <Spinner label={m.common.loading} />;
  } else if (step === "address") {
    card = (
      <form data-qm-accounts-address="" className="flex flex-col gap-4" onSubmit={submitAddress}>
        <h1 className="text-2xl font-semibold">{t.title}</h1>
        <Field
          id="qm-accounts-email"
          label={t.email}
          type="email"
          autoComplete="username"
          required
          value={address}
          onChange={(e) => {
            e.target.setCustomValidity("");
            setAddress(e.target.value);
          }}
          onInvalid={(e) => e.currentTarget.setCustomValidity(t.useEmail)}
        />
        <ErrorLine text={error} data-qm-accounts-error="" />
        <div className="flex justify-between gap-2">
          {entries.length > 0 ? (
            <PlainButton
              data-qm-accounts-back=""
              onClick={() => {
                setError("");
                setStep("choose");
              }}
            >
              {m.common.back}
            </PlainButton>
          ) : (
            <span />
          )}
          <Button type="submit" disabled={busy !== null} data-qm-accounts-next="">
            {t.next}
          </Button>
        </div>
      </form>
    );
  } else {
    card = (
      <div className="flex flex-col gap-4">
        {hasActive ? (
          <PlainButton data-qm-back-mail="" className="self-start" onClick={() => goToPath("/mail")}>
            {t.backToMail}
          </PlainButton>
        ) : null}
        <h1 className="text-2xl font-semibold">{t.chooseTitle}</h1>
        {offline ? (
          <p data-qm-accounts-offline="" className="text-sm text-amber-700 dark:text-amber-300">
            {t.offlineList}
          </p>
        ) : null}
        {blocking !== 0 ? (
          <p data-qm-accounts-outbox="" role="status" className="text-sm text-amber-700 dark:text-amber-300">
            {t.outboxFirst}
          </p>
        ) : null}
        <ErrorLine text={error} data-qm-accounts-error="" />
        <ul data-qm-accounts="" className="flex flex-col divide-y divide-slate-200 dark:divide-slate-700">
          {entries.map((entry) => (
            <li key={`${entry.server}\n${entry.user}`} data-qm-account={entry.user} className="relative flex items-center gap-3 py-2">
              <button
                type="button"
                data-qm-account-choose=""
                disabled={busy !== null}
                onClick={() => void choose(entry)}
                className="flex flex-1 items-center gap-3 rounded-md p-1 text-left hover:bg-slate-100 disabled:opacity-60 dark:hover:bg-slate-800"
              >
                <Avatar name={entry.name || entry.user} />
                <span className="flex min-w-0 flex-col">
                  {entry.name ? <span className="truncate font-medium">{entry.name}</span> : null}
                  <span className="truncate text-sm">{entry.user}</span>
                  <span data-qm-account-state={entry.signedIn ? "in" : "out"} className="text-xs text-slate-600 dark:text-slate-400">
                    {(entry.signedIn ? t.signedIn : t.signedOut) + (servers.size > 1 && entry.host ? ` · ${entry.host}` : "")}
                  </span>
                  {entry.waiting > 0 ? (
                    <span data-qm-account-waiting={String(entry.waiting)} className="text-xs text-amber-700 dark:text-amber-300">
                      {pluralText(entry.waiting, t.waitingMails)}
                    </span>
                  ) : null}
                </span>
              </button>
              {busy === entry.user ? <Spinner label={m.common.loading} /> : null}
              <button
                type="button"
                data-qm-account-menu=""
                aria-label={fillPlaceholders(t.options, { email: entry.user })}
                aria-expanded={menu === entry.user}
                disabled={busy !== null}
                onClick={() => setMenu(menu === entry.user ? null : entry.user)}
                className="rounded-md p-2 hover:bg-slate-100 dark:hover:bg-slate-800"
              >
                <MoreVertical className="size-4" aria-hidden />
              </button>
              {menu === entry.user ? (
                <div role="menu" className="absolute top-full right-0 z-10 flex flex-col rounded-md border border-slate-200 bg-white py-1 shadow-lg dark:border-slate-700 dark:bg-slate-900">
                  {entry.signedIn ? (
                    <button type="button" role="menuitem" data-qm-account-signout="" className="px-4 py-2 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => void signOut(entry)}>
                      {t.signOut}
                    </button>
                  ) : null}
                  <button type="button" role="menuitem" data-qm-account-forget="" className="px-4 py-2 text-left text-sm hover:bg-slate-100 dark:hover:bg-slate-800" onClick={() => void forget(entry)}>
                    {t.forget}
                  </button>
                </div>
              ) : null}
            </li>
          ))}
          <li className="py-2">
            <PlainButton data-qm-use-other="" disabled={busy !== null} onClick={useOther}>
              {t.useOther}
            </PlainButton>
          </li>
        </ul>
      </div>
    );
  }

  return (
    <main data-qm-view="konten" className="flex min-h-full flex-col items-center justify-center gap-6 bg-slate-50 p-6 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <img src={branding.assets["logo-on-light"]} alt={branding.name} className="h-10" />
      <div className="w-full max-w-md rounded-lg bg-white p-6 shadow dark:bg-slate-900">{card}</div>
      {footer}
    </main>
  );
}

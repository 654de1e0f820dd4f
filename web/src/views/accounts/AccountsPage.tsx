// The accounts page: every server account this device knows, with switching,
// signing out, forgetting and adding another account by its address.

import { useCallback, useContext, useEffect, useRef, useState, type FormEvent } from "react";
import { BrandLogo } from "../../components/ui/avatar";
import { Spinner } from "../../components/ui/notice";
import { getForAnswer, postForAnswer, webAddress, workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { BrandingContext } from "../../lib/contexts";
import { forgetKnownAccount, knownAccounts, rememberAccount } from "../../lib/known-accounts";
import { waitingEntries } from "../../lib/outbox";
import { forgetPrefs } from "../../lib/prefs";
import { goToPath, windowNavigation } from "../../lib/router";
import { endSplash } from "../../lib/splash";
import { LOCAL, writeLocal } from "../../lib/storage-keys";
import { useTexts } from "../../lib/texts/provider";
import { ErrorLine, PlainButton } from "../start/form-parts";
import { readSearchResult } from "../start/start-logic";
import {
  activateOutcome,
  addOutcome,
  buildEntries,
  EMPTY_SUMMARY,
  fallbackEntries,
  isFull,
  readSessionAccounts,
  readSessionList,
  sameDomainEntry,
  signOutRefusal,
  summaryOf,
  type AccountEntry,
  type Summary,
} from "./accounts-logic";
import { AccountRow, AccountsFooter, AddressStep } from "./AccountsParts";

/** The accounts as last listed, with the device's facts that came with them. */
type Listing = {
  loaded: boolean;
  entries: AccountEntry[];
  summary: Summary;
  /** The server the page is served from. */
  current: string;
  offline: boolean;
  switchWithOutbox: boolean;
  /** Mails waiting in the outbox. */
  outbox: number;
};

const NO_LISTING: Listing = { loaded: false, entries: [], summary: EMPTY_SUMMARY, current: "", offline: false, switchWithOutbox: false, outbox: 0 };

/**
 * Into the mail view as another user: the page loads afresh, so nothing the
 * page keeps for a user (photo, counts, suggestions) is left from the last one.
 */
function enterSwitchedAccount(): void {
  windowNavigation.assign("/mail");
}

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
  const [{ loaded, entries, summary, current, offline, switchWithOutbox, outbox }, setListing] = useState<Listing>(NO_LISTING);
  const [step, setStep] = useState<"choose" | "address">("choose");
  const [address, setAddress] = useState("");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState("");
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
      const outbox = waitingEntries(await appCommand("status")).length;
      setListing({
        loaded: true,
        entries: next,
        summary: summaryOf(next, list.current),
        current: list.current,
        offline: list.offline,
        switchWithOutbox: list.switchWithOutbox,
        outbox,
      });
    } else {
      const answer = await getForAnswer("/api/session/accounts");
      const server = answer.ok ? readSessionAccounts(answer.answer) : EMPTY_SUMMARY;
      for (const u of [...(server.active ? [server.active] : []), ...server.others]) rememberAccount(u);
      next = fallbackEntries(server, knownAccounts());
      const listed = next;
      // Without the native list the device's own facts stay as they were.
      setListing((known) => ({ ...known, loaded: true, entries: listed, summary: server }));
    }
    if (next.length === 0) setStep("address");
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
    const outcome = addOutcome(t, answer?.status);
    if ("error" in outcome) setError(outcome.error);
    else windowNavigation.assign("/login");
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
        const outcome = activateOutcome(t, answer?.status);
        if ("switched" in outcome) enterSwitchedAccount();
        else if ("error" in outcome) setError(outcome.error);
        else await add(entry.user, entry.server);
        return;
      }
      if (entry.signedIn) {
        const switched = await postForAnswer("/api/session/switch", { user: entry.user });
        if (switched.ok) {
          enterSwitchedAccount();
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
    const refusal = signOutRefusal(t, entry, outbox);
    if (refusal !== null) {
      setError(refusal);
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

  let card;
  if (!loaded) {
    card = <Spinner label={m.common.loading} />;
  } else if (step === "address") {
    card = (
      <AddressStep
        address={address}
        onAddress={setAddress}
        error={error}
        busy={busy !== null}
        onBack={
          entries.length > 0
            ? () => {
                setError("");
                setStep("choose");
              }
            : undefined
        }
        onSubmit={submitAddress}
      />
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
            <AccountRow
              key={`${entry.server}\n${entry.user}`}
              entry={entry}
              showHost={servers.size > 1}
              busy={busy}
              menuOpen={menu === entry.user}
              onMenu={(open) => setMenu(open ? entry.user : null)}
              onChoose={() => void choose(entry)}
              onSignOut={() => void signOut(entry)}
              onForget={() => void forget(entry)}
            />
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
      <BrandLogo assets={branding.assets} alt={branding.name} className="h-10" />
      <div className="w-full max-w-md rounded-lg bg-white p-6 shadow dark:bg-slate-900">{card}</div>
      <AccountsFooter branding={branding} />
    </main>
  );
}

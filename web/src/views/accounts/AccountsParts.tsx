// The pieces of the accounts page: one entry with its menu, the address step
// and the footer.

import * as Menu from "@radix-ui/react-dropdown-menu";
import { MoreVertical } from "lucide-react";
import type { FormEvent } from "react";
import { Avatar } from "../../components/ui/avatar";
import { Button } from "../../components/ui/button";
import { Spinner } from "../../components/ui/notice";
import type { Branding } from "../../lib/model";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders, pluralText } from "../../lib/texts/texts";
import { ErrorLine, Field, PlainButton } from "../start/form-parts";
import { MAKER, openLink } from "../start/maker-links";
import type { AccountEntry } from "./accounts-logic";

const menuItemClass =
  "flex cursor-pointer items-center rounded px-4 py-2 text-left text-sm outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-800";

export function AccountRow({
  entry,
  showHost,
  busy,
  menuOpen,
  onMenu,
  onChoose,
  onSignOut,
  onForget,
}: {
  entry: AccountEntry;
  showHost: boolean;
  /** The entry whose operation runs, "address", or null. */
  busy: string | null;
  menuOpen: boolean;
  onMenu: (open: boolean) => void;
  onChoose: () => void;
  onSignOut: () => void;
  onForget: () => void;
}) {
  const { m } = useTexts();
  const t = m.login;
  return (
    <li data-qm-account={entry.user} className="relative flex items-center gap-3 py-2">
      <button
        type="button"
        data-qm-account-choose=""
        disabled={busy !== null}
        onClick={onChoose}
        className="flex flex-1 items-center gap-3 rounded-md p-1 text-left hover:bg-slate-100 disabled:opacity-60 dark:hover:bg-slate-800"
      >
        <Avatar name={entry.name || entry.user} />
        <span className="flex min-w-0 flex-col">
          {entry.name ? <span className="truncate font-medium">{entry.name}</span> : null}
          <span className="truncate text-sm">{entry.user}</span>
          <span data-qm-account-state={entry.signedIn ? "in" : "out"} className="text-xs text-slate-600 dark:text-slate-400">
            {(entry.signedIn ? t.signedIn : t.signedOut) + (showHost && entry.host ? ` · ${entry.host}` : "")}
          </span>
          {entry.waiting > 0 ? (
            <span data-qm-account-waiting={String(entry.waiting)} className="text-xs text-amber-700 dark:text-amber-300">
              {pluralText(entry.waiting, t.waitingMails)}
            </span>
          ) : null}
        </span>
      </button>
      {busy === entry.user ? <Spinner label={m.common.loading} /> : null}
      <Menu.Root open={menuOpen} onOpenChange={onMenu}>
        <Menu.Trigger
          data-qm-account-menu=""
          aria-label={fillPlaceholders(t.options, { email: entry.user })}
          disabled={busy !== null}
          className="rounded-md p-2 hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          <MoreVertical className="size-4" aria-hidden />
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content
            align="end"
            data-qm-account-menu-for={entry.user}
            className="z-50 flex min-w-40 flex-col rounded-md border border-slate-200 bg-white p-1 shadow-lg dark:border-slate-700 dark:bg-slate-900"
          >
            {entry.signedIn ? (
              <Menu.Item data-qm-account-signout="" className={menuItemClass} onSelect={onSignOut}>
                {t.signOut}
              </Menu.Item>
            ) : null}
            <Menu.Item data-qm-account-forget="" className={menuItemClass} onSelect={onForget}>
              {t.forget}
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </li>
  );
}

export function AddressStep({
  address,
  onAddress,
  error,
  busy,
  onBack,
  onSubmit,
}: {
  address: string;
  onAddress: (value: string) => void;
  error: string;
  busy: boolean;
  /** Back to the list; absent when there is none. */
  onBack?: () => void;
  onSubmit: (event: FormEvent) => void;
}) {
  const { m } = useTexts();
  const t = m.login;
  return (
    <form data-qm-accounts-address="" className="flex flex-col gap-4" onSubmit={onSubmit}>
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
          onAddress(e.target.value);
        }}
        onInvalid={(e) => e.currentTarget.setCustomValidity(t.useEmail)}
      />
      <ErrorLine text={error} data-qm-accounts-error="" />
      <div className="flex justify-between gap-2">
        {onBack ? (
          <PlainButton data-qm-accounts-back="" onClick={onBack}>
            {m.common.back}
          </PlainButton>
        ) : (
          <span />
        )}
        <Button type="submit" disabled={busy} data-qm-accounts-next="">
          {t.next}
        </Button>
      </div>
    </form>
  );
}

export function AccountsFooter({ branding }: { branding: Branding }) {
  const { m } = useTexts();
  const t = m.login;
  const year = new Date().getFullYear();
  return (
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
}

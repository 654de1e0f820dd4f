// The user menu of the rail: the user, the other signed-in users to switch to,
// adding an account, settings and signing out.

import * as Menu from "@radix-ui/react-dropdown-menu";
import { LogOut, Settings, Shield, Sun, UserPlus } from "lucide-react";
import { Avatar } from "../components/ui/avatar";
import { postForAnswer } from "../lib/api";
import { accountAction, openSettings } from "../lib/events";
import { goToPath, windowNavigation } from "../lib/router";
import { useTexts } from "../lib/texts/provider";

/** Adding an account: the dialog on a device-only install, else the accounts page. */
export function addAccount(local: boolean): void {
  if (local) accountAction("add");
  else goToPath("/konten");
}

/** Switches to another signed-in user: the mail view on success, else the accounts page. */
export async function switchToUser(user: string): Promise<void> {
  if ((await postForAnswer("/api/session/switch", { user })).ok) windowNavigation.assign("/mail");
  else goToPath("/konten");
}

export const menuItemClass =
  "flex cursor-pointer items-center gap-2 rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-700";
export const railButtonClass = "flex size-11 items-center justify-center rounded-lg hover:bg-white/10";
export const menuClass = "z-50 min-w-56 rounded-md bg-white p-1 shadow-lg ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700";

export function UserMenuItems({
  user,
  name,
  photo,
  others,
  local,
  onSignOut,
}: {
  user: string;
  name?: string;
  photo: string | null;
  others: string[];
  local: boolean;
  onSignOut: () => void;
}) {
  const { m } = useTexts();
  return (
    <>
      <div className="flex items-center gap-3 px-3 py-2">
        <Avatar name={name ?? user} src={photo} />
        <div className="min-w-0">
          {name ? <p className="truncate text-sm font-semibold">{name}</p> : null}
          <p className="truncate text-xs text-slate-600 dark:text-slate-300">{user}</p>
        </div>
      </div>
      <Menu.Separator className="my-1 h-px bg-slate-200 dark:bg-slate-700" />
      {others.map((other) => (
        <Menu.Item key={other} data-qm-other-user={other} className={menuItemClass} onSelect={() => void switchToUser(other)}>
          <Avatar name={other} size="xs" />
          {other}
        </Menu.Item>
      ))}
      <Menu.Item className={menuItemClass} onSelect={() => addAccount(local)}>
        <UserPlus aria-hidden className="size-4" />
        {m.settings.accounts.add}
      </Menu.Item>
      {!local ? (
        <>
          <Menu.Item className={menuItemClass} onSelect={() => openSettings("security")}>
            <Shield aria-hidden className="size-4" />
            {m.nav.accountSecurity}
          </Menu.Item>
          <Menu.Item className={menuItemClass} onSelect={() => openSettings("vacation")}>
            <Sun aria-hidden className="size-4" />
            {m.settings.tabs.vacation}
          </Menu.Item>
        </>
      ) : null}
      <Menu.Item className={menuItemClass} onSelect={() => openSettings("general")}>
        <Settings aria-hidden className="size-4" />
        {m.nav.settings}
      </Menu.Item>
      {!local ? (
        <Menu.Item data-qm-logout="" className={menuItemClass} onSelect={onSignOut}>
          <LogOut aria-hidden className="size-4" />
          {m.nav.logout}
        </Menu.Item>
      ) : null}
    </>
  );
}

// The shell's phone layout: the bottom bar, the header and the drawer.

import { LogOut, Search, Settings, UserPlus, Users, X } from "lucide-react";
import { Avatar } from "../components/ui/avatar";
import { Dialog } from "../components/ui/dialog";
import { countText } from "../lib/counts";
import { emit, openSettings } from "../lib/events";
import type { RouteView } from "../lib/model";
import { goToPath } from "../lib/router";
import { RAIL_PATHS, viewOfPath } from "../lib/routes";
import { useTexts } from "../lib/texts/provider";
import { ActivityBell } from "../views/activity/activity";
import { useSearch } from "../views/search/search";
import { ICONS } from "./shell-icons";
import { addAccount, switchToUser } from "./UserMenu";

export function BottomBar({ items, path, unread }: { items: RouteView[]; path: string; unread: number }) {
  const { m } = useTexts();
  return (
    <nav data-qm-bottom-bar="" aria-label={m.nav.navigation} className="flex shrink-0 justify-around border-t border-slate-200 bg-white pb-[env(safe-area-inset-bottom)] dark:border-slate-800 dark:bg-slate-950">
      {items.map((item) => {
        const Icon = ICONS[item];
        const current = viewOfPath(path) === item;
        return (
          <a
            key={item}
            href={RAIL_PATHS[item]}
            data-qm-bottom-item={item}
            aria-current={current ? "page" : undefined}
            onClick={(event) => {
              event.preventDefault();
              goToPath(RAIL_PATHS[item]);
            }}
            className={"relative flex flex-1 flex-col items-center gap-0.5 py-2 text-xs " + (current ? "text-blue-600 dark:text-blue-400" : "text-slate-600 dark:text-slate-300")}
          >
            <Icon aria-hidden className="size-5" />
            {m.nav[item]}
            {item === "mail" && unread > 0 ? (
              <span className="absolute top-1 left-1/2 ml-2 min-w-4 rounded-full bg-blue-600 px-1 text-[0.65rem] leading-4 text-white">{countText(unread)}</span>
            ) : null}
          </a>
        );
      })}
    </nav>
  );
}

export function PhoneHeader({
  path,
  user,
  name,
  photo,
  searchText,
  onDrawer,
  onActivity,
}: {
  path: string;
  user: string;
  name: string;
  photo: string | null;
  searchText: string;
  onDrawer: () => void;
  onActivity: () => void;
}) {
  const { m } = useTexts();
  const { submit, setQuery } = useSearch();
  const view = viewOfPath(path);
  const title = view === "mail" ? m.mail.folders.inbox : m.nav[view];
  return (
    <>
      <button type="button" data-qm-drawer-open="" aria-label={m.nav.menu} onClick={onDrawer} className="rounded-full">
        <Avatar name={name} size="sm" src={photo} />
      </button>
      {searchText !== "" ? (
        <>
          <p className="min-w-0 flex-1 truncate font-semibold">{searchText}</p>
          <button
            type="button"
            aria-label={m.search.endSearch}
            onClick={() => {
              setQuery("");
              submit("");
            }}
            className="rounded p-2"
          >
            <X aria-hidden className="size-5" />
          </button>
        </>
      ) : (
        <h1 className="min-w-0 flex-1 truncate text-base font-semibold">{title}</h1>
      )}
      <ActivityBell user={user} hideWhenEmpty onOpen={onActivity} />
      <button type="button" data-qm-phone-search="" aria-label={m.search.open} onClick={() => emit("qm:open-mobile-search")} className="rounded p-2">
        <Search aria-hidden className="size-5" />
      </button>
    </>
  );
}

export function PhoneDrawer({
  open,
  onClose,
  user,
  name,
  photo,
  others,
  local,
  items,
  onSignOut,
}: {
  open: boolean;
  onClose: () => void;
  user: string;
  name: string;
  photo: string | null;
  others: string[];
  local: boolean;
  items: RouteView[];
  onSignOut: () => void;
}) {
  const { m } = useTexts();
  const row = "flex w-full items-center gap-3 rounded-md px-3 py-3 text-left hover:bg-slate-100 dark:hover:bg-slate-800";
  const act = (run: () => void) => () => {
    onClose();
    run();
  };
  return (
    <Dialog open={open} onClose={onClose} title={m.nav.menu} mark="data-qm-drawer">
      <div className="flex items-center gap-3 pb-3">
        <Avatar name={name} src={photo} />
        <div className="min-w-0">
          <p className="truncate font-semibold">{name}</p>
          <p className="truncate text-xs text-slate-600 dark:text-slate-300">{user}</p>
        </div>
      </div>
      <ul className="flex flex-col">
        {others.map((other) => (
          <li key={other}>
            <button type="button" className={row} onClick={act(() => void switchToUser(other))}>
              <Users aria-hidden className="size-4" />
              {other}
            </button>
          </li>
        ))}
        <li>
          <button type="button" className={row} onClick={act(() => addAccount(local))}>
            <UserPlus aria-hidden className="size-4" />
            {m.settings.accounts.add}
          </button>
        </li>
        {items.map((item) => {
          const Icon = ICONS[item];
          return (
            <li key={item}>
              <button type="button" data-qm-drawer-item={item} className={row} onClick={act(() => goToPath(RAIL_PATHS[item]))}>
                <Icon aria-hidden className="size-4" />
                {m.nav[item]}
              </button>
            </li>
          );
        })}
        <li>
          <button type="button" className={row} onClick={act(() => openSettings("general"))}>
            <Settings aria-hidden className="size-4" />
            {m.nav.settings}
          </button>
        </li>
        {!local ? (
          <li>
            <button type="button" className={row} onClick={act(onSignOut)}>
              <LogOut aria-hidden className="size-4" />
              {m.nav.logout}
            </button>
          </li>
        ) : null}
      </ul>
    </Dialog>
  );
}

import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Menu from "@radix-ui/react-dropdown-menu";
import {
  AlertTriangle,
  Archive,
  Calendar,
  CheckSquare,
  CircleHelp,
  Contact,
  FolderLock,
  LogOut,
  Mail,
  MoreHorizontal,
  Search,
  Settings,
  Shield,
  Sun,
  UserPlus,
  Users,
  X,
  type LucideIcon,
} from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Avatar } from "../components/ui/avatar";
import { AddAccountHost } from "../views/start/AddAccountDialog";
import { Button } from "../components/ui/button";
import { Dialog } from "../components/ui/dialog";
import { RefusalToasts } from "../components/ui/toast";
import { TooltipLayer } from "../components/ui/tooltip-layer";
import { jmapCall, postForAnswer, signOut, workspaceOp } from "../lib/api";
import { appCommand, type AppStatus } from "../lib/bridge";
import { rememberAccount } from "../lib/known-accounts";
import { usePhoto } from "../lib/photo";
import { readPrefs, setPrefsUser, startPrefsSync, usePrefs, writePrefs } from "../lib/prefs";
import { goToPath, usePathname, windowNavigation } from "../lib/router";
import { endSplash } from "../lib/splash";
import { displayName } from "../lib/texts/format";
import { useTexts } from "../lib/texts/provider";
import { fillPlaceholders } from "../lib/texts/texts";
import { preloadViews, VIEWS } from "../views/lazy";
import { ActivityBell, MobileActivityPanel } from "./activity";
import type { Bootstrap, RouteView } from "./bootstrap";
import { FeaturesContext, UserContext, useBranding } from "./contexts";
import { DesktopBridge, MAIL_UNREAD_EVENT } from "./DesktopBridge";
import { DesktopStatusBar } from "./DesktopStatusBar";
import { HelpDialogs, openHelp, openShortcuts, ShortcutOverview } from "./help";
import { isOnMailPath, MobileSearchDialog, OPEN_MOBILE_SEARCH_EVENT, openSettings, SEARCH_FIELD_ID, SearchBox, SearchContext, useSearch, useSearchState } from "./search";
import {
  bottomBarLayout,
  countText,
  dropTarget,
  MAIL_REF_TYPE,
  parseMailRef,
  RAIL_ITEMS,
  RAIL_PATHS,
  railLayout,
  titleWithCount,
  countOf,
  useNarrow,
} from "./shell-parts";

export const SETTINGS_CHANGED_EVENT = "qm:settings-changed";
export const OWN_IDENTITIES_EVENT = "qm:own-identities";
export const ACCOUNT_ACTION_EVENT = "qm:account-action";
export const UNREAD_POLL_MS = 120_000;
export const IDENTITY_DELAY_MS = 10_000;
export const PENDING_TARGET_MS = 3_000;
const HELP_CENTER_URL = "https://quelmar.example/hilfe";

export function settingsChanged(): void {
  window.dispatchEvent(new Event(SETTINGS_CHANGED_EVENT));
}
export function accountAction(action: "add" | "import" | "export"): void {
  window.dispatchEvent(new CustomEvent(ACCOUNT_ACTION_EVENT, { detail: action }));
}
export { isOnMailPath, openSettings };

const ICONS: Record<RouteView, LucideIcon> = {
  mail: Mail,
  calendar: Calendar,
  contacts: Contact,
  tasks: CheckSquare,
  archive: Archive,
  files: FolderLock,
  admin: Shield,
};

/** The unread count of the inbox: polled, or set by the mail view's event. */
function useUnread(path: string): number {
  const [count, setCount] = useState(0);
  const onMail = isOnMailPath(path);
  const startedOnMail = useRef(onMail);
  useEffect(() => {
    let alive = true;
    const ask = async () => {
      try {
        const results = await jmapCall([["Mailbox/get", { properties: ["role", "unreadEmails"] }, "m"]]);
        const list = results.get("m")?.args.list;
        const inbox = Array.isArray(list) ? (list as Record<string, unknown>[]).find((b) => b?.role === "inbox") : undefined;
        if (alive && inbox) window.dispatchEvent(new CustomEvent(MAIL_UNREAD_EVENT, { detail: countOf(inbox.unreadEmails) }));
      } catch {
        // the count stays as it was
      }
    };
    if (!startedOnMail.current) void ask();
    const timer = setInterval(() => void ask(), UNREAD_POLL_MS);
    const set = (event: Event) => setCount(countOf((event as CustomEvent).detail));
    window.addEventListener(MAIL_UNREAD_EVENT, set);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener(MAIL_UNREAD_EVENT, set);
    };
  }, []);
  useEffect(() => {
    document.title = titleWithCount(document.title, count);
    const nav = navigator as Navigator & { setAppBadge?: (n: number) => Promise<void> };
    if (typeof nav.setAppBadge === "function") nav.setAppBadge(count).catch(() => undefined);
  }, [count, path]);
  return count;
}

/** The user's display name from the identities, remembered with the known accounts. */
function useDisplayName(user: string, path: string): string | undefined {
  const [name, setName] = useState<string | undefined>();
  const onMail = useRef(isOnMailPath(path));
  useEffect(() => {
    let alive = true;
    let mailViewSent = false;
    const ask = async () => {
      try {
        const results = await jmapCall([["Identity/get", {}, "i"]]);
        const list = results.get("i")?.args.list;
        const ids = (Array.isArray(list) ? list : []) as { email?: unknown; name?: unknown }[];
        take(ids);
      } catch {
        rememberAccount(user);
      }
    };
    const take = (ids: { email?: unknown; name?: unknown }[]) => {
      const own = ids.find((i) => typeof i?.email === "string" && i.email.toLowerCase() === user.toLowerCase());
      const chosen = own ?? ids[0];
      const shown = chosen && typeof chosen.email === "string" ? displayName({ email: chosen.email, name: typeof chosen.name === "string" ? chosen.name : null }) : undefined;
      if (alive) setName(shown);
      rememberAccount(user, own ? shown : undefined);
    };
    const fromMailView = (event: Event) => {
      mailViewSent = true;
      const detail = (event as CustomEvent).detail;
      if (Array.isArray(detail)) take(detail);
    };
    const again = () => void ask();
    window.addEventListener(OWN_IDENTITIES_EVENT, fromMailView);
    window.addEventListener(SETTINGS_CHANGED_EVENT, again);
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (onMail.current) timer = setTimeout(() => !mailViewSent && void ask(), IDENTITY_DELAY_MS);
    else void ask();
    return () => {
      alive = false;
      clearTimeout(timer);
      window.removeEventListener(OWN_IDENTITIES_EVENT, fromMailView);
      window.removeEventListener(SETTINGS_CHANGED_EVENT, again);
    };
  }, [user]);
  return name;
}

/** The other users signed in on this server. */
function useOtherUsers(): string[] {
  const [users, setUsers] = useState<string[]>([]);
  useEffect(() => {
    let alive = true;
    fetch("/api/session/switch", { cache: "no-store" })
      .then((r) => (r.ok ? r.json() : null))
      .then((answer: { accounts?: unknown } | null) => {
        const list = Array.isArray(answer?.accounts) ? answer.accounts : [];
        if (alive) setUsers(list.filter((u): u is string => typeof u === "string" && u.trim() !== ""));
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, []);
  return users;
}

/** Adding an account: the dialog on a device-only install, else the accounts page. */
function addAccount(local: boolean): void {
  if (local) accountAction("add");
  else goToPath("/konten");
}

/** Switches to another signed-in user: the mail view on success, else the accounts page. */
export async function switchToUser(user: string): Promise<void> {
  if ((await postForAnswer("/api/session/switch", { user })).ok) windowNavigation.assign("/mail");
  else goToPath("/konten");
}

type Incident = { title: string; body: string };

function useIncident(locale: string): Incident | null {
  const [incident, setIncident] = useState<Incident | null>(null);
  useEffect(() => {
    let alive = true;
    workspaceOp<{ notice?: { title?: unknown; body?: unknown } }>("notice", { locale }).then(
      (answer) => {
        const n = answer.notice;
        if (alive) setIncident(n && typeof n.title === "string" && typeof n.body === "string" ? { title: n.title, body: n.body } : null);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [locale]);
  return incident;
}

/** The main window's frame around the routed view. */
export function AppShell({ bootstrap, view }: { bootstrap: Bootstrap; view: RouteView }) {
  const user = bootstrap.user;
  setPrefsUser(user);
  useEffect(() => startPrefsSync(), [user]);
  useEffect(() => void preloadViews(), []);
  const path = usePathname();
  const search = useSearchState(path);
  const View = VIEWS[view];
  return (
    <UserContext.Provider value={user}>
      <FeaturesContext.Provider value={bootstrap.features}>
        <SearchContext.Provider value={search}>
          <ShellFrame user={user} local={bootstrap.features.local === true} path={path}>
            <View />
          </ShellFrame>
        </SearchContext.Provider>
      </FeaturesContext.Provider>
    </UserContext.Provider>
  );
}

function ShellFrame({ user, local, path, children }: { user: string; local: boolean; path: string; children: ReactNode }) {
  const { m, locale } = useTexts();
  const prefs = usePrefs();
  const narrow = useNarrow();
  const unread = useUnread(path);
  const name = useDisplayName(user, path);
  const others = useOtherUsers().filter((u) => u.toLowerCase() !== user.toLowerCase());
  const incident = useIncident(locale);
  const photo = usePhoto(!local);
  const [drawer, setDrawer] = useState(false);
  const [activityPanel, setActivityPanel] = useState(false);
  const [incidentOpen, setIncidentOpen] = useState(false);
  const [outboxWaiting, setOutboxWaiting] = useState(0);
  const { submitted } = useSearch();

  useEffect(() => {
    if (!path.startsWith("/mail")) endSplash();
    setDrawer(false);
  }, [path]);

  useEffect(() => {
    if (prefs.theme === "light") document.documentElement.removeAttribute("data-theme");
    else document.documentElement.setAttribute("data-theme", prefs.theme);
  }, [prefs.theme]);

  useEffect(() => {
    const key = (event: KeyboardEvent) => {
      const mod = event.ctrlKey || event.metaKey;
      if (mod && !event.altKey && event.key.toLowerCase() === "k") {
        event.preventDefault();
        focusSearch(narrow);
        return;
      }
      if (mod || event.altKey || insideInput(event.target)) return;
      if (event.key === "/") {
        event.preventDefault();
        focusSearch(narrow);
      } else if (event.key === "?") {
        event.preventDefault();
        openShortcuts();
      }
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [narrow]);

  const askSignOut = useCallback(async () => {
    const status = await appCommand<AppStatus>("status");
    const waiting = (status?.outbox ?? []).filter((e) => e.sending === true || (typeof e.error === "string" && e.error !== "")).length;
    if (waiting === 0) await signOut();
    else setOutboxWaiting(waiting);
  }, []);

  const layout = railLayout(local, prefs.railOrder, prefs.railHidden);
  const phoneItems = bottomBarLayout(layout);
  const shownName = name ?? user;
  const shownPhoto = photo?.photo ?? null;
  const userMenu = (
    <UserMenuItems user={user} name={name} photo={shownPhoto} others={others} local={local} onSignOut={() => void askSignOut()} />
  );

  return (
    <div data-qm-app-shell="" className="flex h-full bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <TooltipLayer />
      {!narrow ? (
        <Rail layout={layout} path={path} unread={unread} name={shownName} photo={shownPhoto} userMenu={userMenu} />
      ) : null}
      <div className="flex min-w-0 flex-1 flex-col">
        <header data-qm-band="oben" className="flex h-12 shrink-0 items-center gap-2 border-b border-slate-200 px-3 dark:border-slate-800">
          {narrow ? (
            <PhoneHeader
              path={path}
              user={user}
              name={shownName}
              photo={shownPhoto}
              searchText={isOnMailPath(path) ? submitted : ""}
              onDrawer={() => setDrawer(true)}
              onActivity={() => setActivityPanel(true)}
            />
          ) : (
            <>
              <div className="flex min-w-0 flex-1 justify-center">
                <SearchBox path={path} />
              </div>
              {incident ? (
                <button
                  type="button"
                  data-qm-incident=""
                  title={incident.title}
                  aria-label={m.help.incident}
                  onClick={() => setIncidentOpen(true)}
                  className="inline-flex size-9 items-center justify-center rounded-md text-amber-600 hover:bg-amber-50 dark:hover:bg-slate-800"
                >
                  <AlertTriangle aria-hidden className="size-5" />
                </button>
              ) : null}
              <ActivityBell user={user} />
            </>
          )}
        </header>
        <DesktopStatusBar />
        <main className="min-h-0 flex-1 overflow-hidden">{children}</main>
        {narrow ? <BottomBar items={phoneItems.bar} path={path} unread={unread} /> : null}
      </div>

      {narrow ? (
        <PhoneDrawer
          open={drawer}
          onClose={() => setDrawer(false)}
          user={user}
          name={shownName}
          photo={shownPhoto}
          others={others}
          local={local}
          items={phoneItems.drawer}
          onSignOut={() => void askSignOut()}
        />
      ) : null}
      <MobileSearchDialog />
      <MobileActivityPanel open={activityPanel} onClose={() => setActivityPanel(false)} user={user} />
      <Dialog open={incidentOpen && incident !== null} onClose={() => setIncidentOpen(false)} title={incident?.title ?? ""} mark="data-qm-incident-dialog" footer={<Button onClick={() => setIncidentOpen(false)}>{m.help.understood}</Button>}>
        <pre className="font-sans text-sm whitespace-pre-wrap">{incident?.body}</pre>
      </Dialog>
      <Dialog
        open={outboxWaiting > 0}
        onClose={() => setOutboxWaiting(0)}
        title={m.desktop.signOutOutboxTitle}
        description={fillPlaceholders(m.desktop.signOutOutboxText, { n: outboxWaiting })}
        mark="data-qm-signout-outbox"
        footer={
          <>
            <Button variant="secondary" onClick={() => setOutboxWaiting(0)}>
              {m.desktop.start.outboxCancel}
            </Button>
            <Button variant="destructive" onClick={() => void signOut()}>
              {m.desktop.signOutAnyway}
            </Button>
          </>
        }
      />
      <AddAccountHost local={local} />
      <HelpDialogs />
      <ShortcutOverview />
      <RefusalToasts />
      <DesktopBridge />
    </div>
  );
}

function insideInput(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("input, textarea, select, [contenteditable=''], [contenteditable='true']")) return true;
  return target.closest("[role='dialog'], [role='alertdialog'], [role='menu'], [role='listbox']") !== null;
}

function focusSearch(narrow: boolean): void {
  if (narrow) {
    window.dispatchEvent(new Event(OPEN_MOBILE_SEARCH_EVENT));
    return;
  }
  const field = document.getElementById(SEARCH_FIELD_ID) as HTMLInputElement | null;
  field?.focus();
  field?.select();
}

const menuItemClass =
  "flex cursor-pointer items-center gap-2 rounded px-3 py-2 text-sm outline-none data-[highlighted]:bg-slate-100 dark:data-[highlighted]:bg-slate-700";
const railButtonClass = "flex size-11 items-center justify-center rounded-lg hover:bg-white/10";
const menuClass = "z-50 min-w-56 rounded-md bg-white p-1 shadow-lg ring-1 ring-slate-200 dark:bg-slate-800 dark:ring-slate-700";

function UserMenuItems({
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

function Rail({
  layout,
  path,
  unread,
  name,
  photo,
  userMenu,
}: {
  layout: { shown: RouteView[]; more: RouteView[] };
  path: string;
  unread: number;
  name: string;
  photo: string | null;
  userMenu: ReactNode;
}) {
  const { m } = useTexts();
  const branding = useBranding();
  const [pending, setPending] = useState<string | null>(null);
  useEffect(() => setPending(null), [path]);
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(() => setPending(null), PENDING_TARGET_MS);
    return () => clearTimeout(timer);
  }, [pending]);
  const current = (item: RouteView) => (pending ?? path).startsWith(RAIL_PATHS[item]);
  const brandIcon = !branding.custom ? "/icon-white.svg" : branding.assets.icon === "/icon.svg" ? null : branding.assets.icon;
  const helpCenter = !branding.custom || !!branding.tenant;

  return (
    <nav data-qm-rail="" aria-label={m.nav.navigation} className="flex w-16 shrink-0 flex-col items-center gap-1 bg-slate-900 py-3 text-slate-300">
      {brandIcon ? (
        <a href="/mail" onClick={(e) => (e.preventDefault(), goToPath("/mail"))} className="mb-3" aria-label={m.meta.title}>
          <img src={brandIcon} alt="" className="size-8" />
        </a>
      ) : null}
      {layout.shown.map((item) => (
        <RailItem key={item} item={item} current={current(item)} unread={item === "mail" ? unread : 0} onChoose={() => setPending(RAIL_PATHS[item])} />
      ))}
      {layout.more.length > 0 ? (
        <Menu.Root>
          <Menu.Trigger data-qm-rail-more="" title={m.nav.more} className={railButtonClass}>
            <MoreHorizontal aria-hidden className="size-5" />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="start" className={menuClass}>
              {layout.more.map((item) => {
                const Icon = ICONS[item];
                return (
                  <Menu.Item key={item} data-qm-rail-more-item={item} className={menuItemClass} onSelect={() => goToPath(RAIL_PATHS[item])}>
                    <Icon aria-hidden className="size-4" />
                    {m.nav[item]}
                  </Menu.Item>
                );
              })}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      ) : null}
      <div className="mt-auto flex flex-col items-center gap-1">
        <Menu.Root>
          <Menu.Trigger data-qm-help-menu="" title={m.nav.help} className={railButtonClass}>
            <CircleHelp aria-hidden className="size-5" />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="end" className={menuClass}>
              <Menu.Item className={menuItemClass} onSelect={() => openShortcuts()}>
                {m.shortcuts.title}
              </Menu.Item>
              {helpCenter ? (
                <Menu.Item className={menuItemClass} onSelect={() => void window.open(HELP_CENTER_URL, "_blank", "noopener")}>
                  {m.nav.helpCenter}
                </Menu.Item>
              ) : null}
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("news")}>
                {m.help.newsTitle}
              </Menu.Item>
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("problem")}>
                {m.help.problemTitle}
              </Menu.Item>
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("about")}>
                {m.help.about}
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
        <button type="button" title={m.nav.settings} onClick={() => openSettings("general")} className={railButtonClass}>
          <Settings aria-hidden className="size-5" />
        </button>
        <Menu.Root>
          <Menu.Trigger data-qm-user-menu="" aria-label={m.nav.userMenu} className="rounded-full focus-visible:outline-2 focus-visible:outline-blue-400">
            <Avatar name={name} size="rail" src={photo} />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="end" className={menuClass}>
              {userMenu}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </nav>
  );
}

function RailItem({ item, current, unread, onChoose }: { item: RouteView; current: boolean; unread: number; onChoose: () => void }) {
  const { m } = useTexts();
  const [hover, setHover] = useState(false);
  const Icon = ICONS[item];
  const droppable = item === "calendar" || item === "tasks";
  const dropProps = droppable
    ? {
        onDragOver: (event: React.DragEvent) => {
          if (!event.dataTransfer.types.includes(MAIL_REF_TYPE)) return;
          event.preventDefault();
          setHover(true);
        },
        onDragLeave: () => setHover(false),
        onDrop: (event: React.DragEvent) => {
          setHover(false);
          const ref = parseMailRef(event.dataTransfer.getData(MAIL_REF_TYPE));
          if (!ref) return;
          event.preventDefault();
          goToPath(dropTarget(item, ref));
        },
      }
    : {};
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <a
          href={RAIL_PATHS[item]}
          data-qm-rail-item={item}
          aria-current={current ? "page" : undefined}
          title={m.nav[item]}
          onClick={(event) => {
            event.preventDefault();
            onChoose();
            goToPath(RAIL_PATHS[item]);
          }}
          {...dropProps}
          className={
            "relative flex size-11 items-center justify-center rounded-lg transition-colors " +
            (current ? "bg-white/15 text-white " : "hover:bg-white/10 ") +
            (hover ? "ring-2 ring-blue-400" : "")
          }
        >
          <Icon aria-hidden className="size-5" />
          {unread > 0 ? (
            <span data-qm-rail-unread="" className="absolute -top-0.5 -right-0.5 min-w-4 rounded-full bg-blue-500 px-1 text-[0.65rem] leading-4 font-semibold text-white">
              {countText(unread)}
            </span>
          ) : null}
        </a>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuClass}>
          {item !== "mail" ? (
            <ContextMenu.Item
              className={menuItemClass}
              onSelect={() => {
                const hidden = new Set(readPrefs().railHidden);
                hidden.add(item);
                writePrefs({ railHidden: [...hidden] });
              }}
            >
              {m.settings.railHide}
            </ContextMenu.Item>
          ) : null}
          <ContextMenu.Item className={menuItemClass} onSelect={() => openSettings("rail")}>
            {m.settings.railManage}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

function BottomBar({ items, path, unread }: { items: RouteView[]; path: string; unread: number }) {
  const { m } = useTexts();
  return (
    <nav data-qm-bottom-bar="" aria-label={m.nav.navigation} className="flex shrink-0 justify-around border-t border-slate-200 bg-white pb-[env(safe-area-inset-bottom)] dark:border-slate-800 dark:bg-slate-950">
      {items.map((item) => {
        const Icon = ICONS[item];
        const current = path.startsWith(RAIL_PATHS[item]);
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

function PhoneHeader({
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
  const item = RAIL_ITEMS.find((k) => path.startsWith(RAIL_PATHS[k]));
  const title = isOnMailPath(path) ? m.mail.folders.inbox : item ? m.nav[item] : m.meta.title;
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
      <button type="button" data-qm-phone-search="" aria-label={m.search.open} onClick={() => window.dispatchEvent(new Event(OPEN_MOBILE_SEARCH_EVENT))} className="rounded p-2">
        <Search aria-hidden className="size-5" />
      </button>
    </>
  );
}

function PhoneDrawer({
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

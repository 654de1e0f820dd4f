// The frame of every main view: rail or phone bars, the header with search,
// incident notice and activity bell, the status bar, and the hosts of the
// overlays the views may open.

import { AlertTriangle } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Button } from "../components/ui/button";
import { Dialog } from "../components/ui/dialog";
import { RefusalToasts } from "../components/ui/toast";
import { TooltipLayer } from "../components/ui/tooltip-layer";
import { signOut } from "../lib/api";
import { appCommand } from "../lib/commands";
import { FeaturesContext, UserContext } from "../lib/contexts";
import { emit } from "../lib/events";
import type { Bootstrap, RouteView } from "../lib/model";
import { waitingEntries } from "../lib/outbox";
import { usePhoto } from "../lib/photo";
import { setPrefsUser, startPrefsSync, usePrefs } from "../lib/prefs";
import { usePathname } from "../lib/router";
import { isOnMailPath } from "../lib/routes";
import { endSplash } from "../lib/splash";
import { useTexts } from "../lib/texts/provider";
import { fillPlaceholders } from "../lib/texts/texts";
import { useNarrow } from "../lib/use-narrow";
import { ActivityBell, MobileActivityPanel } from "../views/activity/activity";
import { HelpDialogs, ShortcutOverview } from "../views/help/help";
import { armWarmUp, preloadViews, ReminderHost, VIEWS, warmUpModules } from "../views/lazy";
import { MobileSearchDialog, SEARCH_FIELD_ID, SearchBox, SearchContext, useSearch, useSearchState } from "../views/search/search";
import { AddAccountHost } from "../views/start/AddAccountDialog";
import { MailboxTransferHost } from "../views/mailbox-transfer/MailboxTransferHost";
import { SettingsHost } from "../views/settings/SettingsHost";
import { DesktopBridge } from "./DesktopBridge";
import { DesktopStatusBar } from "./DesktopStatusBar";
import { useFrameKeys } from "./frame-keys";
import { BottomBar, PhoneDrawer, PhoneHeader } from "./PhoneParts";
import { Rail } from "./Rail";
import { useDisplayName, useIncident, useOtherUsers, useUnread } from "./shell-hooks";
import { bottomBarLayout, railLayout } from "./shell-logic";
import { UserMenuItems } from "./UserMenu";

/** The main window's frame around the routed view. */
export function AppShell({ bootstrap, view }: { bootstrap: Bootstrap; view: RouteView }) {
  const user = bootstrap.user;
  setPrefsUser(user);
  useEffect(() => startPrefsSync(), [user]);
  useEffect(() => void preloadViews(), []);
  useEffect(() => armWarmUp(() => warmUpModules(user)), [user]);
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
          {bootstrap.features.local === true ? null : <ReminderHost features={bootstrap.features} />}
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

  useFrameKeys(useCallback(() => focusSearch(narrow), [narrow]));

  const askSignOut = useCallback(async () => {
    const waiting = waitingEntries(await appCommand("status")).length;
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
      <MailboxTransferHost />
      <SettingsHost />
      <HelpDialogs />
      <ShortcutOverview />
      <RefusalToasts />
      <DesktopBridge />
    </div>
  );
}

function focusSearch(narrow: boolean): void {
  if (narrow) {
    emit("qm:open-mobile-search");
    return;
  }
  const field = document.getElementById(SEARCH_FIELD_ID) as HTMLInputElement | null;
  field?.focus();
  field?.select();
}

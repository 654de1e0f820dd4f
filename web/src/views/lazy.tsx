// Where the frame meets the views. Each view is a module of its own that the
// build puts into a chunk of its own: the page's first script carries only the
// frame, the start and sign-in screens and the data layer, and a view's code is
// fetched when its route is first shown, or earlier in idle time.

import { lazy, Suspense, type ComponentProps, type ComponentType } from "react";
import { Spinner } from "../components/ui/notice";
import { listen } from "../lib/events";
import { useTexts } from "../lib/texts/provider";
import type { RouteView } from "../lib/model";
import { isPhone } from "./calendar/view-logic";

/** A view whose module is loaded on first use, and its preload. */
type LazyView<P> = { View: ComponentType<P>; preload: () => Promise<ComponentType<P>> };

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let ready: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const preload = () => {
    pending ??= load().then(
      (component) => (ready = component),
      (error: unknown) => {
        // A failed fetch is tried again the next time the view is wanted.
        pending = undefined;
        throw error;
      },
    );
    return pending;
  };
  const Deferred = lazy(() => preload().then((component) => ({ default: component })));
  function View(props: P) {
    // Once the module is there the view renders at once, without a fallback frame.
    const Shown = (ready ?? Deferred) as ComponentType<P>;
    return (
      <Suspense fallback={<ViewLoading />}>
        <Shown {...props} />
      </Suspense>
    );
  }
  return { View, preload };
}

function ViewLoading() {
  const { m } = useTexts();
  return (
    <div data-qm-view-loading="" className="flex h-full min-h-40 items-center justify-center">
      <Spinner label={m.common.loading} />
    </div>
  );
}

const mail = lazyView(() => import("./mail/MailApp").then((v) => v.MailApp));

const MAIN_VIEWS: Record<RouteView, LazyView<object>> = {
  mail,
  calendar: lazyView(() => import("./calendar/CalendarApp").then((v) => v.CalendarApp)),
  contacts: lazyView(() => import("./contacts/ContactsApp").then((v) => v.ContactsApp)),
  tasks: lazyView(() => import("./tasks/TasksApp").then((v) => v.TasksApp)),
  archive: lazyView(() => import("./archive/ArchiveApp").then((v) => v.ArchiveApp)),
  files: lazyView(() => import("./files/FilesApp").then((v) => v.FilesApp)),
  admin: lazyView(() => import("./admin/AdminApp").then((v) => v.AdminApp)),
};

/** The main views by route, each loaded when first shown. */
export const VIEWS = Object.fromEntries(
  Object.entries(MAIN_VIEWS).map(([view, lazyOne]) => [view, lazyOne.View]),
) as Record<RouteView, ComponentType>;

export const MailApp = mail.View;
export const ComposeWindow = lazyView(() => import("./compose/ComposeWindow").then((v) => v.ComposeWindow)).View;
export const OpenedFilesView = lazyView(() => import("./opened-file/OpenedFilesView").then((v) => v.OpenedFilesView)).View;
export const AccountsPage = lazyView(() => import("./accounts/AccountsPage").then((v) => v.AccountsPage)).View;

/**
 * Loads the main views' modules while the page is idle, one per idle period, so
 * switching views waits for nothing. Settles when all are tried.
 */
export function preloadViews(): Promise<void> {
  const rest = Object.values(MAIN_VIEWS);
  return new Promise((done) => {
    const next = () => {
      const view = rest.shift();
      if (view === undefined) return done();
      // A failure shows when the view itself is wanted.
      view.preload().then(
        () => whenIdle(next),
        () => whenIdle(next),
      );
    };
    whenIdle(next);
  });
}

function whenIdle(work: () => void, timeout = 5_000): void {
  // The page may be gone meanwhile (a test's page torn down): nothing is left to load for.
  if (typeof window === "undefined") return;
  if (typeof window.requestIdleCallback === "function") window.requestIdleCallback(work, { timeout });
  else window.setTimeout(work, Math.min(200, timeout));
}

let warmedUp = false;

/**
 * On a phone, once per page: 1.2 s after a main view first finished loading
 * (then in the next idle period, at most 2 s later) the calendar around today
 * and the contacts are fetched, so that switching to them shows data at once.
 * `warm` is the fetching, failures of which are nobody's concern. Returns the
 * function that stops waiting (the frame going away before it ran).
 */
export function armWarmUp(warm: () => Promise<void>, phone: () => boolean = onPhone): () => void {
  if (warmedUp) return () => undefined;
  let timer: number | undefined;
  const stop = listen("qm:view-loaded", () => {
    stop();
    if (warmedUp || !phone()) return;
    warmedUp = true;
    timer = window.setTimeout(() => whenIdle(() => void warm().catch(() => undefined), 2_000), 1_200);
  });
  return () => {
    stop();
    window.clearTimeout(timer);
  };
}

/** Forgets that the warm-up ran, for tests. */
export function resetWarmUp(): void {
  warmedUp = false;
}

function onPhone(): boolean {
  return isPhone({ userAgent: navigator.userAgent, platform: navigator.platform, maxTouchPoints: navigator.maxTouchPoints, width: window.innerWidth });
}

/** The warm-up's fetching: the calendar's and the contacts' own prefetches. */
export async function warmUpModules(user: string): Promise<void> {
  const [calendar, contacts] = await Promise.all([import("./calendar/prefetch"), import("./contacts/ContactsApp")]);
  await Promise.all([calendar.prefetchCalendar(user), contacts.prefetchContacts()]);
}

const LoadedReminderHost = lazy(() => import("./calendar/ReminderCards"));

/** The reminder engine and its cards; its code is fetched when the signed-in frame first shows. */
export function ReminderHost(props: ComponentProps<typeof LoadedReminderHost>) {
  return (
    <Suspense fallback={null}>
      <LoadedReminderHost {...props} />
    </Suspense>
  );
}

const LoadedFileDialog = lazy(() => import("./mail/opened/OpenedFileDialog"));

/** The dialog of a mail or calendar file opened on the desktop; nothing shows while its code loads. */
export function OpenedFileDialog(props: ComponentProps<typeof LoadedFileDialog>) {
  return (
    <Suspense fallback={null}>
      <LoadedFileDialog {...props} />
    </Suspense>
  );
}

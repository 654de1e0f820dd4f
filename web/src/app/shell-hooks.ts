// What the shell learns from the server and the views: the unread count, the
// user's display name, the other signed-in users and the incident notice.

import { useEffect, useRef, useState } from "react";
import { jmapCall, switchableUsers, workspaceOp } from "../lib/api";
import { countOf } from "../lib/counts";
import { emit, listen } from "../lib/events";
import { rememberAccount } from "../lib/known-accounts";
import { isOnMailPath } from "../lib/routes";
import { identityName, titleWithCount } from "./shell-logic";

export const UNREAD_POLL_MS = 120_000;
export const IDENTITY_DELAY_MS = 10_000;

/** The unread count of the inbox: polled, or set by the mail view's event. */
export function useUnread(path: string): number {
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
        if (alive && inbox) emit("qm:mail-unread", countOf(inbox.unreadEmails));
      } catch {
        // the count stays as it was
      }
    };
    if (!startedOnMail.current) void ask();
    const timer = setInterval(() => void ask(), UNREAD_POLL_MS);
    const stopUnread = listen("qm:mail-unread", (detail) => setCount(countOf(detail)));
    return () => {
      alive = false;
      clearInterval(timer);
      stopUnread();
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
export function useDisplayName(user: string, path: string): string | undefined {
  const [name, setName] = useState<string | undefined>();
  const onMail = useRef(isOnMailPath(path));
  useEffect(() => {
    let alive = true;
    let mailViewSent = false;
    const ask = async () => {
      try {
        const results = await jmapCall([["Identity/get", {}, "i"]]);
        const list = results.get("i")?.args.list;
        take(Array.isArray(list) ? list : []);
      } catch {
        rememberAccount(user);
      }
    };
    const take = (ids: unknown[]) => {
      const { shown, own } = identityName(ids, user);
      if (alive) setName(shown);
      rememberAccount(user, own ? shown : undefined);
    };
    const stopIdentities = listen("qm:own-identities", (detail) => {
      mailViewSent = true;
      if (Array.isArray(detail)) take(detail);
    });
    const stopSettings = listen("qm:settings-changed", () => void ask());
    let timer: ReturnType<typeof setTimeout> | undefined;
    if (onMail.current) timer = setTimeout(() => !mailViewSent && void ask(), IDENTITY_DELAY_MS);
    else void ask();
    return () => {
      alive = false;
      clearTimeout(timer);
      stopIdentities();
      stopSettings();
    };
  }, [user]);
  return name;
}

/** The other users signed in on this server. */
export function useOtherUsers(): string[] {
  const [users, setUsers] = useState<string[]>([]);
  useEffect(() => {
    let alive = true;
    void switchableUsers().then((list) => {
      if (alive) setUsers(list);
    });
    return () => {
      alive = false;
    };
  }, []);
  return users;
}

export type Incident = { title: string; body: string };

export function useIncident(locale: string): Incident | null {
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

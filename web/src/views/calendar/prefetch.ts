// The calendar's memory across visits of its route: the loaded ranges, the
// identity of the current user, and the warm-up load on phones.

import { LOCAL, readLocal } from "../../lib/storage-keys";
import { CalendarCache, loadIdentity, loadRange, rangeKey, type CalendarIdentity } from "./data-logic";
import { viewRange } from "./time-logic";
import { isPhone, phoneView } from "./view-logic";

/** The page's one range cache. */
export const calendarCache = new CalendarCache();

let identity: { user: string; value: CalendarIdentity | null } | null = null;

/** The identity of the user, loaded once per user (null without identities). */
export async function calendarIdentity(user: string): Promise<CalendarIdentity | null> {
  if (identity?.user === user) return identity.value;
  const value = await loadIdentity(user);
  identity = { user, value };
  return value;
}

function onPhone(): boolean {
  return isPhone({ userAgent: navigator.userAgent, platform: navigator.platform, maxTouchPoints: navigator.maxTouchPoints, width: window.innerWidth });
}

/** On a phone: loads the stored phone view's range around today and the identity; failures are ignored. */
export async function prefetchCalendar(user: string): Promise<void> {
  if (!onPhone()) return;
  const { from, to } = viewRange(phoneView(readLocal(LOCAL.calViewPhone)), new Date());
  const key = rangeKey(from, to);
  await Promise.all([
    calendarCache.ranges.has(key)
      ? null
      : loadRange(from, to).then(({ cals, events }) => {
          calendarCache.cals = cals;
          calendarCache.store(key, events);
        }),
    calendarIdentity(user),
  ]).catch(() => undefined);
}

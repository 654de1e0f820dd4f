// Every key the page keeps in local or session storage, and its broadcast
// channel, in one place. Keys of view state begin with "qm:" or "qm-",
// keys of account-related state with "vek_" or "vek.".

/** Local storage. */
export const LOCAL = {
  /** Shared preferences (JSON). */
  prefs: "qm:mail-prefs",
  /** Per-user preferences (JSON) of one signed-in user. */
  userPrefs: (user: string) => `qm:mail-prefs:${user}`,
  /** "1" while per-user preference changes wait to be copied to the server. */
  prefsDirty: (user: string) => `qm:mail-prefs-dirty:${user}`,
  /** The dirty mark of older pages, kept without a user. */
  oldPrefsDirty: "qm:mail-prefs-dirty",
  recentSearches: "qm:recent-searches",
  recentOpened: "qm:recent-opened",
  activity: "vek_activity",
  /** JSON list of at most 8 {user, name} known on this device. */
  knownAccounts: "vek_known_accounts",
  termsNoted: "vek_terms_noted",
  /** Time (ms) the notification prompt was last answered. */
  notifyPrompt: "vek_notify_prompt",
  appLockPrompt: "vek_app_lock_prompt",
  appLockState: "vek_app_lock_state",
  listWidth: "qm-list-width",
  composeWindowAlive: "qm:compose-window-alive",
  signatures: (user: string) => `vek.signatures:${user}`,
  calView: "vek_cal_view",
  calViewPhone: "vek_cal_view_phone",
  remindersFired: "vek_reminders_fired",
  notifyReminders: "vek_notify",
  /**
   * The chosen language ("de", "en" or "nl"). Kept in local storage rather
   * than a cookie: the web view keeps no cookies on the app's own scheme.
   */
  language: "vek_lang",
} as const;

/** Session storage (per tab). */
export const SESSION = {
  /** "1" once the start splash was shown in this tab (also read by index.html). */
  start: "qm:start",
  /** JSON list of times (ms) of automatic jumps to the sign-in page. */
  signInJumps: "qm:signin-jumps",
} as const;

/** Broadcast channel between the main window and compose windows. */
export const COMPOSE_CHANNEL = "qm-compose-window";

/** Reads a local storage key; null when absent or when storage fails. */
export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** A local storage key's JSON value; null when absent, unreadable or not JSON. */
export function readLocalJson(key: string): unknown {
  const text = readLocal(key);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Writes (or, with null, removes) a local storage key; failures are ignored. */
export function writeLocal(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // full or disabled storage: the page keeps working without it
  }
}

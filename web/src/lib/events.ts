// Every window event of the page in one place, with the detail it carries.
// Events raised from outside the page (the native side, other views) carry
// whatever the sender put in; their listeners check the detail.

/** Tabs and dialogs other parts ask the shell to open. */
export type HelpKind = "news" | "problem" | "about" | "licenses";
export type AccountAction = "add" | "import" | "export";

/** Event name → detail. `void` events carry nothing. */
export type PageEvents = {
  /** The page's own navigation happened (history push or replace). */
  "qm:route": void;
  /** The native side has queued app events. */
  "qm:app-events": void;
  /** Hand-over slots filled for the views. */
  "qm:app-draft": void;
  "qm:app-contacts": void;
  "qm:app-mail-action": void;
  /** The connection state changed; detail: online. */
  "qm:connection": boolean;
  /** The preferences store changed. */
  "qm:mail-prefs-changed": void;
  /** A toast opened; detail: its own number (older ones close). */
  "qm:toast": number;
  /** A refusal for the shell's sticky error toast; detail: the text. */
  "qm:refused": string;
  /** The native side announced an update; detail: the version. */
  "qm:app-update": unknown;
  /** The mail store changed on the native side. */
  "qm:mail-changed": void;
  /** A key pressed while a mail's frame had focus (the native side saw it); detail: the key and its modifiers. */
  "qm:frame-key": unknown;
  /** A link in a mail that came from a file was clicked (the native side saw it); detail: its address. */
  "qm:file-link": unknown;
  /** The inbox's unread count; detail: the count. */
  "qm:mail-unread": unknown;
  /** Counts of the mail view for the activity bell. */
  "qm:mail-activity": unknown;
  /** Opens the held mails in the mail view. */
  "qm:open-held": void;
  /** The notification prompt was answered. */
  "qm:notify-prompt-done": void;
  /** Opens the phone search dialog. */
  "qm:open-mobile-search": void;
  /** The mail, calendar or contacts view finished a load of its data. */
  "qm:view-loaded": void;
  /** Opens the settings dialog; detail: the tab. */
  "qm:open-settings": string;
  /** Identities or settings changed on the server. */
  "qm:settings-changed": void;
  /** The identity list, sent by the mail view. */
  "qm:own-identities": unknown;
  /** Opens an account dialog. */
  "qm:account-action": unknown;
  /** Opens a help dialog. */
  "qm:open-help": unknown;
  /** Opens the overview of the keyboard shortcuts. */
  "qm:open-shortcuts": void;
  /** Opens a composer in the mail view; detail: the person or null. */
  "qm:compose-to": { name?: string; email: string } | null;
  /** Shows a stored mail in the mail view; detail: its id. */
  "qm:open-mail": string;
};

export type PageEventName = keyof PageEvents;

type DetailArgs<K extends PageEventName> = PageEvents[K] extends void ? [] : [detail: PageEvents[K]];

/** Raises a page event on the window. */
export function emit<K extends PageEventName>(name: K, ...detail: DetailArgs<K>): void {
  window.dispatchEvent(detail.length === 0 ? new Event(name) : new CustomEvent(name, { detail: detail[0] }));
}

/** Listens to a page event; gives the function that stops listening. */
export function listen<K extends PageEventName>(name: K, handler: (detail: PageEvents[K]) => void, target: Window = window): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<PageEvents[K]>).detail);
  target.addEventListener(name, listener);
  return () => target.removeEventListener(name, listener);
}

export function openSettings(tab = "general"): void {
  emit("qm:open-settings", tab);
}

export function openHelp(kind: HelpKind): void {
  emit("qm:open-help", kind);
}

export function openShortcuts(): void {
  emit("qm:open-shortcuts");
}

/** Said by a main view each time a load of its data has ended, well or not. */
export function viewLoaded(): void {
  emit("qm:view-loaded");
}

export function settingsChanged(): void {
  emit("qm:settings-changed");
}

export function accountAction(action: AccountAction): void {
  emit("qm:account-action", action);
}

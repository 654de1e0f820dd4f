// Keyboard shortcut schemes for the mail commands and the reading of key
// events into combinations such as "mod+shift+r".

export type Keymap = "standard" | "outlook" | "gmail" | "apple";
export type MailCommand =
  | "new"
  | "reply"
  | "replyAll"
  | "forward"
  | "archive"
  | "move"
  | "read"
  | "delete"
  | "next"
  | "previous"
  | "flag";

export const MAIL_COMMANDS: readonly MailCommand[] = [
  "new",
  "reply",
  "replyAll",
  "forward",
  "archive",
  "move",
  "read",
  "delete",
  "next",
  "previous",
  "flag",
];

export const KEYMAPS: Record<Keymap, Record<MailCommand, readonly string[]>> = {
  standard: {
    new: ["n"],
    reply: ["r"],
    replyAll: ["a"],
    forward: ["f"],
    archive: ["e"],
    move: ["v"],
    read: ["u"],
    delete: ["delete", "backspace"],
    next: ["j", "arrowdown"],
    previous: ["k", "arrowup"],
    flag: ["g"],
  },
  outlook: {
    new: ["mod+n"],
    reply: ["mod+r"],
    replyAll: ["mod+shift+r"],
    forward: ["mod+f"],
    archive: ["backspace"],
    move: ["mod+shift+v"],
    read: ["mod+q", "mod+u"],
    delete: ["delete", "mod+d"],
    next: ["arrowdown"],
    previous: ["arrowup"],
    flag: ["insert"],
  },
  gmail: {
    new: ["c"],
    reply: ["r"],
    replyAll: ["a"],
    forward: ["f"],
    archive: ["e"],
    move: ["v"],
    read: ["shift+u", "shift+i"],
    delete: ["#", "shift+3"],
    next: ["j"],
    previous: ["k"],
    flag: ["s"],
  },
  apple: {
    new: ["mod+n"],
    reply: ["mod+r"],
    replyAll: ["mod+shift+r"],
    forward: ["mod+shift+f"],
    archive: ["mod+alt+a"],
    move: ["mod+shift+m"],
    read: ["mod+shift+u"],
    delete: ["backspace", "delete"],
    next: ["arrowdown"],
    previous: ["arrowup"],
    flag: ["mod+shift+l"],
  },
};

type KeyLike = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

/** The combination of a key event: "mod", "alt", "shift" (letters and digits only), then the key. */
export function comboOfKeyEvent(event: KeyLike): string {
  const key = event.key.toLowerCase();
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("mod");
  if (event.altKey) parts.push("alt");
  if (event.shiftKey && /^[\p{L}\p{N}]$/u.test(key)) parts.push("shift");
  parts.push(key);
  return parts.join("+");
}

/** The first command of the keymap whose list holds the event's combination. */
export function commandOfKeyEvent(keymap: Keymap, event: KeyLike): MailCommand | undefined {
  const combo = comboOfKeyEvent(event);
  const map = KEYMAPS[keymap] ?? KEYMAPS.standard;
  return MAIL_COMMANDS.find((command) => map[command].includes(combo));
}

export type KeyNames = Record<"mod" | "shift" | "alt" | "delete" | "backspace" | "arrowup" | "arrowdown" | "insert", string>;

/** How a command's keys are written for people, e.g. "Strg + Umschalt + R". */
export function describeShortcut(keymap: Keymap, command: MailCommand, names: KeyNames): string {
  const map = KEYMAPS[keymap] ?? KEYMAPS.standard;
  return map[command]
    .map((combo) =>
      combo
        .split(/\+(?=.)/)
        .map((part) => (Object.prototype.hasOwnProperty.call(names, part) ? names[part as keyof KeyNames] : part.toUpperCase()))
        .join(" + "),
    )
    .join(" / ");
}

import { describe, expect, it } from "vitest";
import { de } from "./texts/de";
import { comboOfKeyEvent, commandOfKeyEvent, describeShortcut, KEYMAPS, MAIL_COMMANDS, type Keymap } from "./keymaps";

const key = (k: string, mods: { ctrl?: boolean; meta?: boolean; alt?: boolean; shift?: boolean } = {}) => ({
  key: k,
  ctrlKey: mods.ctrl ?? false,
  metaKey: mods.meta ?? false,
  altKey: mods.alt ?? false,
  shiftKey: mods.shift ?? false,
});

describe("key combinations", () => {
  it.each([
    [key("r"), "r"],
    [key("R", { shift: true, ctrl: true }), "mod+shift+r"],
    [key("r", { meta: true }), "mod+r"],
    [key("a", { ctrl: true, alt: true }), "mod+alt+a"],
    [key("#", { shift: true }), "#"],
    [key("3", { shift: true }), "shift+3"],
    [key("ArrowDown", { shift: true }), "arrowdown"],
    [key("Delete"), "delete"],
  ])("%j reads as %s", (event, combo) => expect(comboOfKeyEvent(event)).toBe(combo));
});

describe("commands of the keymaps", () => {
  it.each<[Keymap, ReturnType<typeof key>, string | undefined]>([
    ["standard", key("u"), "read"],
    ["standard", key("Backspace"), "delete"],
    ["standard", key("ArrowUp"), "previous"],
    ["gmail", key("U", { shift: true }), "read"],
    ["gmail", key("I", { shift: true }), "read"],
    ["gmail", key("u"), undefined],
    ["gmail", key("#", { shift: true }), "delete"],
    ["gmail", key("c"), "new"],
    ["outlook", key("Backspace"), "archive"],
    ["outlook", key("q", { ctrl: true }), "read"],
    ["outlook", key("n"), undefined],
    ["apple", key("a", { meta: true, alt: true }), "archive"],
    ["apple", key("L", { meta: true, shift: true }), "flag"],
  ])("%s: %j is %s", (keymap, event, command) => expect(commandOfKeyEvent(keymap, event)).toBe(command));

  it("maps every command in every keymap, and no combination twice within one map", () => {
    for (const map of Object.values(KEYMAPS)) {
      const all = MAIL_COMMANDS.flatMap((c) => map[c]);
      expect(all.length).toBeGreaterThan(0);
      expect(new Set(all).size).toBe(all.length);
    }
  });
});

describe("shortcut descriptions", () => {
  it.each<[Keymap, Parameters<typeof describeShortcut>[1], string]>([
    ["outlook", "replyAll", "Strg + Umschalt + R"],
    ["standard", "delete", "Entf / Rück"],
    ["standard", "next", "J / Pfeil runter"],
    ["gmail", "delete", "# / Umschalt + 3"],
    ["outlook", "flag", "Einfg"],
    ["apple", "archive", "Strg + Alt + A"],
  ])("%s %s is %s", (keymap, command, text) => expect(describeShortcut(keymap, command, de.shortcuts.names)).toBe(text));
});

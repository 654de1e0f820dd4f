// Guard against a loop of automatic jumps to the sign-in page: a sign-in page
// that comes straight back would otherwise send the page round forever.

import { SESSION } from "./storage-keys";
import { windowNavigation } from "./router";

const WINDOW_MS = 60_000;
const MAX_JUMPS = 3;

/** True (and the jump is counted) when fewer than 3 jumps happened in the last minute. */
export function signInJumpGuard(now: number = Date.now()): boolean {
  try {
    let list: unknown;
    try {
      list = JSON.parse(window.sessionStorage.getItem(SESSION.signInJumps) ?? "[]");
    } catch {
      list = [];
    }
    const recent = (Array.isArray(list) ? list : []).filter(
      (t): t is number => typeof t === "number" && now - t < WINDOW_MS && now - t >= 0,
    );
    if (recent.length >= MAX_JUMPS) return false;
    recent.push(now);
    window.sessionStorage.setItem(SESSION.signInJumps, JSON.stringify(recent));
    return true;
  } catch {
    return true;
  }
}

/** Forgets the counted jumps (the user asked to try again). */
export function clearSignInJumps(): void {
  try {
    window.sessionStorage.removeItem(SESSION.signInJumps);
  } catch {
    // nothing to forget
  }
}

/** Sends the window to the sign-in page when the guard allows; tells whether it did. */
export function jumpToSignIn(): boolean {
  if (!signInJumpGuard()) return false;
  windowNavigation.assign("/login");
  return true;
}

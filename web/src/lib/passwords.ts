// Passwords the user hands to recipients (protected PDFs, big-file links):
// generated ones and the rules a company sets for them. No DOM.

export type PasswordRules = { minLength: number; upper: boolean; lower: boolean; number: boolean; special: boolean };
export type PasswordProblem = "length" | "upper" | "lower" | "number" | "special";

// Without the look-alikes I, O, l, o, 0 and 1.
const CLASSES = ["ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnpqrstuvwxyz", "23456789", "!@#$%*-_+=?"];
const ALL = CLASSES.join("");

/** A uniform number below n from 32-bit random values; values that would bias the result are drawn again. */
function below(n: number, random: () => number): number {
  const limit = Math.floor(2 ** 32 / n) * n;
  for (;;) {
    const value = random();
    if (value < limit) return value % n;
  }
}

function secureRandom(): number {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

/** max(16, minLength) characters with one of each class, shuffled by Fisher–Yates. */
export function generatePassword(minLength: number, random: () => number = secureRandom): string {
  const length = Math.max(16, Math.floor(minLength) || 0);
  const chars = CLASSES.map((c) => c[below(c.length, random)]);
  while (chars.length < length) chars.push(ALL[below(ALL.length, random)]);
  for (let i = chars.length - 1; i > 0; i--) {
    const j = below(i + 1, random);
    [chars[i], chars[j]] = [chars[j], chars[i]];
  }
  return chars.join("");
}

/** The rules a password breaks, in their order. */
export function passwordProblems(password: string, rules: PasswordRules): PasswordProblem[] {
  const out: PasswordProblem[] = [];
  if ([...password].length < Math.max(1, rules.minLength)) out.push("length");
  if (rules.upper && !/\p{Lu}/u.test(password)) out.push("upper");
  if (rules.lower && !/\p{Ll}/u.test(password)) out.push("lower");
  if (rules.number && !/[0-9]/.test(password)) out.push("number");
  if (rules.special && !/[^\p{L}\p{N}]/u.test(password)) out.push("special");
  return out;
}

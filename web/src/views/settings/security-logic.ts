// The server account's sign-in state as GET /api/security gives it, read by
// the tabs "Anmeldung" and "Geräte", and their calls that change it.

import { deleteForAnswer, postForAnswer } from "../../lib/api";


export type AppPassword = { id: string; description: string; createdAt: string };
export type SecurityState = { legacy: boolean; directory: boolean; mfaEnabled: boolean; mfaRequired: boolean; appPasswords: AppPassword[] };

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The app passwords of an answer; entries without an id are left out. */
export function readAppPasswords(list: unknown): AppPassword[] {
  return (Array.isArray(list) ? list : [])
    .filter((p): p is Record<string, unknown> => isRecord(p) && typeof p.id === "string")
    .map((p) => ({ id: p.id as string, description: typeof p.description === "string" ? p.description : "", createdAt: typeof p.createdAt === "string" ? p.createdAt : "" }));
}

/** The security state, or null for an answer that is no object. */
export function readSecurityState(answer: unknown): SecurityState | null {
  if (!isRecord(answer)) return null;
  return {
    legacy: answer.legacy === true,
    directory: answer.directory === true,
    mfaEnabled: answer.mfaEnabled === true,
    mfaRequired: answer.mfaRequired === true,
    appPasswords: readAppPasswords(answer.appPasswords),
  };
}

/** The shown name of an app password. */
export function appPasswordName(entry: AppPassword): string {
  return entry.description || entry.id;
}

/** A POST or DELETE of the sign-in settings; refused when not OK or when the answer names an error. */
export async function securityCall(method: "POST" | "DELETE", path: string, body: unknown): Promise<{ ok: boolean; answer: Record<string, unknown> }> {
  const { ok, answer } = await (method === "POST" ? postForAnswer(path, body) : deleteForAnswer(path, body));
  return { ok: ok && typeof answer.error !== "string", answer };
}

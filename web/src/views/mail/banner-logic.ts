// The banner over the list of the own account: automatic replies that are on
// or about to start, and mail that is forwarded as a whole.

export type VacationBanner = { kind: "active" } | { kind: "from"; from: Date };

type Raw = Record<string, unknown>;
const record = (v: unknown): Raw => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Raw) : {});
const instant = (v: unknown): Date | null => {
  if (typeof v !== "string" || v === "") return null;
  const at = new Date(v);
  return Number.isNaN(at.getTime()) ? null : at;
};

/** Nothing unless the replies are on and their end has not passed; "from" while their start lies ahead. */
export function vacationBanner(settings: unknown, now: Date): VacationBanner | null {
  const vacation = record(record(settings).vacation);
  if (vacation.enabled !== true) return null;
  const to = instant(vacation.to);
  if (to && to.getTime() <= now.getTime()) return null;
  const from = instant(vacation.from);
  return from && from.getTime() > now.getTime() ? { kind: "from", from } : { kind: "active" };
}

/** Where all mail goes: the forward the IT set, else that of an enabled rule without conditions. */
export function forwardTarget(settings: unknown): string | null {
  const s = record(settings);
  const admin = record(s.adminForward).to;
  if (typeof admin === "string" && admin.trim() !== "") return admin.trim();
  for (const rule of Array.isArray(s.rules) ? s.rules.map(record) : []) {
    if (rule.enabled !== true || (Array.isArray(rule.conditions) && rule.conditions.length > 0)) continue;
    const forward = (Array.isArray(rule.actions) ? rule.actions.map(record) : []).find((a) => a.type === "forward" && typeof a.to === "string" && a.to.trim() !== "");
    if (forward) return (forward.to as string).trim();
  }
  return null;
}

/** The body that turns the automatic replies off, keeping everything else of them. */
export function vacationOff(settings: unknown): { vacation: Raw } {
  return { vacation: { ...record(record(settings).vacation), enabled: false } };
}

// Wall times in named time zones as instants, without a date library: the
// calendar, the tasks and the invitation cards read events' starts with it.

/** The zone the platform names as its own, null when it names none. */
export function platformZone(): string | null {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || null;
  } catch {
    return null;
  }
}

/** The device's zone ("Europe/Berlin" when the platform names none). */
export function deviceZone(): string {
  return platformZone() ?? "Europe/Berlin";
}

const UTC_NAMES = new Set(["utc", "etc/utc", "gmt", "z"]);
const zoneReaders = new Map<string, Intl.DateTimeFormat>();

function zoneReader(zone: string): Intl.DateTimeFormat {
  let reader = zoneReaders.get(zone);
  if (!reader) {
    reader = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      second: "2-digit",
    });
    zoneReaders.set(zone, reader);
  }
  return reader;
}

/** The zone's wall time at instant t, read as UTC, minus t. Throws for an unknown zone. */
function zoneOffset(zone: string, t: number): number {
  const parts: Record<string, number> = {};
  for (const part of zoneReader(zone).formatToParts(new Date(t))) {
    if (part.type !== "literal") parts[part.type] = Number(part.value);
  }
  const wall = Date.UTC(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, parts.second);
  return wall - (t - (((t % 1000) + 1000) % 1000));
}

/**
 * A wall time YYYY-MM-DDTHH:MM[:SS] in a named zone as an instant: W read as
 * UTC, G = W − offset(W), result W − offset(G). No zone or an unknown one
 * means the device's zone; other texts go to the platform's date parser.
 */
export function wallToInstant(text: string, zone?: string | null): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
  if (!m) return new Date(text);
  const wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
  if (zone && UTC_NAMES.has(zone.toLowerCase())) return new Date(wall);
  const twoPass = (z: string) => wall - zoneOffset(z, wall - zoneOffset(z, wall));
  if (zone) {
    try {
      return new Date(twoPass(zone));
    } catch {
      // a zone the platform does not know: the device's zone below
    }
  }
  return new Date(twoPass(deviceZone()));
}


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

const DAY = 86_400_000;

/**
 * A wall time (as UTC milliseconds) in a zone as an instant, read as
 * calendar servers read it (RFC 5545): a time the zone repeats takes its
 * first instance, a time the zone skips moves on by the length of the gap.
 * The offsets a day before and after are the candidates; a time neither
 * maps back to lies in a gap and takes the offset from before it.
 */
function zoneWallToInstant(zone: string, wall: number): number {
  const before = zoneOffset(zone, wall - DAY);
  const after = zoneOffset(zone, wall + DAY);
  if (before === after) return wall - before;
  const fits = [wall - before, wall - after].filter((t) => zoneOffset(zone, t) === wall - t);
  return fits.length > 0 ? Math.min(...fits) : wall - before;
}

/**
 * A wall time YYYY-MM-DDTHH:MM[:SS] in a named zone as an instant (repeated
 * times take their first instance, skipped ones move on by the gap). No zone
 * or an unknown one means the device's zone; other texts go to the
 * platform's date parser.
 */
export function wallToInstant(text: string, zone?: string | null): Date {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?/.exec(text);
  if (!m) return new Date(text);
  const wall = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
  if (zone && UTC_NAMES.has(zone.toLowerCase())) return new Date(wall);
  if (zone) {
    try {
      return new Date(zoneWallToInstant(zone, wall));
    } catch {
      // a zone the platform does not know: the device's zone below
    }
  }
  return new Date(zoneWallToInstant(deviceZone(), wall));
}

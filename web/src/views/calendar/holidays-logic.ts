// The public holidays of the German states.

/** The state codes, in the order the settings list them. */
export const STATES = ["BW", "BY", "BE", "BB", "HB", "HH", "HE", "MV", "NI", "NW", "RP", "SL", "SN", "ST", "SH", "TH"] as const;
export type State = (typeof STATES)[number];
/** The holiday setting: none, the nationwide ones, or those of a state. */
export type HolidaySetting = "none" | "all" | State;

export type HolidayKey =
  | "newYear"
  | "epiphany"
  | "womensDay"
  | "goodFriday"
  | "easterSunday"
  | "easterMonday"
  | "labourDay"
  | "ascension"
  | "whitSunday"
  | "whitMonday"
  | "corpusChristi"
  | "assumption"
  | "childrensDay"
  | "germanUnity"
  | "reformation"
  | "allSaints"
  | "repentance"
  | "christmasDay"
  | "boxingDay";

export type Holiday = { key: HolidayKey; day: string };

/** Month (1–12) and day of Easter Sunday by the Gregorian computus. */
export function easterSunday(y: number): { month: number; day: number } {
  const a = y % 19;
  const b = Math.floor(y / 100);
  const c = y % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const n = h + l - 7 * m + 114;
  return { month: Math.floor(n / 31), day: (n % 31) + 1 };
}

// Calendar dates without a zone: UTC days serve as plain day arithmetic.
function dayText(y: number, month: number, day: number): string {
  return new Date(Date.UTC(y, month - 1, day)).toISOString().slice(0, 10);
}

type Rule = [key: HolidayKey, date: (y: number) => [month: number, day: number], where: "all" | readonly State[]];

const fixed = (month: number, day: number) => (): [number, number] => [month, day];
const easter = (offset: number) => (y: number): [number, number] => {
  const { month, day } = easterSunday(y);
  const date = new Date(Date.UTC(y, month - 1, day + offset));
  return [date.getUTCMonth() + 1, date.getUTCDate()];
};

const RULES: readonly Rule[] = [
  ["newYear", fixed(1, 1), "all"],
  ["epiphany", fixed(1, 6), ["BW", "BY", "ST"]],
  ["womensDay", fixed(3, 8), ["BE", "MV"]],
  ["goodFriday", easter(-2), "all"],
  ["easterSunday", easter(0), ["BB"]],
  ["easterMonday", easter(1), "all"],
  ["labourDay", fixed(5, 1), "all"],
  ["ascension", easter(39), "all"],
  ["whitSunday", easter(49), ["BB"]],
  ["whitMonday", easter(50), "all"],
  ["corpusChristi", easter(60), ["BW", "BY", "HE", "NW", "RP", "SL"]],
  ["assumption", fixed(8, 15), ["SL"]],
  ["childrensDay", fixed(9, 20), ["TH"]],
  ["germanUnity", fixed(10, 3), "all"],
  ["reformation", fixed(10, 31), ["BB", "HB", "HH", "MV", "NI", "SN", "ST", "SH", "TH"]],
  ["allSaints", fixed(11, 1), ["BW", "BY", "NW", "RP", "SL"]],
  [
    "repentance",
    (y) => {
      // the last Wednesday before 23 November
      const back = (new Date(Date.UTC(y, 10, 23)).getUTCDay() + 4) % 7 || 7;
      return [11, 23 - back];
    },
    ["SN"],
  ],
  ["christmasDay", fixed(12, 25), "all"],
  ["boxingDay", fixed(12, 26), "all"],
];

/** The holidays of a year for a setting, in calendar order; "all" means the nationwide ones. */
export function holidaysOf(year: number, setting: HolidaySetting): Holiday[] {
  if (setting === "none") return [];
  return RULES.filter(([, , where]) => where === "all" || (setting !== "all" && where.includes(setting)))
    .map(([key, date]) => ({ key, day: dayText(year, ...date(year)) }))
    .sort((a, b) => a.day.localeCompare(b.day));
}

/** The holiday setting from a stored preference ("all" when unreadable). */
export function holidaySetting(value: unknown): HolidaySetting {
  return value === "none" || value === "all" || STATES.includes(value as State) ? (value as HolidaySetting) : "all";
}

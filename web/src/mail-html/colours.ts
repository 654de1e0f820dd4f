// Colours of mail HTML for the dark theme: parsing CSS colour values, their
// measures (luminance, contrast, chroma, HSL) and the three maps that darken
// light grounds, lift borders and lighten text until it reads.

export type Colour = { r: number; g: number; b: number; a: number };
type Hsl = { h: number; s: number; l: number; a: number };

export const DARK_GROUND = "#0e121d";
export const DARK_TEXT = "#e8ebf1";
export const DARK_LINK = "#6ba5fb";
export const DARK_MUTED = "#8f95a2";
export const DARK_RULE = "#242b3b";
export const LIGHT_TEXT = "#1b1f2e";
export const LIGHT_LINK = "#111c88";

const NAMES: Record<string, string> = {
  black: "000000", white: "ffffff", red: "ff0000", green: "008000", blue: "0000ff", yellow: "ffff00",
  gray: "808080", grey: "808080", silver: "c0c0c0", maroon: "800000", navy: "000080", purple: "800080",
  teal: "008080", olive: "808000", lime: "00ff00", aqua: "00ffff", cyan: "00ffff", fuchsia: "ff00ff",
  magenta: "ff00ff", orange: "ffa500", darkgray: "a9a9a9", darkgrey: "a9a9a9", lightgray: "d3d3d3",
  lightgrey: "d3d3d3", gainsboro: "dcdcdc", whitesmoke: "f5f5f5", dimgray: "696969", dimgrey: "696969",
  darkslategray: "2f4f4f", darkslategrey: "2f4f4f", slategray: "708090", slategrey: "708090",
  midnightblue: "191970", darkblue: "00008b", darkred: "8b0000", darkgreen: "006400", lightyellow: "ffffe0",
  lightblue: "add8e6", lightgreen: "90ee90", ivory: "fffff0", beige: "f5f5dc", snow: "fffafa",
  floralwhite: "fffaf0", ghostwhite: "f8f8ff", aliceblue: "f0f8ff", azure: "f0ffff", honeydew: "f0fff0",
  mintcream: "f5fffa", seashell: "fff5ee", oldlace: "fdf5e6", linen: "faf0e6", lavender: "e6e6fa",
  lavenderblush: "fff0f5", cornsilk: "fff8dc", lemonchiffon: "fffacd", papayawhip: "ffefd5",
  antiquewhite: "faebd7", mistyrose: "ffe4e1", windowtext: "000000", window: "ffffff",
};

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

function fromHex(hex: string): Colour | null {
  if (!/^[0-9a-f]+$/i.test(hex)) return null;
  const full = hex.length === 3 || hex.length === 4 ? hex.replace(/./g, "$&$&") : hex;
  if (full.length !== 6 && full.length !== 8) return null;
  const part = (i: number) => parseInt(full.slice(i, i + 2), 16);
  return { r: part(0), g: part(2), b: part(4), a: full.length === 8 ? part(6) / 255 : 1 };
}

function channel(text: string, scale: number): number | null {
  const percent = text.endsWith("%");
  const value = Number(percent ? text.slice(0, -1) : text);
  if (!Number.isFinite(value) || text === "") return null;
  return percent ? (value / 100) * scale : value;
}

function alphaOf(text: string | undefined): number | null {
  if (text === undefined) return 1;
  const value = channel(text, 1);
  return value === null ? null : clamp(value, 0, 1);
}

function hslToColour({ h, s, l, a }: Hsl): Colour {
  const hue = (((h % 360) + 360) % 360) / 360;
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const part = (t: number) => {
    const u = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return { r: Math.round(part(hue + 1 / 3) * 255), g: Math.round(part(hue) * 255), b: Math.round(part(hue - 1 / 3) * 255), a };
}

/** A CSS colour value, or null when the text is none of the forms mail uses. */
export function parseColour(text: string): Colour | null {
  const value = text.trim().toLowerCase();
  if (value.length === 0 || value.length > 64) return null;
  if (value.startsWith("#")) return fromHex(value.slice(1));
  if (/^[0-9a-f]{6}$/.test(value)) return fromHex(value);
  if (NAMES[value]) return fromHex(NAMES[value]);
  const call = /^(rgba?|hsla?)\(([^()]*)\)$/.exec(value);
  if (!call) return null;
  const args = call[2].split(/[\s,/]+/).filter(Boolean);
  if (args.length !== 3 && args.length !== 4) return null;
  const a = alphaOf(args[3]);
  if (a === null) return null;
  if (call[1].startsWith("rgb")) {
    const [r, g, b] = args.slice(0, 3).map((arg) => channel(arg, 255));
    if (r === null || g === null || b === null) return null;
    return { r: Math.round(clamp(r, 0, 255)), g: Math.round(clamp(g, 0, 255)), b: Math.round(clamp(b, 0, 255)), a };
  }
  const h = Number(args[0].replace(/deg$/, ""));
  const s = channel(args[1].endsWith("%") ? args[1] : `${args[1]}%`, 1);
  const l = channel(args[2].endsWith("%") ? args[2] : `${args[2]}%`, 1);
  if (!Number.isFinite(h) || s === null || l === null) return null;
  return hslToColour({ h, s: clamp(s, 0, 1), l: clamp(l, 0, 1), a });
}

const hex2 = (n: number) => Math.round(n).toString(16).padStart(2, "0");

/** The colour as CSS text: "#rrggbb", or rgba( with a rounded to 3 decimals. */
export function formatColour(c: Colour): string {
  if (c.a < 1) return `rgba(${c.r}, ${c.g}, ${c.b}, ${Math.round(c.a * 1000) / 1000})`;
  return `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}`;
}

export function luminance(c: Colour): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

export function contrast(a: Colour, b: Colour): number {
  const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (high + 0.05) / (low + 0.05);
}

export function chroma(c: Colour): number {
  return (Math.max(c.r, c.g, c.b) - Math.min(c.r, c.g, c.b)) / 255;
}

export function toHsl(c: Colour): Hsl {
  const r = c.r / 255;
  const g = c.g / 255;
  const b = c.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l, a: c.a };
  const s = d / (1 - Math.abs(2 * l - 1));
  const h = max === r ? ((g - b) / d + (g < b ? 6 : 0)) * 60 : max === g ? ((b - r) / d + 2) * 60 : ((r - g) / d + 4) * 60;
  return { h, s, l, a: c.a };
}

const GROUND = fromHex(DARK_GROUND.slice(1))!;
const GROUND_HSL = toHsl(GROUND);
const TEXT_HSL = toHsl(fromHex(DARK_TEXT.slice(1))!);

/** A light ground darkened for the dark theme; saturated, dark and transparent grounds stay. */
export function mapGround(c: Colour): Colour {
  if (c.a === 0 || chroma(c) >= 0.22 || luminance(c) <= 0.4) return c;
  const hsl = toHsl(c);
  const grey = chroma(c) < 0.04;
  if (grey && hsl.l >= 0.995) return { ...GROUND, a: c.a };
  return hslToColour({
    h: grey ? GROUND_HSL.h : hsl.h,
    s: grey ? GROUND_HSL.s : Math.min(hsl.s, 0.3),
    l: GROUND_HSL.l + (1 - hsl.l) * 0.6,
    a: c.a,
  });
}

/** A border colour: darkened like a ground, a little lighter so it stays visible. */
export function mapRule(c: Colour): Colour {
  const mapped = mapGround(c);
  if (mapped === c) return c;
  const hsl = toHsl(mapped);
  return hslToColour({ ...hsl, l: Math.min(1, hsl.l + 0.1) });
}

/** A text colour lightened until it reaches a contrast of 4.5 against the ground. */
export function mapText(c: Colour, ground: Colour): Colour {
  if (c.a === 0 || contrast(c, ground) >= 4.5) return c;
  const hsl = toHsl(c);
  const grey = chroma(c) < 0.04;
  if (grey && hsl.l <= 0.02) return { ...fromHex(DARK_TEXT.slice(1))!, a: c.a };
  const start = grey ? Math.max(0.6, TEXT_HSL.l - hsl.l * 0.5) : Math.max(hsl.l, 0.55);
  for (let l = start; l <= 0.97 + 1e-9; l += 0.03) {
    const candidate = hslToColour(grey ? { h: TEXT_HSL.h, s: TEXT_HSL.s, l, a: c.a } : { ...hsl, l });
    if (contrast(candidate, ground) >= 4.5) return candidate;
  }
  return c;
}

export const darkGround = (): Colour => GROUND;

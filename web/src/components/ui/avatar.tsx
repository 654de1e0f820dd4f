import type { Branding } from "../../lib/model";

export type AvatarSize = "xs" | "sm" | "rail" | "md" | "lg";

const TITLES = new Set(["dr", "prof", "dipl", "ing", "mag"]);

/** Six shades of the accent colour, each with letters of at least 4.5:1 contrast; the name's hash picks one. */
const SHADES = [
  "bg-blue-600 text-white",
  "bg-blue-800 text-white",
  "bg-sky-700 text-white",
  "bg-indigo-600 text-white",
  "bg-blue-400 text-slate-900",
  "bg-sky-800 text-white",
];

const SIZES: Record<AvatarSize, string> = {
  xs: "size-5 text-[0.6rem]",
  sm: "size-7 text-xs",
  rail: "size-9 text-sm",
  md: "size-10 text-sm",
  lg: "size-20 text-2xl",
};

function cleanName(name: string): string {
  const cleaned = name.replace(/[<>"]/g, "").trim();
  return cleaned === "" ? "?" : cleaned;
}

/** The one or two letters shown for a name or address. */
export function initialsOf(name: string): string {
  const cleaned = cleanName(name);
  const at = cleaned.indexOf("@");
  const address = at > 0;
  const base = address ? cleaned.slice(0, at) : cleaned;
  let parts = base.split(/[\s._-]+/).filter((p) => p !== "");
  if (!address) parts = parts.filter((p) => !TITLES.has(p.toLowerCase()));
  if (parts.length === 0) return "?";
  const first = [...parts[0]][0] ?? "";
  const second = parts.length > 1 ? ([...parts[1]][0] ?? "") : "";
  const letters = (first + second).toUpperCase();
  return letters === "" ? "?" : letters;
}

/** The index (0…5) of the shade for a name. */
export function shadeOf(name: string): number {
  let hash = 0;
  const lower = cleanName(name).toLowerCase();
  for (let i = 0; i < lower.length; i++) hash = (Math.imul(hash, 31) + lower.charCodeAt(i)) >>> 0;
  return hash % SHADES.length;
}

/** A round picture of a person: the photo when given, else initials on a colour. */
export function Avatar({ name, size = "md", solid = false, src }: { name: string; size?: AvatarSize; solid?: boolean; src?: string | null }) {
  const base = "inline-flex shrink-0 select-none items-center justify-center overflow-hidden rounded-full font-semibold " + SIZES[size];
  if (src && src.startsWith("data:image/")) {
    return <img src={src} alt={cleanName(name)} data-qm-avatar="photo" className={base + " object-cover"} />;
  }
  const colour = solid ? "bg-white/15 text-white ring-1 ring-white/40" : SHADES[shadeOf(name)];
  return (
    <span data-qm-avatar="initials" aria-hidden className={base + " " + colour}>
      {initialsOf(name)}
    </span>
  );
}

const isTenantFile = (path: string) => path.startsWith("/branding/");

/** The light and dark pictures of a brand logo; the style sheet shows the one that fits. */
export function logoPictures(assets: Branding["assets"]): { light: string; dark: string } {
  const onLight = assets["logo-on-light"];
  const onDark = assets["logo-on-dark"];
  const light = isTenantFile(onDark) && !isTenantFile(onLight) ? onDark : onLight;
  const dark = isTenantFile(onLight) && !isTenantFile(onDark) ? onLight : onDark;
  return { light, dark };
}

export function BrandLogo({ assets, alt, className = "" }: { assets: Branding["assets"]; alt: string; className?: string }) {
  const { light, dark } = logoPictures(assets);
  return (
    <>
      <img src={light} alt={alt} className={"qm-logo-hell " + className} />
      <img src={dark} alt={alt} className={"qm-logo-dunkel " + className} />
    </>
  );
}

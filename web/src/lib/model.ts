// The page's model: what the bootstrap, the native side and the hand-over
// slots carry, as the page reads it.

export type Limits = {
  passwordMinLength: number;
  maxAttachmentMb: number;
  personalSignature: boolean;
  freebusyExternal: boolean;
  [key: string]: unknown;
};

export type Features = { local?: boolean; availability: boolean; limits: Limits; [key: string]: unknown };

export type Branding = {
  custom: boolean;
  name: string;
  assets: { "logo-on-light": string; "logo-on-dark": string; icon: string };
  imprintUrl?: string;
  privacyUrl?: string;
  showProvider: boolean;
  directory: boolean;
  tenant?: string;
};

export type Bootstrap = {
  user: string;
  features: Features;
  branding?: Branding;
  css?: string;
  mfaSetup: boolean;
  pwExpired: boolean;
  pwTemporary: boolean;
  minLength: number;
};

export const DEFAULT_FEATURES: Features = {
  availability: true,
  limits: { passwordMinLength: 12, maxAttachmentMb: 25, personalSignature: true, freebusyExternal: false },
};

export const DEFAULT_BRANDING: Branding = {
  custom: false,
  name: "Quelmar Mail",
  assets: { "logo-on-light": "/logo.svg", "logo-on-dark": "/logo-white.svg", icon: "/icon.svg" },
  imprintUrl: "https://quelmar.example/impressum",
  privacyUrl: "https://quelmar.example/datenschutz",
  showProvider: true,
  directory: false,
};

export type RouteView = "mail" | "calendar" | "contacts" | "tasks" | "archive" | "files" | "admin";

export type OutboxEntry = { id: string; subject?: string; to?: string[]; sending?: boolean; error?: string | null };
export type AppStatus = { version?: string; platform?: string; online?: boolean; outbox?: OutboxEntry[] };

export type AppEvent = { kind: string; [field: string]: unknown };

export type ComposeRequest = {
  to?: unknown;
  cc?: unknown;
  bcc?: unknown;
  subject?: unknown;
  body?: unknown;
  files?: unknown;
};
export type ContactsImport = { name?: unknown; text?: unknown };
export type MailAction = { id: unknown; action: unknown };


// The tab "Geräte": the devices signed in with the app, this app and the app
// passwords as the user's own devices, and the set-up data of other mail
// programs with a copy button for every value.

import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { downloadFrom, getForAnswer, workspaceOp } from "../../lib/api";
import { openSettings } from "../../lib/events";
import { fillPlaceholders, textLocale } from "../../lib/texts/texts";
import { MAKER, openLink } from "../start/maker-links";
import { deviceName, readAppDevices, readSetup, serverLine, setupSections, type AppDevice, type DeviceSetup, type SetupSection } from "./devices-logic";
import { CopyButton } from "./CopyButton";
import { appPasswordName, readSecurityState, securityCall, type AppPassword } from "./security-logic";
import { settingsTexts, useSettingsTexts } from "./texts";

function shortDate(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString(textLocale);
}

function Value({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-wrap items-center gap-2" data-qm-setup-value={label}>
      <span className="w-40 text-slate-600 dark:text-slate-300">{label}</span>
      <code className="min-w-0 flex-1 break-all font-mono">{value}</code>
      <CopyButton value={value} label={label} />
    </div>
  );
}

function PasswordLine() {
  const texts = useSettingsTexts();
  const t = texts.devices;
  return (
    <div className="flex flex-wrap items-center gap-2">
      <span className="w-40 text-slate-600 dark:text-slate-300">{t.password}</span>
      <span className="flex-1">{t.passwordLine}</span>
      <Button variant="secondary" onClick={() => openSettings("security")} data-qm-create-app-password="">
        {texts.security.createAppPassword}
      </Button>
    </div>
  );
}

function SectionBody({ section, setup }: { section: SetupSection; setup: DeviceSetup }) {
  const texts = useSettingsTexts();
  const t = texts.devices;
  const [profileFailed, setProfileFailed] = useState(false);
  const user = <Value label={t.userName} value={setup.email} />;
  switch (section) {
    case "activesync":
      return (
        <>
          <Value label={t.server} value={setup.activesync?.host ?? ""} />
          {user}
          <PasswordLine />
        </>
      );
    case "apple":
      return (
        <>
          <div>
            <Button
              variant="secondary"
              data-qm-apple-profile=""
              onClick={() => void downloadFrom("/api/devices/apple", "quelmar-mail.mobileconfig").then((ok) => setProfileFailed(!ok))}
            >
              {t.loadProfile}
            </Button>
          </div>
          <p>{t.profileText}</p>
          {profileFailed ? <p role="alert" className="text-red-700 dark:text-red-300">{texts.dialog.failed}</p> : null}
        </>
      );
    case "outlook":
      return (
        <>
          <Value label={t.caldav} value={setup.dav.calendars} />
          <Value label={t.carddav} value={setup.dav.contacts} />
          {user}
          <PasswordLine />
          <p>
            <button type="button" className="text-blue-700 underline dark:text-blue-300" onClick={() => openLink(MAKER.caldavAddOn)}>
              {t.caldavAddOn}
            </button>
          </p>
        </>
      );
    case "android":
      return (
        <>
          <Value label={t.serverAddress} value={setup.dav.base} />
          {user}
          <PasswordLine />
        </>
      );
    case "thunderbird":
      return <Value label={t.serverAddress} value={setup.dav.base} />;
    case "server":
      return (
        <>
          {setup.imap ? <Value label="IMAP" value={serverLine(setup.imap)} /> : null}
          {setup.smtp ? <Value label="SMTP" value={serverLine(setup.smtp)} /> : null}
          {user}
        </>
      );
  }
}

function Folding({ section, open, onToggle, children }: { section: SetupSection; open: boolean; onToggle: () => void; children: ReactNode }) {
  const id = `qm-setup-${section}`;
  const t = useSettingsTexts().devices;
  return (
    <div className="rounded border border-slate-200 dark:border-slate-700" data-qm-setup-section={section}>
      <button type="button" className="w-full px-3 py-2 text-left font-medium" aria-expanded={open} aria-controls={id} onClick={onToggle}>
        {t.sections[section]}
      </button>
      {open ? (
        <div id={id} className="flex flex-col gap-2 px-3 pb-3">
          {children}
        </div>
      ) : null}
    </div>
  );
}

function SetupPart() {
  const texts = useSettingsTexts();
  const t = texts.devices;
  const [setup, setSetup] = useState<DeviceSetup | null>(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<SetupSection | null>(null);
  useEffect(() => {
    let live = true;
    void getForAnswer("/api/devices").then(({ ok, answer }) => {
      if (!live) return;
      const read = ok ? readSetup(answer) : null;
      setSetup(read);
      setFailed(read === null);
    });
    return () => {
      live = false;
    };
  }, []);

  if (failed) return <p role="alert" className="text-red-700 dark:text-red-300">{texts.dialog.loadFailed}</p>;
  if (!setup) return null;
  const sections = setupSections(setup);
  if (setup.kiosk) {
    return (
      <section data-qm-setup="" className="flex flex-col gap-2">
        {sections.map((section) => (
          <Folding key={section} section={section} open onToggle={() => undefined}>
            <SectionBody section={section} setup={setup} />
          </Folding>
        ))}
        <p>
          {setup.activesync
            ? t.kioskActiveSync
            : t.kiosk}
        </p>
      </section>
    );
  }
  return (
    <section data-qm-setup="" className="flex flex-col gap-2">
      <h3 className="font-semibold">{t.setUp}</h3>
      {sections.map((section) => (
        <Folding key={section} section={section} open={open === section} onToggle={() => setOpen((o) => (o === section ? null : section))}>
          <SectionBody section={section} setup={setup} />
        </Folding>
      ))}
    </section>
  );
}

export function DevicesPanel({ phone }: { phone: boolean }) {
  const t = useSettingsTexts().devices;
  const [devices, setDevices] = useState<AppDevice[]>([]);
  const [passwords, setPasswords] = useState<AppPassword[]>([]);
  const [error, setError] = useState("");

  const loadDevices = useCallback(async () => {
    try {
      setDevices(readAppDevices(await workspaceOp("device.list")));
    } catch {
      // the last shown list stays
    }
  }, []);
  const loadPasswords = useCallback(async () => {
    const { ok, answer } = await getForAnswer("/api/security");
    const read = ok ? readSecurityState(answer) : null;
    if (read) setPasswords(read.appPasswords);
  }, []);
  useEffect(() => {
    void loadDevices();
    void loadPasswords();
  }, [loadDevices, loadPasswords]);

  const revoke = async (device: AppDevice) => {
    await workspaceOp("device.revoke", { deviceId: device.id }).catch(() => undefined);
    await loadDevices();
  };
  const signOutPassword = async (entry: AppPassword) => {
    const { ok } = await securityCall("DELETE", "/api/security/app-passwords", { id: entry.id });
    setError(ok ? "" : settingsTexts().dialog.failed);
    await loadPasswords();
  };

  return (
    <div data-qm-devices="" className="flex flex-col gap-4 text-sm">
      {devices.length > 0 ? (
        <section data-qm-app-devices="">
          <h3 className="mb-2 font-semibold">{t.appDevices}</h3>
          <ul className="mb-2 flex flex-col gap-1">
            {devices.map((d) => (
              <li key={d.id} data-qm-app-device={d.id} className="flex items-center gap-3">
                <span className="flex-1">
                  {deviceName(d)}
                  <span className="ml-2 text-xs text-slate-600 dark:text-slate-300">
                    {d.pending ? t.waiting : fillPlaceholders(t.lastSeen, { date: shortDate(d.lastSeenAt) })}
                  </span>
                </span>
                <Button variant="secondary" onClick={() => void revoke(d)}>
                  {t.signOut}
                </Button>
              </li>
            ))}
          </ul>
          <p className="text-xs text-slate-600 dark:text-slate-300">{t.signedOutHint}</p>
        </section>
      ) : null}

      <section data-qm-my-devices="">
        <h3 className="mb-2 font-semibold">{t.mine}</h3>
        <ul className="mb-2 flex flex-col gap-1">
          <li className="flex items-center gap-3">
            <span className="flex-1">
              {t.thisApp}
              <span className="ml-2 text-xs text-slate-600 dark:text-slate-300">{t.activeNow}</span>
            </span>
          </li>
          {passwords.map((p) => (
            <li key={p.id} data-qm-password-device={p.id} className="flex items-center gap-3">
              <span className="flex-1">{appPasswordName(p)}</span>
              <Button variant="secondary" onClick={() => void signOutPassword(p)}>
                {t.signOut}
              </Button>
            </li>
          ))}
        </ul>
        <p className="text-xs text-slate-600 dark:text-slate-300">{t.programsHint}</p>
        {error ? (
          <p role="alert" className="mt-2 text-red-700 dark:text-red-300">
            {error}
          </p>
        ) : null}
      </section>

      {phone ? null : <SetupPart />}
    </div>
  );
}

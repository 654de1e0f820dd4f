// The few administration tasks that belong in the application: release
// requests for held mails, the devices with the app, and the company's policy
// for the app. Everything else stays in the administration portal.

import { useCallback, useEffect, useState, type ReactNode } from "react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Spinner } from "../../components/ui/notice";
import { SWITCH } from "../../components/ui/switch-look";
import { httpsAddress, workspaceOp } from "../../lib/api";
import { appCommand } from "../../lib/commands";
import { endSplash } from "../../lib/splash";
import { useTexts } from "../../lib/texts/provider";
import { fillPlaceholders } from "../../lib/texts/texts";
import { blockQuestion, deviceLines, policyChange, portalPage, readAdminState, readDevices, type AdminState, type AppPolicy, type Device } from "./admin-logic";
import { useAdminTexts, type AdminTexts } from "./texts";

function openOutside(url: string): void {
  void appCommand("open-link", { url });
}

export function AdminApp() {
  const { m } = useTexts();
  const t = useAdminTexts();
  const [state, setState] = useState<AdminState | null>(null);
  const [devices, setDevices] = useState<Device[]>([]);
  const [failed, setFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [ask, confirmDialog] = useConfirm();

  useEffect(endSplash, []);

  const loadDevices = useCallback(async () => {
    try {
      setDevices(readDevices(await workspaceOp("admin.devices")));
    } catch {
      setDevices([]);
    }
  }, []);

  const loadState = useCallback(async () => {
    try {
      setState(readAdminState(await workspaceOp("admin.state"), httpsAddress));
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }, []);

  useEffect(() => {
    void loadState();
    void loadDevices();
  }, [loadState, loadDevices]);

  const deviceAction = async (op: "admin.deviceApprove" | "admin.deviceRevoke", id: string) => {
    setError(null);
    try {
      await workspaceOp(op, { deviceId: id });
    } catch {
      setError(t.failed);
    }
    void loadDevices();
  };

  const block = async (d: Device) => {
    const yes = await ask({ title: blockQuestion(d, t), text: t.blockText, action: t.block });
    if (yes) await deviceAction("admin.deviceRevoke", d.id);
  };

  const change = async <K extends keyof AppPolicy>(member: K, value: AppPolicy[K]) => {
    setError(null);
    try {
      await workspaceOp("admin.policy", policyChange(member, value));
    } catch {
      setError(t.failed);
    }
    void loadState();
  };

  let body: ReactNode;
  if (failed) {
    body = (
      <p role="alert" className="text-red-700">
        {t.failed}
      </p>
    );
  } else if (!state) {
    body = <Spinner label={m.common.loading} />;
  } else if (state.kind === "notAdmin") {
    body = <p data-qm-admin-refused="">{t.notAdmin}</p>;
  } else {
    const deviceList = (
      <section aria-labelledby="qm-admin-devices" data-qm-admin-devices="">
        <h2 id="qm-admin-devices" className="text-lg font-semibold">
          {t.devices}
        </h2>
        {devices.length === 0 ? (
          <p>{t.noDevices}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {devices.map((d) => {
              const [address, detail] = deviceLines(d, t);
              return (
                <li key={d.id} data-qm-device={d.id} className="flex flex-wrap items-center gap-2 rounded border px-3 py-2">
                  <span className="flex min-w-0 flex-1 flex-col">
                    <span className="font-medium">{address}</span>
                    <span className="text-sm">{detail}</span>
                  </span>
                  {d.pending && <Button onClick={() => void deviceAction("admin.deviceApprove", d.id)}>{t.approve}</Button>}
                  <Button variant="destructive" onClick={() => void block(d)}>
                    {t.block}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    );
    body =
      state.kind === "box" ? (
        deviceList
      ) : (
        <>
          <Requests requests={state.requests} portalUrl={state.portalUrl} t={t} />
          {deviceList}
          <PolicySwitches policy={state.policy} ask={ask} onChange={change} t={t} />
          {state.portalUrl && (
            <button type="button" className="self-start underline" onClick={() => openOutside(state.portalUrl!)}>
              {t.portal}
            </button>
          )}
        </>
      );
  }

  return (
    <section data-qm-view="admin" aria-labelledby="qm-admin-title" className="flex h-full min-h-0 flex-col gap-4 overflow-auto p-4">
      <header>
        <h1 id="qm-admin-title" className="text-xl font-semibold">
          {t.title}
        </h1>
        <p>{t.hint}</p>
      </header>
      {error && (
        <p role="alert" className="text-red-700">
          {error}
        </p>
      )}
      {body}
      {confirmDialog}
    </section>
  );
}

function Requests({ requests, portalUrl, t }: { requests: { id: string; who: string; sender: string; subject: string }[]; portalUrl: string | null; t: AdminTexts }) {
  return (
    <section aria-labelledby="qm-admin-requests">
      <h2 id="qm-admin-requests" className="text-lg font-semibold">
        {t.requests}
      </h2>
      {requests.length === 0 ? (
        <>
          <p>{t.noRequests}</p>
          <p className="text-sm">{t.noRequestsHint}</p>
        </>
      ) : (
        <ul className="flex flex-col gap-2">
          {requests.map((r, i) => (
            <li key={r.id || i} className="flex flex-wrap items-center gap-2 rounded border px-3 py-2">
              <span className="flex min-w-0 flex-1 flex-col">
                <span>{fillPlaceholders(t.requestLine, { who: r.who })}</span>
                <span className="text-sm">
                  {r.sender} · {r.subject}
                </span>
              </span>
              {portalUrl && (
                <Button variant="secondary" onClick={() => openOutside(portalPage(portalUrl, "/quarantine"))}>
                  {t.checkInPortal}
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

type Ask = ReturnType<typeof useConfirm>[0];

function Switch({ label, checked, hint, onChange, mark }: { label: string; checked: boolean; hint?: string; onChange: (on: boolean) => void; mark: string }) {
  return (
    <label className="flex items-start gap-2" data-qm-policy={mark}>
      <input type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} className={"mt-0.5 " + SWITCH} />
      <span className="flex flex-col">
        <span>{label}</span>
        {hint && <span className="text-sm">{hint}</span>}
      </span>
    </label>
  );
}

function PolicySwitches({
  policy,
  ask,
  onChange,
  t,
}: {
  policy: AppPolicy;
  ask: Ask;
  onChange: <K extends keyof AppPolicy>(member: K, value: AppPolicy[K]) => void;
  t: AdminTexts;
}) {
  const decrypt = async (on: boolean) => {
    if (on && !(await ask({ title: t.deviceDecryptTitle, text: t.deviceDecryptText, action: t.switchOn }))) return;
    onChange("deviceDecrypt", on);
  };
  return (
    <section aria-labelledby="qm-admin-policy" className="flex flex-col gap-3" data-qm-admin-policy="">
      <h2 id="qm-admin-policy" className="text-lg font-semibold">
        {t.policy}
      </h2>
      <Switch mark="deviceApproval" label={t.deviceApproval} checked={policy.deviceApproval === "admin"} onChange={(on) => onChange("deviceApproval", on ? "admin" : "auto")} />
      <Switch mark="keyIssue" label={t.keyIssue} hint={t.keyIssueHint} checked={policy.keyIssue} onChange={(on) => onChange("keyIssue", on)} />
      <Switch mark="deviceDecrypt" label={t.deviceDecrypt} checked={policy.deviceDecrypt} onChange={(on) => void decrypt(on)} />
      {policy.deviceDecrypt && <Switch mark="scanEncrypted" label={t.scanEncrypted} checked={policy.scanEncrypted} onChange={(on) => onChange("scanEncrypted", on)} />}
      <Switch mark="privateAccounts" label={t.privateAccounts} checked={policy.privateAccounts} onChange={(on) => onChange("privateAccounts", on)} />
      <Switch mark="crashReports" label={t.crashReports} checked={policy.crashReports} onChange={(on) => onChange("crashReports", on)} />
      <fieldset className="flex flex-col gap-1" data-qm-policy="updateChannel">
        <legend>{t.updates}</legend>
        {(["stable", "early"] as const).map((channel) => (
          <label key={channel} className="flex items-center gap-2">
            <input type="radio" name="qm-update-channel" checked={policy.updateChannel === channel} onChange={() => onChange("updateChannel", channel)} />
            {channel === "stable" ? t.stable : t.early}
          </label>
        ))}
      </fieldset>
    </section>
  );
}

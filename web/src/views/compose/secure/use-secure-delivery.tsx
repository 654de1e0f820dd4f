// The composer's protected delivery as one hook: the company policy, the
// per-recipient preview, the bank-details scan, the own signing and
// encrypting switches with their certificate checks, the confirmation of
// unencrypted mail and the send through the native side. The composer
// renders `bar`, asks `chipMark` for its chips and calls the send steps.

import { useEffect, useRef, useState, type Dispatch, type ReactNode, type RefObject, type SetStateAction } from "react";
import { isExternalAccount } from "../../../lib/api";
import { useConfirm } from "../../../components/ui/confirm";
import type { ComposeOptions } from "../email-logic";
import type { EditorApi } from "../RichTextEditor";
import type { Address } from "../reply-logic";
import type { Policy } from "./chooser-logic";
import { findIban, hasOutsideRecipient } from "./iban-logic";
import { levelOf, withLevel } from "./levels-logic";
import { endToEnd, listed, missingCertificateText, normalizedAddresses, routeLine, type OwnProtection, type Preview } from "./route-logic";
import { useComposeTexts } from "../texts";
import { SecureBar } from "./SecureDelivery";
import { bodyTextWithoutSignature, certCheck, loadPolicy, loadPreview, sendFromDevice, type DeviceSend } from "./secure-flow";
import { certProblem, needsUnencryptedConfirm, unencryptedConfirm, type SmimeSendOutcome } from "./secure-send-logic";

export const PREVIEW_DELAY_MS = 400;
export const BANK_SCAN_DELAY_MS = 400;
export const CERT_CHECK_DELAY_MS = 300;

export type SecureDeliveryArgs = {
  accountId: string | null;
  identity: { id: string; email: string };
  sentId: string;
  recipients: readonly Address[];
  subject: string;
  /** Changes whenever the body changes. */
  bodyVersion: number;
  editor: RefObject<EditorApi | null>;
  options: ComposeOptions;
  setOptions: Dispatch<SetStateAction<ComposeOptions>>;
  attachments: number;
};

export type SecureDelivery = {
  /** The level select, own switches, route and certificate lines and the method chooser. */
  bar: ReactNode;
  /** The mark of a recipient chip, or null. */
  chipMark(email: string): { kind: "lock" | "missing"; text: string } | null;
  /** Own signing or encrypting is on: the mail leaves through the native side. */
  ownOn: boolean;
  /** Check before sending of own protection: the text that stops the send, or null. */
  certificateProblem(): Promise<string | null>;
  /** The company's confirmation of unencrypted mail: false when the user stays. */
  confirmUnencrypted(): Promise<boolean>;
  sendFromDevice(email: Record<string, unknown>): Promise<SmimeSendOutcome>;
};

export function useSecureDelivery(args: SecureDeliveryArgs): SecureDelivery {
  const { accountId, identity, options, setOptions } = args;
  const t = useComposeTexts();
  const server = !isExternalAccount(accountId);
  const addresses = normalizedAddresses(args.recipients.map((r) => r.email));
  const recipientKey = addresses.join(",");
  const [policy, setPolicy] = useState<Policy | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [bank, setBank] = useState(false);
  const [ownAvailable, setOwnAvailable] = useState(false);
  const [own, setOwn] = useState<OwnProtection>({ sign: false, encrypt: false });
  const [missing, setMissing] = useState<string[]>([]);
  const [ask, confirmElement] = useConfirm();
  const ownOn = own.sign || own.encrypt;

  useEffect(() => {
    if (!server) return;
    let alive = true;
    void loadPolicy(identity.email).then((p) => alive && setPolicy(p));
    void certCheck(identity.email, [], accountId).then((c) => alive && setOwnAvailable(c?.own === true));
    return () => {
      alive = false;
    };
  }, [server, identity.email, accountId]);

  useEffect(() => {
    if (!server || recipientKey === "") return;
    let alive = true;
    const timer = setTimeout(() => {
      void loadPreview(recipientKey.split(",")).then((p) => alive && p && setPreview(p));
    }, PREVIEW_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [server, recipientKey]);

  // While encrypting, the recipients' certificates are checked once the recipients rest.
  useEffect(() => {
    if (!own.encrypt) return setMissing([]);
    let alive = true;
    const timer = setTimeout(() => {
      void certCheck(identity.email, recipientKey === "" ? [] : recipientKey.split(","), accountId).then((c) => alive && c && setMissing(c.missing));
    }, CERT_CHECK_DELAY_MS);
    return () => {
      alive = false;
      clearTimeout(timer);
    };
  }, [own.encrypt, recipientKey, identity.email, accountId]);

  const ownRef = useRef(own);
  ownRef.current = own;
  const outside = server && hasOutsideRecipient(identity.email, addresses);
  useEffect(() => {
    if (!outside) return setBank(false);
    const timer = setTimeout(() => {
      const found = findIban(`${args.subject}\n${bodyTextWithoutSignature(args.editor.current?.html() ?? "")}`) !== null;
      setBank(found);
      if (!found || ownRef.current.encrypt) return;
      setOwn({ sign: false, encrypt: false });
      setOptions((o) => (levelOf(o) === "normal" ? withLevel(o, "confidential") : o));
    }, BANK_SCAN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [outside, args.subject, args.bodyVersion, args.editor, setOptions]);

  const changeOwn = (next: OwnProtection) => {
    const value = next.encrypt ? { sign: true, encrypt: true } : next;
    setOwn(value);
    if (value.sign || value.encrypt) setOptions((o) => withLevel(o, "normal"));
  };

  const level = levelOf(options);
  const missingText = own.encrypt ? missingCertificateText(missing, t) : null;
  const route = missingText
    ? null
    : routeLine({ external: !server, senderEmail: identity.email, recipients: addresses, level, method: options.method, own, preview, bankDetails: bank }, t);

  const bar = server ? (
    <>
      <SecureBar
        policy={policy}
        options={options}
        setOptions={setOptions}
        recipients={addresses}
        from={identity.email}
        bank={bank}
        own={own}
        ownAvailable={ownAvailable}
        onOwn={changeOwn}
        route={route}
        missingText={missingText}
      />
      {confirmElement}
    </>
  ) : null;

  return {
    bar,
    ownOn,
    chipMark(email) {
      if (!server) return null;
      if (own.encrypt && listed(missing, email)) return { kind: "missing", text: t.secure.noCertificateChip };
      if (preview && endToEnd(preview, email)) return { kind: "lock", text: t.secure.certificatePresent };
      return null;
    },
    async certificateProblem() {
      if (!ownOn) return null;
      const check = await certCheck(identity.email, own.encrypt ? addresses : [], accountId);
      if (check && own.encrypt) setMissing(check.missing);
      return certProblem(check, own.encrypt, t);
    },
    async confirmUnencrypted() {
      if (own.encrypt || !needsUnencryptedConfirm({ level, method: options.method, policy, attachments: args.attachments, recipients: addresses, preview })) return true;
      return ask(unencryptedConfirm(t));
    },
    async sendFromDevice(email) {
      const send: DeviceSend = { email, sign: own.sign, encrypt: own.encrypt, accountId, sentId: args.sentId, identityId: identity.id };
      const outcome = await sendFromDevice(send);
      if (!outcome.ok && outcome.missing.length > 0) setMissing(outcome.missing);
      return outcome;
    },
  };
}

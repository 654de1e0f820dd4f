// The privacy section under "Sicherheit und Datenschutz": what the app sends
// (nothing about its use, no crash reports) and, unless a custom branding of
// someone other than the tenant hides the maker, the maker's privacy policy.

import { useBranding } from "../../lib/contexts";
import { MAKER, openLink } from "../start/maker-links";
import { useSettingsTexts } from "./texts";

export function PrivacySection() {
  const PRIVACY_TEXTS = useSettingsTexts().privacy;
  const branding = useBranding();
  const linked = !branding.custom || !!branding.tenant;
  return (
    <section data-qm-privacy="" aria-label={PRIVACY_TEXTS.title} className="mt-6 border-t border-slate-200 pt-4 text-sm dark:border-slate-700">
      <h3 className="mb-2 font-semibold">{PRIVACY_TEXTS.title}</h3>
      {linked ? (
        <button type="button" data-qm-privacy-link="" className="mb-2 text-blue-700 underline dark:text-blue-300" onClick={() => openLink(MAKER.privacy)}>
          {PRIVACY_TEXTS.policy}
        </button>
      ) : null}
      <p className="text-slate-600 dark:text-slate-300">{PRIVACY_TEXTS.nothingSent}</p>
    </section>
  );
}

// Opens the settings dialog on the window event "qm:open-settings" (detail:
// the tab, "general" when none). The dialog's code is loaded when first opened.

import { lazy, Suspense, useEffect, useState } from "react";
import { Toast } from "../../components/ui/toast";
import { listen } from "../../lib/events";

const SettingsDialog = lazy(() => import("./SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

export function SettingsHost() {
  // Each request gets its own number, so asking again for the shown tab still reaches the dialog.
  // The dialog reads the tab from the detail, so the tab table stays out of the first script.
  const [request, setRequest] = useState<{ tab: unknown; n: number } | null>(null);
  // A notice of the dialog that outlives it, such as the one after saving on the way out.
  const [notice, setNotice] = useState<{ text: string; n: number } | null>(null);
  useEffect(() => listen("qm:open-settings", (detail) => setRequest((r) => ({ tab: detail, n: (r?.n ?? 0) + 1 }))), []);
  return (
    <>
      {request ? (
        <Suspense fallback={null}>
          <SettingsDialog request={request} onClose={() => setRequest(null)} onNotice={(text) => setNotice((n) => ({ text, n: (n?.n ?? 0) + 1 }))} />
        </Suspense>
      ) : null}
      {notice ? <Toast key={notice.n} message={notice.text} onClose={() => setNotice(null)} /> : null}
    </>
  );
}

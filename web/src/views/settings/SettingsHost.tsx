// Opens the settings dialog on the window event "qm:open-settings" (detail:
// the tab, "general" when none). The dialog's code is loaded when first opened.

import { lazy, Suspense, useEffect, useState } from "react";
import { listen } from "../../lib/events";

const SettingsDialog = lazy(() => import("./SettingsDialog").then((m) => ({ default: m.SettingsDialog })));

export function SettingsHost() {
  // Each request gets its own number, so asking again for the shown tab still reaches the dialog.
  // The dialog reads the tab from the detail, so the tab table stays out of the first script.
  const [request, setRequest] = useState<{ tab: unknown; n: number } | null>(null);
  useEffect(() => listen("qm:open-settings", (detail) => setRequest((r) => ({ tab: detail, n: (r?.n ?? 0) + 1 }))), []);
  if (!request) return null;
  return (
    <Suspense fallback={null}>
      <SettingsDialog request={request} onClose={() => setRequest(null)} />
    </Suspense>
  );
}

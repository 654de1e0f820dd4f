import type { ReactNode } from "react";
import { RefusalToasts } from "../components/ui/toast";
import { TooltipLayer } from "../components/ui/tooltip-layer";
import { setPrefsUser } from "../lib/prefs";
import type { Bootstrap } from "../lib/model";
import { FeaturesContext, UserContext } from "../lib/contexts";
import { ShortcutOverview } from "../views/help/help";
import { useFrameKeys } from "./frame-keys";

/** The frame of a further window (a message, a compose window, an opened file): the view and the overlays every view may open. */
export function WindowFrame({ bootstrap, children }: { bootstrap: Bootstrap; children: ReactNode }) {
  setPrefsUser(bootstrap.user);
  useFrameKeys();
  return (
    <UserContext.Provider value={bootstrap.user}>
      <FeaturesContext.Provider value={bootstrap.features}>
        <div data-qm-window-frame="" className="h-full bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
          {children}
          <TooltipLayer />
          <ShortcutOverview />
          <RefusalToasts />
        </div>
      </FeaturesContext.Provider>
    </UserContext.Provider>
  );
}

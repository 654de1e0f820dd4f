import { useEffect } from "react";
import { startPrefsSync, setPrefsUser } from "../lib/prefs";
import { VIEWS } from "../views/placeholders";
import type { Bootstrap, RouteView } from "./bootstrap";
import { FeaturesContext, UserContext } from "./contexts";
import { DesktopBridge } from "./DesktopBridge";
import { DesktopStatusBar } from "./DesktopStatusBar";

/** The main window's frame around the routed view. */
export function AppShell({ bootstrap, view }: { bootstrap: Bootstrap; view: RouteView }) {
  setPrefsUser(bootstrap.user);
  useEffect(() => startPrefsSync(), [bootstrap.user]);
  const View = VIEWS[view];
  return (
    <UserContext.Provider value={bootstrap.user}>
      <FeaturesContext.Provider value={bootstrap.features}>
        <div data-qm-app-shell="" className="flex h-full flex-col bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
          <DesktopStatusBar />
          <div className="min-h-0 flex-1">
            <View />
          </div>
          <DesktopBridge />
        </div>
      </FeaturesContext.Provider>
    </UserContext.Provider>
  );
}

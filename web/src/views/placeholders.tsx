// Stand-ins for the views that are built on top of this foundation. Each shows
// which view the route leads to and ends the start splash.

import { useEffect } from "react";
import { endSplash } from "../lib/splash";
import { useTexts } from "../lib/texts/provider";
import type { RouteView } from "../lib/model";

export function ViewPlaceholder({ view, title, detail }: { view: string; title: string; detail?: string }) {
  const { m } = useTexts();
  useEffect(endSplash, []);
  return (
    <section data-qm-view={view} data-qm-detail={detail} className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
      <p className="text-slate-600 dark:text-slate-300">{m.nav.comingSoon}</p>
    </section>
  );
}

/** A main view that shows only its name. */
export function navView(view: RouteView) {
  return function View() {
    const { m } = useTexts();
    return <ViewPlaceholder view={view} title={m.nav[view]} />;
  };
}

import { Mail, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "./components/ui/button";
import { probeBootstrap, type ProbeOutcome } from "./lib/bootstrap-probe";
import { endSplash } from "./lib/splash";

type ProbeState = ProbeOutcome | "pending";

function describe(state: ProbeState): string {
  switch (state) {
    case "pending":
      return "Verbindung zur App wird geprüft …";
    case "ok":
      return "Die App antwortet.";
    case "network":
      return "Die App ist nicht erreichbar.";
    default:
      return `Die App antwortet mit Status ${state}.`;
  }
}

/**
 * The first screen: shows that the page is loaded and whether the local API
 * answers the bootstrap request.
 */
export function App() {
  const [state, setState] = useState<ProbeState>("pending");
  const [round, setRound] = useState(0);

  useEffect(() => {
    const controller = new AbortController();
    setState("pending");
    probeBootstrap(controller.signal).then(
      (outcome) => {
        setState(outcome);
        endSplash();
      },
      () => undefined, // aborted: the screen is gone or a new round started
    );
    return () => controller.abort();
  }, [round]);

  const retry = useCallback(() => setRound((r) => r + 1), []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-6 bg-slate-50 p-8 text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <div className="flex items-center gap-3">
        <Mail aria-hidden className="size-10 text-blue-600 dark:text-blue-400" />
        <h1 className="text-3xl font-semibold tracking-tight">Quelmar Mail</h1>
      </div>
      <p data-qm-probe={state} role="status" className="text-base text-slate-600 dark:text-slate-300">
        {describe(state)}
      </p>
      <Button onClick={retry} disabled={state === "pending"}>
        <RefreshCw aria-hidden className="size-4" />
        Erneut prüfen
      </Button>
    </main>
  );
}

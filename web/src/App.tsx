import { ErrorBoundary } from "./app/notices";
import { TopRouter } from "./app/TopRouter";
import { TextsProvider } from "./lib/texts/provider";
import type { Language } from "./lib/texts/texts";

/** The root of the page: texts, the error fallback and the top router. */
export function App({ language }: { language: Language }) {
  return (
    <TextsProvider locale={language}>
      <ErrorBoundary>
        <TopRouter />
      </ErrorBoundary>
    </TextsProvider>
  );
}

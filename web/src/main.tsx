import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { countAppEvents } from "./lib/app-events";
import { installRequestOverride } from "./lib/request-override";
import { pageLanguage } from "./lib/texts/texts";
import "./index.css";

const language = pageLanguage();
document.documentElement.lang = language;
installRequestOverride();
countAppEvents();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App language={language} />
    </StrictMode>,
  );
}

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { countAppEvents } from "./lib/app-events";
import { installRequestOverride } from "./lib/request-override";
import "./index.css";

// German is the page's language until the language choice arrives with the text catalogs.
document.documentElement.lang = "de";
installRequestOverride();
countAppEvents();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

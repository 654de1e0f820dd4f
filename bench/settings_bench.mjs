// Builds the settings bench page with the page's own plugins and runs it in
// headless Chromium; prints the medians and the ratio of opening the dialog
// on "rules" (50 rules, 500 folders) to opening it on "general".
import { runPageBench } from "./page_bench.mjs";

const info = await runPageBench("settings_page", { packages: ["dompurify", "parse5", "lucide-react"] });
console.log(JSON.stringify({ ...info, general_ms: +info.general_ms.toFixed(2), rules_ms: +info.rules_ms.toFixed(2), ratio: +(info.rules_ms / info.general_ms).toFixed(2) }));

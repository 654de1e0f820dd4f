// Builds the editor bench page with the page's own plugins and runs it in
// headless Chromium; prints the medians and the ratio of a reply to a 300 KB
// newsletter to an empty composer, from the request to an editable body.
import { runPageBench } from "./page_bench.mjs";

const info = await runPageBench("editor_page", {
  packages: ["dompurify", "parse5", "@tiptap/react", "@tiptap/core", "@tiptap/pm", "@tiptap/starter-kit", "@tiptap/extension-image", "lucide-react"],
});
console.log(JSON.stringify({ ...info, empty_ms: +info.empty_ms.toFixed(2), reply_ms: +info.reply_ms.toFixed(2), ratio: +(info.reply_ms / info.empty_ms).toFixed(2) }));

// A button that copies a value to the clipboard and says so for a moment.

import { useEffect, useState } from "react";
import { Button } from "../../components/ui/button";
import { fillPlaceholders } from "../../lib/texts/texts";
import { useSettingsTexts } from "./texts";

const COPIED_MS = 1_500;

export function CopyButton({ value, label, copiedText = "✓" }: { value: string; label: string; copiedText?: string }) {
  const t = useSettingsTexts().copy;
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    void navigator.clipboard?.writeText(value).then(
      () => setCopied(true),
      () => undefined,
    );
  };
  return (
    <Button variant="ghost" className="px-2 py-1" aria-label={fillPlaceholders(t.label, { label })} onClick={copy} data-qm-copy="">
      {copied ? copiedText : t.copy}
    </Button>
  );
}

// The question before a link of a mail file opens: such links are not checked.

import { Button } from "../../../components/ui/button";
import { Dialog } from "../../../components/ui/dialog";
import { linkText } from "./opened-logic";
import { useOpenedTexts } from "./texts";

export function LinkQuestion({ url, onClose }: { url: string; onClose: () => void }) {
  const t = useOpenedTexts();
  return (
    <Dialog
      open
      onClose={onClose}
      title={t.linkQuestion}
      description={linkText(url, t)}
      mark="data-qm-link-question"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>{t.cancel}</Button>
          <Button
            onClick={() => {
              onClose();
              window.open(url, "_blank", "noopener,noreferrer");
            }}
          >
            {t.open}
          </Button>
        </>
      }
    />
  );
}

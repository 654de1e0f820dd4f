// The question before a link of a mail file opens: such links are not checked.

import { Button } from "../../../components/ui/button";
import { Dialog } from "../../../components/ui/dialog";
import { LINK_QUESTION, linkText } from "./opened-logic";

export function LinkQuestion({ url, onClose }: { url: string; onClose: () => void }) {
  return (
    <Dialog
      open
      onClose={onClose}
      title={LINK_QUESTION}
      description={linkText(url)}
      mark="data-qm-link-question"
      footer={
        <>
          <Button variant="secondary" onClick={onClose}>Abbrechen</Button>
          <Button
            onClick={() => {
              onClose();
              window.open(url, "_blank", "noopener,noreferrer");
            }}
          >
            Öffnen
          </Button>
        </>
      }
    />
  );
}

// The own photo in the accounts tab: shown once the server answered, and, when
// the user may change it, uploaded as a small JPEG, replaced or removed. The
// photo store shares every change with the rest of the page.

import { useRef, useState } from "react";
import { Avatar } from "../../components/ui/avatar";
import { Button } from "../../components/ui/button";
import { workspaceOp, WorkspaceError } from "../../lib/api";
import { useUser } from "../../lib/contexts";
import { parsePhotoAnswer, preparePhoto, setPhoto, usePhoto } from "../../lib/photo";
import { PHOTO_TYPES, photoFailureText, photoHint, photoTypeAccepted } from "./photo-logic";
import { useSettingsTexts } from "./texts";

const errorCode = (error: unknown) => (error instanceof WorkspaceError ? error.code : null);

export function PhotoSection({ name, local }: { name: string; local: boolean }) {
  const T = useSettingsTexts().photo;
  const user = useUser();
  const state = usePhoto(!local);
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  if (!state?.available) return null;

  const upload = async (file: File) => {
    setError("");
    if (!photoTypeAccepted(file.type)) {
      setError(T.photoInvalid);
      return;
    }
    setBusy(true);
    try {
      const data = await preparePhoto(file);
      if (!data) {
        setError(T.photoInvalid);
        return;
      }
      const answer = await workspaceOp("photo.set", { data });
      setPhoto(parsePhotoAnswer(answer).photo);
    } catch (failure) {
      setError(photoFailureText(errorCode(failure)));
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setError("");
    setBusy(true);
    try {
      await workspaceOp("photo.remove");
      setPhoto(null);
    } catch (failure) {
      setError(photoFailureText(errorCode(failure)));
    } finally {
      setBusy(false);
    }
  };

  const hint = photoHint(state);
  return (
    <section data-qm-photo-section="" aria-label={T.title} className="mb-4 flex items-center gap-4">
      <Avatar name={name.trim() || user} size="lg" src={state.photo} />
      <div className="flex min-w-0 flex-col items-start gap-2 text-sm">
        <span className="font-medium">{T.title}</span>
        {state.editable ? (
          <span className="flex flex-wrap gap-2">
            <input
              ref={input}
              type="file"
              accept={PHOTO_TYPES.join(",")}
              className="hidden"
              data-qm-photo-input=""
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void upload(file);
              }}
            />
            <Button variant="secondary" disabled={busy} onClick={() => input.current?.click()} data-qm-photo-upload="">
              {state.photo ? T.change : T.upload}
            </Button>
            {state.photo ? (
              <Button variant="secondary" disabled={busy} onClick={() => void remove()} data-qm-photo-remove="">
                {T.remove}
              </Button>
            ) : null}
          </span>
        ) : null}
        {hint ? <span className="text-xs text-slate-600 dark:text-slate-300">{hint}</span> : null}
        {error ? (
          <span data-qm-photo-error="" role="alert" className="text-red-700 dark:text-red-300">
            {error}
          </span>
        ) : null}
      </div>
    </section>
  );
}

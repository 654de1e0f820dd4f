// A window of its own for writing one mail.

import { useEffect, useState } from "react";
import { jmapCall } from "../../lib/api";
import { endSplash } from "../../lib/splash";
import { Composer } from "./Composer";

type Setup = { identity: { id: string; email: string; name: string }; draftsId: string; sentId: string };

async function loadSetup(): Promise<Setup | null> {
  const results = await jmapCall([
    ["Identity/get", {}, "i"],
    ["Mailbox/get", { properties: ["id", "role"] }, "m"],
  ]);
  const identity = (results.get("i")?.args.list as { id: string; email: string; name?: string }[] | undefined)?.[0];
  const boxes = (results.get("m")?.args.list as { id: string; role?: string | null }[] | undefined) ?? [];
  const draftsId = boxes.find((b) => b.role === "drafts")?.id;
  const sentId = boxes.find((b) => b.role === "sent")?.id;
  if (!identity || !draftsId || !sentId) return null;
  return { identity: { id: identity.id, email: identity.email, name: identity.name ?? "" }, draftsId, sentId };
}

export function ComposeWindow() {
  const [setup, setSetup] = useState<Setup | null | "failed">(null);
  const [notice, setNotice] = useState<string | null>(null);
  useEffect(endSplash, []);
  useEffect(() => {
    loadSetup().then(
      (s) => setSetup(s ?? "failed"),
      () => setSetup("failed"),
    );
  }, []);
  return (
    <section data-qm-view="compose" className="flex h-full flex-col">
      {setup === "failed" && <p role="alert">Das Postfach ist gerade nicht erreichbar.</p>}
      {notice && <p role="status">{notice}</p>}
      {setup && setup !== "failed" && !notice && (
        <Composer
          identity={setup.identity}
          draftsId={setup.draftsId}
          sentId={setup.sentId}
          onClose={() => window.close()}
          onSent={(text) => setNotice(text)}
          onDraftId={(id) => window.history.replaceState(window.history.state, "", `/window/compose/${encodeURIComponent(id)}`)}
        />
      )}
    </section>
  );
}

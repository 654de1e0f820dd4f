/** Outcome of one bootstrap request: "ok", the HTTP status of a failure, or "network". */
export type ProbeOutcome = "ok" | "network" | `${number}`;

/** Asks the local API for the bootstrap and reports only how that went. */
export async function probeBootstrap(signal?: AbortSignal): Promise<ProbeOutcome> {
  let response: Response;
  try {
    response = await fetch("/api/app/bootstrap", { cache: "no-store", signal });
  } catch (error) {
    if (signal?.aborted) throw error;
    return "network";
  }
  // The body is not needed, but is read so the connection is released.
  await response.arrayBuffer().catch(() => undefined);
  return response.status === 200 ? "ok" : `${response.status}`;
}

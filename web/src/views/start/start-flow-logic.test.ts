import { expect, it } from "vitest";
import { START_FLOW, startFlow, type StartEvent, type StartFlow } from "./start-flow-logic";

const OWN = { server: "https://mail.firma.de", host: "mail.firma.de", cloud: false };
const CLOUD = { server: "https://cloud.example", host: "cloud.example", cloud: true };
const USE = { server: OWN.server, host: OWN.host, target: "/login" as const };
const at = (change: Partial<StartFlow>): StartFlow => ({ ...START_FLOW, ...change });

it.each<[string, StartFlow, StartEvent, StartFlow]>([
  ["a search waits and clears the last error and proposal", at({ error: "x", proposal: true }), { kind: "finding" }, at({ busy: true })],
  ["a found own server is shown for confirmation", at({ busy: true }), { kind: "found", outcome: { kind: "candidate", candidate: OWN } }, at({ candidate: OWN, step: "confirm" })],
  ["a found cloud server stays on the step while it is used", at({ busy: true }), { kind: "found", outcome: { kind: "candidate", candidate: CLOUD } }, at({ candidate: CLOUD })],
  [
    "nothing found: the error, the proposal and the next step",
    at({ busy: true }),
    { kind: "found", outcome: { kind: "stay", error: "Nicht gefunden", proposal: false, step: "manual" } },
    at({ error: "Nicht gefunden", step: "manual" }),
  ],
  ["a check waits and forgets the foreign server", at({ step: "manual", foreignHost: "alt.example", error: "x" }), { kind: "checking" }, at({ step: "manual", busy: true })],
  ["a checked own server is shown for confirmation", at({ step: "manual", busy: true }), { kind: "checked", outcome: { kind: "candidate", candidate: OWN } }, at({ candidate: OWN, step: "confirm" })],
  ["a server too old is offered as a mailbox", at({ step: "manual", busy: true }), { kind: "checked", outcome: { kind: "foreign", host: "alt.example:993" } }, at({ step: "manual", foreignHost: "alt.example:993" })],
  ["a check that failed says why", at({ step: "manual", busy: true }), { kind: "checked", outcome: { kind: "error", error: "Kein Server" } }, at({ step: "manual", error: "Kein Server" })],
  ["using a server waits", at({ step: "confirm", candidate: OWN, error: "x" }), { kind: "using" }, at({ step: "confirm", candidate: OWN, busy: true })],
  ["mails in the outbox ask first", at({ step: "confirm", busy: true }), { kind: "used", use: USE, outcome: { kind: "outbox", count: 3 } }, at({ step: "outbox", pending: USE, count: 3 })],
  ["a server that refused keeps the step with its error", at({ step: "confirm", busy: true }), { kind: "used", use: USE, outcome: { kind: "error", error: "Nicht erreichbar" } }, at({ step: "confirm", error: "Nicht erreichbar" })],
  ["a server taken only ends the wait", at({ step: "outbox", busy: true, pending: USE, count: 2 }), { kind: "used", use: USE, outcome: { kind: "go" } }, at({ step: "outbox", pending: USE, count: 2 })],
  ["typing the server by hand", at({ error: "x", proposal: true }), { kind: "manual" }, at({ step: "manual", proposal: true })],
  ["back to the address clears error and foreign server", at({ step: "manual", error: "x", foreignHost: "alt.example" }), { kind: "back" }, at({})],
])("%s", (_, flow, event, next) => {
  expect(startFlow(flow, event)).toEqual(next);
});

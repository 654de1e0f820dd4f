import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeAll, expect, it } from "vitest";
import { SWITCH } from "../../components/ui/switch-look";
import { movePage, setUpLocalApi, type Seen } from "../../test/local-api";
import { AdminApp } from "./AdminApp";

const api = setUpLocalApi();
beforeAll(() => movePage(`${api.origin}/admin`));
afterEach(cleanup);

it("the policy's switches look like the switches of the settings, not like plain checkboxes", async () => {
  api.on("POST /api/workspace", (seen: Seen) => {
    const { op } = JSON.parse(seen.body) as { op: string };
    if (op === "admin.state") return { json: { admin: true, requests: [], policy: { deviceApproval: "admin", deviceDecrypt: true } } };
    if (op === "admin.devices") return { json: { devices: [] } };
    return { status: 404, json: { error: "not_found" } };
  });
  render(<AdminApp />);
  const switches = await waitFor(() => {
    const found = [...document.querySelectorAll<HTMLInputElement>("[data-qm-policy] input[role=switch]")];
    expect(found.length).toBeGreaterThanOrEqual(4);
    return found;
  });
  for (const input of switches) expect(input.className.split(" ")).toEqual(expect.arrayContaining(SWITCH.split(" ")));
});

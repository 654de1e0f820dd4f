import { act } from "react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { $, click, mount, type Mounted } from "../../test/dom";
import { movePage, setUpLocalApi, until } from "../../test/local-api";
import { AddAccountHost } from "./AddAccountDialog";

const api = setUpLocalApi();
let page: Mounted | undefined;

beforeEach(() => {
  window.__qmNoPortal = undefined;
  movePage(`${api.origin}/mail`);
  api.on("POST /app/accounts/list", { json: { accounts: [], blocked: false, signIn: {} } });
});
afterEach(() => {
  page?.unmount();
  page = undefined;
});

const openDialog = () => act(() => void window.dispatchEvent(new CustomEvent("qm:account-action", { detail: "add" })));

it.each([
  [true, "[data-qm-ext-providers]", null],
  [false, "[data-qm-add-account-blocked]", "[data-qm-ext-providers]"],
])("private accounts allowed by the policy: %s", async (allowed, shown, hidden) => {
  api.on("POST /api/workspace", { json: { privateAccounts: allowed } });
  page = mount(<AddAccountHost local={false} />);
  openDialog();
  await until(() => expect(api.calls("POST /api/workspace")).toHaveLength(1));
  expect(api.bodyOf("POST /api/workspace")).toEqual({ op: "app.policy", data: {} });
  await until(() => expect($(shown)).not.toBeNull());
  if (hidden) expect($(hidden)).toBeNull();
});

it.each([
  [false, "/konten"],
  [true, "/start"],
])("the company tile in device-only mode %s leads to %s", async (local, path) => {
  api.on("POST /api/workspace", { json: { privateAccounts: true } });
  page = mount(<AddAccountHost local={local} />);
  openDialog();
  await until(() => expect($("[data-qm-add-account-quelmar]")).not.toBeNull());
  click($("[data-qm-add-account-quelmar]"));
  expect(window.location.pathname).toBe(path);
  await until(() => expect($("[data-qm-add-account]")).toBeNull());
});

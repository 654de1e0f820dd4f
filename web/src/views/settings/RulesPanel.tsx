// The tab "Regeln": the server account's filter rules in evaluation order,
// each switched, moved and deleted with an immediate write of the whole list,
// and the editor of one rule with its conditions and actions.

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { Button, buttonClass } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { getForAnswer, jmapCall, putForAnswer } from "../../lib/api";
import { useUser } from "../../lib/contexts";
import { fillPlaceholders } from "../../lib/texts/texts";
import { ruleId } from "../mail/actions-logic";
import type { Mailbox } from "../mail/mailboxes";
import { useMailTexts } from "../mail/texts";
import { usePanelHook, type PanelHook } from "./panel-hook";
import {
  addAction,
  addCondition,
  adminForwardText,
  adoptedRules,
  fieldsFor,
  folderChoices,
  MAX_RULE_NAME,
  MAX_STEPS,
  MAX_VALUE,
  movedRule,
  newRule,
  removeAction,
  removeCondition,
  ruleChanged,
  ruleComplete,
  ruleErrorText,
  rulesSettings,
  sizeKb,
  toggledRule,
  withAction,
  withCondition,
  withField,
  withoutRule,
  withRule,
  withType,
  type ActionType,
  type AdminForward,
  type ConditionField,
  type RuleAction,
  type RuleCondition,
  type ServerRule,
} from "./rules-logic";
import { FIELD, SWITCH } from "./fields";
import { settingsTexts, useSettingsTexts } from "./texts";

const ERROR = "text-sm text-red-700 dark:text-red-300";
// The list's rows use plain buttons with the buttons' classes: 50 rules make 200 buttons.
const GHOST = buttonClass("ghost");
const SECONDARY = buttonClass("secondary");

const ACTION_TYPES: readonly ActionType[] = ["move", "markRead", "flag", "forward", "delete", "stop"];

type Folder = { id: string; label: string };
type Loaded = { settings: ReturnType<typeof rulesSettings>; mailboxes: Mailbox[] | null };
type Shown = { rules: ServerRule[]; adminForward: AdminForward | null; mailboxes: Mailbox[] };

// The list last read or written per user in this page: the tab shows it at once when it opens
// again, while the list is read afresh. Every write starts from the fresh list, never from this.
const SHOWN = new Map<string, Shown>();

async function loadRules(): Promise<Loaded> {
  const [settings, boxes] = await Promise.all([
    getForAnswer("/api/mail-settings"),
    jmapCall([["Mailbox/get", { properties: ["id", "name", "parentId", "role"] }, "m"]]).catch(() => null),
  ]);
  const list = boxes?.get("m")?.args.list;
  return { settings: settings.ok ? rulesSettings(settings.answer) : null, mailboxes: Array.isArray(list) ? (list as Mailbox[]) : null };
}

export function RulesPanel() {
  const texts = useSettingsTexts();
  const T = texts.rules;
  const roleNames = useMailTexts().folders;
  const user = useUser();
  const [rules, setRules] = useState<ServerRule[] | null>(() => SHOWN.get(user)?.rules ?? null);
  const [adminForward, setAdminForward] = useState<AdminForward | null>(() => SHOWN.get(user)?.adminForward ?? null);
  const [mailboxes, setMailboxes] = useState<Mailbox[]>(() => SHOWN.get(user)?.mailboxes ?? []);
  // The list as the server last gave it, once this tab's own read has come in; null before
  // and after a failed read.
  const freshRef = useRef<ServerRule[] | null>(null);
  // Settles when this tab's read is done.
  const readRef = useRef<Promise<void>>(Promise.resolve());
  const [loadFailed, setLoadFailed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  // The rule in the editor and the rule as it was opened.
  const [editing, setEditing] = useState<ServerRule | null>(null);
  const [opened, setOpened] = useState<ServerRule | null>(null);
  const [ask, confirmElement] = useConfirm();

  // The reads start as the panel is put in place, before the dialog is first painted, and the
  // list is drawn in the task that reads the answers, not in a later one behind the next frame.
  useLayoutEffect(() => {
    let live = true;
    readRef.current = loadRules().then(({ settings, mailboxes: boxes }) => {
      if (!live) return;
      if (settings === null || boxes === null) {
        setLoadFailed(true);
        return;
      }
      freshRef.current = settings.rules;
      SHOWN.set(user, { rules: settings.rules, adminForward: settings.adminForward, mailboxes: boxes });
      flushSync(() => {
        setRules(settings.rules);
        setAdminForward(settings.adminForward);
        setMailboxes(boxes);
      });
    });
    return () => {
      live = false;
    };
  }, [user]);

  // The folder choice is labelled only once the editor needs it.
  const inEditor = editing !== null;
  const folders = useMemo(() => (inEditor ? folderChoices(mailboxes, roleNames) : []), [inEditor, mailboxes, roleNames]);

  /**
   * Writes the whole list that `change` makes of the server's fresh list (waiting for the tab's
   * read if a list from before is still shown); nothing when the read failed or `change` gives
   * null. A refusal keeps the list shown and says why.
   */
  const write = useCallback(
    async (change: (list: readonly ServerRule[]) => ServerRule[] | null): Promise<boolean> => {
      setBusy(true);
      try {
        await readRef.current;
        const fresh = freshRef.current;
        const next = fresh && change(fresh);
        if (!next) return false;
        const put = await putForAnswer("/api/mail-settings", { rules: next });
        if (!put.ok) {
          setError(ruleErrorText(put.answer));
          return false;
        }
        const adopted = adoptedRules(put.answer, next);
        freshRef.current = adopted;
        const shown = SHOWN.get(user);
        if (shown) SHOWN.set(user, { ...shown, rules: adopted });
        setRules(adopted);
        setError("");
        return true;
      } finally {
        setBusy(false);
      }
    },
    [user],
  );

  // Switching, moving and deleting name the rule by its id: the list they change may be fresher than the one shown.
  const has = (list: readonly ServerRule[], id: string) => list.some((r) => r.id === id);
  const toggle = (id: string, enabled: boolean) => void write((list) => (has(list, id) ? toggledRule(list, id, enabled) : null));
  const move = (id: string, by: -1 | 1) => void write((list) => movedRule(list, list.findIndex((r) => r.id === id), by));

  const remove = async (rule: ServerRule) => {
    const yes = await ask({ title: T.removeTitle, text: fillPlaceholders(T.removeText, { name: rule.name }), action: texts.dialog.delete });
    if (yes) await write((list) => (has(list, rule.id) ? withoutRule(list, rule.id) : null));
  };

  const openEditor = (rule: ServerRule | null) => {
    setError("");
    setEditing(rule);
    setOpened(rule);
  };

  /** Saves the rule in the editor into the list and closes the editor; false when it stays open. */
  const saveRule = useCallback(
    async (rule: ServerRule): Promise<boolean> => {
      if (!ruleComplete(rule)) {
        setError(settingsTexts().rules.errors.incomplete);
        return false;
      }
      if (!(await write((list) => withRule(list, rule)))) return false;
      setEditing(null);
      setOpened(null);
      return true;
    },
    [write],
  );

  // The editor takes part in the dialog's save, discard and question before leaving.
  const hook = useMemo<PanelHook | null>(
    () =>
      editing && opened
        ? {
            dirty: () => ruleChanged(editing, opened),
            save: () => saveRule(editing),
            discard: () => {
              openEditor(null);
              return Promise.resolve(true);
            },
            note: error,
            ownActions: true,
          }
        : null,
    [editing, opened, error, saveRule],
  );
  usePanelHook(hook);

  if (loadFailed) {
    return (
      <p role="alert" data-qm-rules-error="" className={ERROR}>
        {T.loadFailed}
      </p>
    );
  }
  if (rules === null) return null;

  if (editing) {
    return (
      <RuleEditor
        rule={editing}
        folders={folders}
        busy={busy}
        error={error}
        onChange={setEditing}
        onSave={() => void saveRule(editing)}
        onCancel={() => openEditor(null)}
      />
    );
  }

  return (
    <div className="flex flex-col gap-3 text-sm" data-qm-rules="">
      {adminForward ? <p data-qm-rules-admin-forward="">{adminForwardText(adminForward)}</p> : null}
      <p className="text-xs text-slate-600 dark:text-slate-300">{T.hint}</p>
      {error ? (
        <p role="alert" data-qm-rules-error="" className={ERROR}>
          {error}
        </p>
      ) : null}
      {rules.length === 0 ? <p>{T.none}</p> : null}
      <ul className="flex flex-col gap-1">
        {rules.map((rule, index) => (
          <li key={rule.id} data-qm-rule={rule.id} className="flex items-center gap-2 rounded border border-slate-200 px-2 py-1 [contain-intrinsic-size:auto_2.75rem] [content-visibility:auto] dark:border-slate-700">
            <input
              type="checkbox"
              role="switch"
              className={SWITCH}
              aria-label={fillPlaceholders(T.enabled, { name: rule.name })}
              checked={rule.enabled}
              disabled={busy}
              onChange={(e) => toggle(rule.id, e.target.checked)}
              data-qm-rule-enabled=""
            />
            <span className={"min-w-0 flex-1 truncate " + (rule.enabled ? "" : "text-slate-500")}>{rule.name}</span>
            <button type="button" className={GHOST} aria-label={fillPlaceholders(T.up, { name: rule.name })} disabled={busy || index === 0} onClick={() => move(rule.id, -1)} data-qm-rule-up="">
              ↑
            </button>
            <button
              type="button"
              className={GHOST}
              aria-label={fillPlaceholders(T.down, { name: rule.name })}
              disabled={busy || index === rules.length - 1}
              onClick={() => move(rule.id, 1)}
              data-qm-rule-down=""
            >
              ↓
            </button>
            <button type="button" className={SECONDARY} disabled={busy} onClick={() => openEditor(rule)} data-qm-rule-edit="">
              {T.edit}
            </button>
            <button type="button" className={SECONDARY} disabled={busy} onClick={() => void remove(rule)} data-qm-rule-remove="">
              {texts.dialog.delete}
            </button>
          </li>
        ))}
      </ul>
      <div>
        <Button
          variant="secondary"
          disabled={busy}
          onClick={() => openEditor(newRule(ruleId()))}
          data-qm-rules-add=""
        >
          {T.add}
        </Button>
      </div>
      {confirmElement}
    </div>
  );
}

type EditorProps = {
  rule: ServerRule;
  folders: readonly Folder[];
  busy: boolean;
  error: string;
  onChange: (rule: ServerRule) => void;
  onSave: () => void;
  onCancel: () => void;
};

function RuleEditor({ rule, folders, busy, error, onChange, onSave, onCancel }: EditorProps) {
  const texts = useSettingsTexts();
  const T = texts.rules;
  return (
    <div className="flex flex-col gap-3 text-sm" data-qm-rule-editor={rule.id}>
      <label className="flex flex-col gap-1">
        <span className="font-medium">{T.name}</span>
        <input className={FIELD} value={rule.name} maxLength={MAX_RULE_NAME} onChange={(e) => onChange({ ...rule, name: e.target.value })} data-qm-rule-name="" />
      </label>
      <label className="flex items-center gap-2">
        <span className="font-medium">{T.when}</span>
        <select className={FIELD} value={rule.match} onChange={(e) => onChange({ ...rule, match: e.target.value === "any" ? "any" : "all" })} data-qm-rule-match="">
          <option value="all">{T.matchAll}</option>
          <option value="any">{T.matchAny}</option>
        </select>
      </label>
      <fieldset className="flex flex-col gap-2">
        <legend className="mb-1 font-medium">{T.conditions}</legend>
        {rule.conditions.map((condition, index) => (
          <ConditionRow
            key={index}
            index={index}
            condition={condition}
            removable={rule.conditions.length > 1}
            onChange={(c) => onChange(withCondition(rule, index, c))}
            onRemove={() => onChange(removeCondition(rule, index))}
          />
        ))}
        <div>
          <Button variant="secondary" disabled={rule.conditions.length >= MAX_STEPS} onClick={() => onChange(addCondition(rule))} data-qm-rule-add-condition="">
            {T.addCondition}
          </Button>
        </div>
      </fieldset>
      <fieldset className="flex flex-col gap-2">
        <legend className="mb-1 font-medium">{T.actionsTitle}</legend>
        {rule.actions.map((action, index) => (
          <ActionRow
            key={index}
            index={index}
            action={action}
            folders={folders}
            removable={rule.actions.length > 1}
            onChange={(a) => onChange(withAction(rule, index, a))}
            onRemove={() => onChange(removeAction(rule, index))}
          />
        ))}
        <div>
          <Button variant="secondary" disabled={rule.actions.length >= MAX_STEPS} onClick={() => onChange(addAction(rule))} data-qm-rule-add-action="">
            {T.addAction}
          </Button>
        </div>
        {rule.actions.some((a) => a.type === "forward") ? <p className="text-xs text-slate-600 dark:text-slate-300">{T.forwardHint}</p> : null}
      </fieldset>
      {error ? (
        <p role="alert" data-qm-rules-error="" className={ERROR}>
          {error}
        </p>
      ) : null}
      <div className="flex gap-2">
        <Button disabled={busy} onClick={onSave} data-qm-rule-save="">
          {T.save}
        </Button>
        <Button variant="secondary" disabled={busy} onClick={onCancel} data-qm-rule-cancel="">
          {texts.dialog.cancel}
        </Button>
      </div>
    </div>
  );
}

function ConditionRow({ index, condition, removable, onChange, onRemove }: { index: number; condition: RuleCondition; removable: boolean; onChange: (c: RuleCondition) => void; onRemove: () => void }) {
  const n = index + 1;
  const T = useSettingsTexts().rules;
  return (
    <div className="flex flex-wrap items-center gap-2" data-qm-rule-condition={index}>
      <select aria-label={fillPlaceholders(T.conditionField, { n })} className={FIELD} value={condition.field} onChange={(e) => onChange(withField(e.target.value as ConditionField))} data-qm-condition-field="">
        {fieldsFor(condition).map((field) => (
          <option key={field} value={field}>
            {T.fields[field]}
          </option>
        ))}
      </select>
      {condition.field === "size" ? (
        <span className="flex items-center gap-1">
          <input
            type="number"
            min={1}
            step={1}
            aria-label={fillPlaceholders(T.conditionSize, { n })}
            className={FIELD + " w-28"}
            value={condition.kb}
            onChange={(e) => onChange({ field: "size", kb: sizeKb(e.target.value) })}
            data-qm-condition-kb=""
          />
          KB
        </span>
      ) : (
        <input
          aria-label={fillPlaceholders(T.conditionValue, { n })}
          className={FIELD + " min-w-0 flex-1"}
          value={condition.value}
          maxLength={MAX_VALUE}
          onChange={(e) => onChange({ field: condition.field, value: e.target.value })}
          data-qm-condition-value=""
        />
      )}
      <Button variant="ghost" aria-label={fillPlaceholders(T.removeCondition, { n })} disabled={!removable} onClick={onRemove}>
        ✕
      </Button>
    </div>
  );
}

function ActionRow({
  index,
  action,
  folders,
  removable,
  onChange,
  onRemove,
}: {
  index: number;
  action: RuleAction;
  folders: readonly Folder[];
  removable: boolean;
  onChange: (a: RuleAction) => void;
  onRemove: () => void;
}) {
  const n = index + 1;
  const texts = useSettingsTexts();
  const T = texts.rules;
  return (
    <div className="flex flex-wrap items-center gap-2" data-qm-rule-action={index}>
      <select aria-label={fillPlaceholders(T.action, { n })} className={FIELD} value={action.type} onChange={(e) => onChange(withType(e.target.value as ActionType))} data-qm-action-type="">
        {ACTION_TYPES.map((type) => (
          <option key={type} value={type}>
            {T.actions[type]}
          </option>
        ))}
      </select>
      {action.type === "move" ? (
        <select aria-label={fillPlaceholders(T.actionFolder, { n })} className={FIELD} value={action.folder} onChange={(e) => onChange({ type: "move", folder: e.target.value })} data-qm-action-folder="">
          <option value="">{T.chooseFolder}</option>
          {folders.map((f) => (
            <option key={f.id} value={f.id}>
              {f.label}
            </option>
          ))}
        </select>
      ) : null}
      {action.type === "forward" ? (
        <input
          type="email"
          aria-label={fillPlaceholders(T.actionAddress, { n })}
          placeholder={texts.dialog.addressPlaceholder}
          className={FIELD + " min-w-0 flex-1"}
          value={action.to}
          onChange={(e) => onChange({ type: "forward", to: e.target.value })}
          data-qm-action-to=""
        />
      ) : null}
      <Button variant="ghost" aria-label={fillPlaceholders(T.removeAction, { n })} disabled={!removable} onClick={onRemove}>
        ✕
      </Button>
    </div>
  );
}

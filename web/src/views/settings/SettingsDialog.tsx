// The settings dialog: the tab list by group with its search, the dialog's own
// form (display name and automatic replies) with its save and the question
// before leaving unsaved changes, and the panels that write preferences.

import { lazy, Suspense, useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { ArrowLeft, ChevronRight } from "lucide-react";
import { Button } from "../../components/ui/button";
import { useConfirm } from "../../components/ui/confirm";
import { Dialog } from "../../components/ui/dialog";
import { getForAnswer, jmapCall, jmapErrorText, putForAnswer } from "../../lib/api";
import { useUser, useFeatures } from "../../lib/contexts";
import { appCommand, type CommandAnswer } from "../../lib/commands";
import { accountAction, emit, listen, settingsChanged } from "../../lib/events";
import { windowNavigation } from "../../lib/router";
import { fillPlaceholders } from "../../lib/texts/texts";
import { afterAccountRemoval, updateCheckResult } from "./app-logic";
import { SecurityPanel } from "./SecurityPanel";
import { NotificationsPanel } from "./NotificationsPanel";
import { PhotoSection } from "./PhotoSection";
import { PrivacySection } from "./PrivacySection";
import { CryptoPanel } from "./CryptoPanel";
import { DevicesPanel } from "./DevicesPanel";
import { SendersPanel } from "./SendersPanel";
import { RulesPanel } from "./RulesPanel";
import { QuickActionsPanel, SnippetsPanel } from "./AidsPanels";
import { CategoriesPanel } from "./CategoriesPanel";
import { AppearancePanel, CalendarPrefsPanel, Choice, KeysPanel, RailPanel } from "./PrefsPanels";
import { SignaturePanel } from "./SignaturePanel";
import { PanelHookContext, type PanelHook } from "./panel-hook";
import { FreeBusyLink } from "./FreeBusyLink";
import { ImportDialog } from "./ImportDialog";
import { usePrefs, writePrefs, type SwipeAction } from "../../lib/prefs";
import { useMediaQuery } from "../../lib/use-narrow";
import { EMPTY_FORM, formDirty, formFromServer, formProblem, mergeReloaded, pickIdentity, vacationPayload, type FormIdentity, type SettingsForm } from "./form-logic";
import { listGroups, opensOnList, requestedTab, rowValue, tabKeyTarget, tabWhileSearching, tabWords, usesSaveBar, visibleGroups, type SettingsTab } from "./tabs-logic";
import { FIELD, Row, Switch } from "./fields";
import { settingsTexts, useSettingsTexts } from "./texts";

const RichTextEditor = lazy(() => import("../compose/RichTextEditor").then((m) => ({ default: m.RichTextEditor })));

const SAVED_FLASH_MS = 2_500;

/** The last loaded identity and form per user, kept while the page lives. */
const FORM_CACHE = new Map<string, { identity: FormIdentity; form: SettingsForm }>();

/** An opening request: the event's detail and its number. */
type Request = { tab: unknown; n: number };

/** A window at most 639 px wide. */
const NARROW_LAYOUT = "(max-width: 639.98px)";

/** The height of the visible part of the window (the on-screen keyboard left out), when known. */
function useVisibleHeight(active: boolean): number | null {
  const [height, setHeight] = useState<number | null>(null);
  useEffect(() => {
    const viewport = window.visualViewport;
    if (!active || !viewport) return;
    const update = () => setHeight(viewport.height);
    update();
    viewport.addEventListener("resize", update);
    return () => viewport.removeEventListener("resize", update);
  }, [active]);
  return active ? height : null;
}

/** Scrolls a field that takes the focus to the middle, above an on-screen keyboard. */
function centreFocused(event: FocusEvent<HTMLElement>) {
  const target = event.target;
  if (target.matches("input, select, textarea, [contenteditable]")) target.scrollIntoView?.({ block: "center" });
}

export function SettingsDialog({ request, onClose, onNotice }: { request: Request; onClose: () => void; onNotice: (text: string) => void }) {
  const t = useSettingsTexts();
  const user = useUser();
  const features = useFeatures();
  const local = features.local === true;
  const prefs = usePrefs();
  const narrow = useMediaQuery(NARROW_LAYOUT);
  const touch = useMediaQuery("(pointer: coarse)");
  // A phone: a touch device or a narrow window.
  const phone = narrow || touch;
  const visibleHeight = useVisibleHeight(narrow);
  const [tab, setTab] = useState<SettingsTab>(() => requestedTab(request.tab));
  // The narrow layout shows either the list of groups or one tab.
  const [onList, setOnList] = useState(() => opensOnList(requestedTab(request.tab), phone));
  const [search, setSearch] = useState("");
  const [form, setFormState] = useState<SettingsForm>(() => FORM_CACHE.get(user)?.form ?? EMPTY_FORM);
  const [saved, setSaved] = useState<SettingsForm>(() => FORM_CACHE.get(user)?.form ?? EMPTY_FORM);
  const [identity, setIdentity] = useState<FormIdentity | null>(() => FORM_CACHE.get(user)?.identity ?? null);
  const [loadError, setLoadError] = useState("");
  const [saveError, setSaveError] = useState("");
  // The shown save error came from a problem of the form's own fields.
  const [formProblemShown, setFormProblemShown] = useState(false);
  const [savedFlash, setSavedFlash] = useState(false);
  const [composeWaiting, setComposeWaiting] = useState(false);
  const [saving, setSaving] = useState(false);
  // Counts replacements of the form from outside (a reload, a discard): the
  // rich-text editors of the form, which take their text only when made, start afresh then.
  const [version, setVersion] = useState(0);
  const [ask, confirmElement] = useConfirm();
  const formRef = useRef(form);
  const savedRef = useRef(saved);
  // The shown panel's own unsaved state, when it has one.
  const [panel, setPanel] = useState<PanelHook | null>(null);
  const panelRef = useRef<PanelHook | null>(null);
  const registerPanel = useCallback((hook: PanelHook | null) => {
    panelRef.current = hook;
    setPanel(hook);
  }, []);
  const panelDirty = () => panelRef.current?.dirty() === true;
  const setForm = useCallback((patch: Partial<SettingsForm>) => {
    formRef.current = { ...formRef.current, ...patch };
    setFormState(formRef.current);
  }, []);

  useEffect(() => {
    setTab(requestedTab(request.tab));
    setOnList(opensOnList(requestedTab(request.tab), phone));
    // Only a new request chooses between list and tab, not a change of the layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request]);

  // Loading the form each time the dialog opens; a reload keeps what the user changed meanwhile.
  useEffect(() => {
    let live = true;
    const cached = FORM_CACHE.has(user);
    void Promise.all([jmapCall([["Identity/get", {}, "i"]]).catch(() => null), getForAnswer("/api/mail-settings")]).then(([identities, settings]) => {
      if (!live) return;
      const found = identities ? pickIdentity(identities.get("i")?.args.list, user) : null;
      if (!found || !settings.ok) {
        if (!cached) setLoadError(!found && identities ? settingsTexts().dialog.noIdentity : settingsTexts().dialog.loadFailed);
        return;
      }
      const vacation = settings.answer !== null && typeof settings.answer === "object" ? (settings.answer as { vacation?: unknown }).vacation : undefined;
      const fresh = formFromServer(found.name, vacation, new Date());
      formRef.current = mergeReloaded(formRef.current, savedRef.current, fresh);
      savedRef.current = fresh;
      FORM_CACHE.set(user, { identity: found, form: fresh });
      setIdentity(found);
      setFormState(formRef.current);
      setSaved(fresh);
      setVersion((v) => v + 1);
      setLoadError("");
    });
    return () => {
      live = false;
    };
  }, [user]);

  const groups = visibleGroups({ phone, local, search, words: tabWords(touch) });
  const formIsDirty = formDirty(form, saved);
  const dirty = formIsDirty || panel?.dirty() === true;
  const listShown = narrow && onList;
  const shownTab = search.trim() === "" || listShown ? tab : tabWhileSearching(tab, groups, panel?.dirty() === true);

  useEffect(() => {
    if (panel?.savedAt !== undefined && Date.now() - panel.savedAt < SAVED_FLASH_MS) setSavedFlash(true);
  }, [panel?.savedAt]);

  useEffect(() => {
    if (!savedFlash) return;
    const timer = setTimeout(() => setSavedFlash(false), SAVED_FLASH_MS);
    return () => clearTimeout(timer);
  }, [savedFlash]);

  // A problem of the form's fields is shown only while it lasts: it goes once the fields are valid.
  useEffect(() => {
    if (!formProblemShown) return;
    const problem = formProblem(form);
    setSaveError(problem?.text ?? "");
    if (!problem) setFormProblemShown(false);
  }, [form, formProblemShown]);

  const save = useCallback(async (): Promise<boolean> => {
    const current = formRef.current;
    const problem = formProblem(current);
    if (problem) {
      setSearch("");
      setTab(problem.tab);
      setSaveError(problem.text);
      setFormProblemShown(true);
      return false;
    }
    if (!identity) {
      setFormProblemShown(false);
      setSaveError(settingsTexts().dialog.noIdentity);
      return false;
    }
    setFormProblemShown(false);
    setSaving(true);
    try {
      const results = await jmapCall([["Identity/set", { update: { [identity.id]: { name: current.name.trim() } } }, "i"]]).catch(() => null);
      const args = results?.get("i")?.args;
      const updated = args?.updated as Record<string, unknown> | null | undefined;
      if (!args || !updated || !Object.hasOwn(updated, identity.id)) {
        const notUpdated = (args?.notUpdated as Record<string, { type?: unknown }> | undefined)?.[identity.id];
        setSaveError(jmapErrorText(notUpdated, settingsTexts().dialog.saveFailed));
        return false;
      }
      const put = await putForAnswer("/api/mail-settings", { vacation: vacationPayload(current) });
      if (!put.ok) {
        setSaveError(settingsTexts().dialog.saveFailed);
        return false;
      }
      savedRef.current = current;
      FORM_CACHE.set(user, { identity: { ...identity, name: current.name.trim() }, form: current });
      setSaved(current);
      setSaveError("");
      setSavedFlash(true);
      settingsChanged();
      return true;
    } finally {
      setSaving(false);
    }
  }, [identity, user]);

  const discard = useCallback(() => {
    // The form's editors start afresh only when the form itself changes back.
    if (formDirty(formRef.current, savedRef.current)) setVersion((v) => v + 1);
    formRef.current = savedRef.current;
    setFormState(savedRef.current);
    setSaveError("");
    setFormProblemShown(false);
  }, []);

  /** Saves the form and the panel, each when changed; true when both are stored. */
  const saveAll = useCallback(async (): Promise<boolean> => {
    if (formDirty(formRef.current, savedRef.current) && !(await save())) return false;
    const hook = panelRef.current;
    if (!hook || !hook.dirty()) return true;
    setSaving(true);
    try {
      return await hook.save();
    } finally {
      setSaving(false);
    }
  }, [save]);

  /** Drops the form's and the panel's changes; false when the panel refuses. */
  const discardAll = useCallback(async (): Promise<boolean> => {
    discard();
    const hook = panelRef.current;
    return hook && hook.dirty() ? await hook.discard() : true;
  }, [discard]);

  /** The question before leaving unsaved changes: true when the way is free afterwards. */
  const askLeaving = useCallback(
    async (onlyPanel: boolean): Promise<boolean> => {
      let saveChosen = false;
      const discardChosen = await ask({
        title: settingsTexts().dialog.confirmTitle,
        text: settingsTexts().dialog.confirmText,
        action: settingsTexts().dialog.discard,
        stay: settingsTexts().dialog.keepEditing,
        second: { label: settingsTexts().dialog.save, run: () => (saveChosen = true) },
      });
      if (discardChosen) return onlyPanel ? (panelRef.current?.discard() ?? Promise.resolve(true)) : discardAll();
      if (!saveChosen || !(await saveAll())) return false;
      onNotice(settingsTexts().dialog.savedNotice);
      return true;
    },
    [ask, discardAll, saveAll, onNotice],
  );

  /** Another tab: a panel with unsaved changes asks first; the form lives across tabs. */
  const openTab = useCallback(
    async (next: SettingsTab) => {
      if (panelDirty() && !(await askLeaving(true))) return;
      setSearch("");
      setTab(next);
      setOnList(false);
    },
    [askLeaving],
  );

  /** Back to the narrow layout's list, asking first when anything is unsaved. */
  const backToList = useCallback(async () => {
    if ((formDirty(formRef.current, savedRef.current) || panelDirty()) && !(await askLeaving(false))) return;
    setOnList(true);
  }, [askLeaving]);

  /** Closing asks first when anything is unsaved. */
  const close = useCallback(async () => {
    if ((!formDirty(formRef.current, savedRef.current) && !panelDirty()) || (await askLeaving(false))) onClose();
  }, [askLeaving, onClose]);

  // A compose request from the desktop closes the dialog unless changes would be lost.
  useEffect(
    () =>
      listen("qm:app-draft", () => {
        if (formDirty(formRef.current, savedRef.current) || panelDirty()) setComposeWaiting(true);
        else onClose();
      }),
    [onClose],
  );

  const panelNote = panel?.note ?? "";
  const footerContent = dirty ? (
    <>
      <span data-qm-settings-note="" role="status" className={"mr-auto self-center text-sm " + (saveError || panelNote ? "text-red-700 dark:text-red-300" : "text-slate-600 dark:text-slate-300")}>
        {saveError || panelNote || t.dialog.unsaved}
      </span>
      <Button variant="secondary" onClick={() => void discardAll()} disabled={saving}>
        {t.dialog.discard}
      </Button>
      <Button onClick={() => void saveAll()} disabled={saving || panel?.canSave === false} data-qm-settings-save="">
        {t.dialog.save}
      </Button>
    </>
  ) : panel?.ownActions && !formIsDirty ? undefined : (
    <>
      <span data-qm-settings-note="" role="status" className="mr-auto self-center text-sm text-slate-600 dark:text-slate-300">
        {panelNote || (savedFlash ? t.dialog.saved : "")}
      </span>
      <Button variant="secondary" onClick={() => void close()}>
        {t.dialog.close}
      </Button>
    </>
  );

  // The tab list is one stop of the Tab key: the shown tab takes the focus, the arrow keys,
  // Home and End move it among all visible tabs, Enter or Space opens the focused one.
  const visibleTabs = groups.flatMap((g) => g.tabs);
  const focusTab = shownTab !== null && visibleTabs.includes(shownTab) ? shownTab : visibleTabs[0];
  const moveAmongTabs = (event: KeyboardEvent<HTMLElement>) => {
    const from = visibleTabs.findIndex((tab) => document.getElementById(`qm-settings-tab-${tab}`) === event.target);
    const to = tabKeyTarget(event.key, from, visibleTabs.length);
    if (from < 0 || to === null) return;
    event.preventDefault();
    document.getElementById(`qm-settings-tab-${visibleTabs[to]}`)?.focus();
  };

  // On a phone the form's tabs carry the footer's content in a bar at their end; the list has none.
  const saveBar = usesSaveBar(shownTab, phone);
  const footer = listShown || saveBar ? undefined : footerContent;
  const searchField = (
    <input
      type="search"
      aria-label={t.dialog.search}
      placeholder={t.dialog.search}
      value={search}
      onChange={(e) => setSearch(e.target.value)}
      className="rounded border border-slate-300 px-2 py-1 text-sm dark:border-slate-600 dark:bg-slate-800"
    />
  );
  const rowFacts = { vacationOn: form.vacEnabled, theme: prefs.theme };

  return (
    <Dialog
      open
      onClose={() => void close()}
      title={narrow && !listShown && shownTab ? t.tabs[shownTab] : t.dialog.title}
      wide="xl"
      bare
      mark="data-qm-settings"
      footer={footer}
      cover={narrow ? { height: visibleHeight } : undefined}
      lead={
        narrow && !listShown ? (
          <button
            type="button"
            aria-label={t.dialog.back}
            data-qm-settings-back=""
            onClick={() => void backToList()}
            className="-ml-2 rounded p-1 text-slate-600 hover:bg-slate-100 focus-visible:outline-2 focus-visible:outline-blue-500 dark:text-slate-300 dark:hover:bg-slate-800"
          >
            <ArrowLeft aria-hidden className="size-5" />
          </button>
        ) : undefined
      }
    >
      <div className="flex min-h-0 flex-1 flex-col gap-2 px-6 py-3" data-qm-settings-form={identity ? "loaded" : "waiting"}>
        {loadError ? (
          <p data-qm-settings-error="" role="alert" className="text-sm text-red-700 dark:text-red-300">
            {loadError}
          </p>
        ) : null}
        {composeWaiting ? (
          <p data-qm-settings-compose-waiting="" role="status" className="flex items-center gap-3 text-sm">
            {t.dialog.composeWaiting}
            <Button
              variant="secondary"
              onClick={() => {
                discard();
                void panelRef.current?.discard();
                onClose();
              }}
            >
              {t.dialog.composeWaitingClose}
            </Button>
          </p>
        ) : null}
        {listShown ? (
          <nav data-qm-settings-list="" aria-label={t.dialog.title} className="flex min-h-0 flex-1 flex-col gap-4 overflow-auto pb-4">
            {searchField}
            {groups.length === 0 ? <p className="text-sm text-slate-600 dark:text-slate-300">{t.dialog.noResults}</p> : null}
            {listGroups(groups).map((g) => (
              <section key={g.group} aria-label={g.title} data-qm-settings-group={g.group}>
                {g.heading ? <h3 className="mb-1 text-xs font-semibold tracking-wide text-slate-500 uppercase dark:text-slate-400">{g.heading}</h3> : null}
                <ul className="divide-y divide-slate-200 rounded border border-slate-200 dark:divide-slate-700 dark:border-slate-700">
                  {g.tabs.map((tab) => {
                    const value = rowValue(tab, rowFacts);
                    return (
                      <li key={tab}>
                        <button type="button" data-qm-settings-row={tab} onClick={() => void openTab(tab)} className="flex min-h-11 w-full items-center gap-3 px-3 py-2 text-left text-sm hover:bg-slate-50 dark:hover:bg-slate-800">
                          <span className="flex-1">{t.tabs[tab]}</span>
                          {value !== null ? (
                            <span data-qm-settings-row-value="" className="text-slate-600 dark:text-slate-300">
                              {value}
                            </span>
                          ) : null}
                          <ChevronRight aria-hidden className="size-4 text-slate-400" />
                        </button>
                      </li>
                    );
                  })}
                  {g.privacy ? (
                    <li data-qm-settings-privacy="" className="px-3 pb-3">
                      <PrivacySection />
                    </li>
                  ) : null}
                </ul>
              </section>
            ))}
            <p data-qm-settings-phone-note="" className="text-xs text-slate-600 dark:text-slate-300">
              {t.dialog.phoneOnDesktop}
            </p>
          </nav>
        ) : (
        <div className="flex min-h-0 flex-1 gap-6">
          {narrow ? null : (
          <nav className="flex w-56 shrink-0 flex-col gap-3 overflow-auto">
            {searchField}
            {groups.length === 0 ? <p className="text-sm text-slate-600 dark:text-slate-300">{t.dialog.noResults}</p> : null}
            {groups.map((g) => (
              <div key={g.group} role="group" aria-label={g.title}>
                <h3 className="mb-1 text-xs font-semibold tracking-wide text-slate-500 dark:text-slate-400 uppercase">{g.title}</h3>
                <div role="tablist" aria-orientation="vertical" className="flex flex-col" onKeyDown={moveAmongTabs}>
                  {g.tabs.map((tab) => (
                    <button
                      key={tab}
                      type="button"
                      role="tab"
                      id={`qm-settings-tab-${tab}`}
                      aria-selected={shownTab === tab}
                      aria-controls="qm-settings-panel"
                      tabIndex={tab === focusTab ? 0 : -1}
                      data-qm-settings-tab={tab}
                      onClick={() => void openTab(tab)}
                      className={
                        "rounded px-2 py-1 text-left text-sm focus-visible:outline-2 focus-visible:outline-blue-500 " +
                        (shownTab === tab ? "bg-blue-50 font-medium text-blue-800 dark:bg-slate-800 dark:text-blue-200" : "hover:bg-slate-100 dark:hover:bg-slate-800")
                      }
                    >
                      {t.tabs[tab]}
                    </button>
                  ))}
                </div>
              </div>
            ))}
          </nav>
          )}
          {shownTab ? (
            <section
              id="qm-settings-panel"
              role="tabpanel"
              aria-labelledby={narrow ? undefined : `qm-settings-tab-${shownTab}`}
              aria-label={narrow ? t.tabs[shownTab] : undefined}
              data-qm-settings-panel={shownTab}
              onFocus={narrow ? centreFocused : undefined}
              className="min-w-0 flex-1 overflow-auto pb-4"
            >
              {narrow ? null : <h2 className="mb-3 text-base font-semibold">{t.tabs[shownTab]}</h2>}
              <PanelHookContext.Provider value={registerPanel}>
                <Panel tab={shownTab} form={form} setForm={setForm} version={version} local={local} phone={phone} narrow={narrow} />
              </PanelHookContext.Provider>
              {saveBar && footerContent ? (
                <div data-qm-settings-savebar="" className="sticky bottom-0 mt-4 flex flex-wrap justify-end gap-2 border-t border-slate-200 bg-white py-2 dark:border-slate-700 dark:bg-slate-900">
                  {footerContent}
                </div>
              ) : null}
            </section>
          ) : null}
        </div>
        )}
      </div>
      {confirmElement}
    </Dialog>
  );
}

type FormProps = { form: SettingsForm; setForm: (patch: Partial<SettingsForm>) => void };

/**
 * The shown tab's panel. Only the form's own fields follow the form's
 * arrival: the other panels stay mounted and do not load twice.
 */
function Panel({ tab, form, setForm, version, local, phone, narrow }: FormProps & { tab: SettingsTab; version: number; local: boolean; phone: boolean; narrow: boolean }) {
  if (tab === "accounts") return <AccountsPanel form={form} setForm={setForm} local={local} />;
  if (tab === "vacation") return <VacationPanel form={form} setForm={setForm} version={version} />;
  if (tab === "general") return <GeneralPanel />;
  if (tab === "notifications") return <NotificationsPanel />;
  if (tab === "app") return <AppPanel />;
  // The server account's sign-in does not exist in device-only mode; privacy shows on wider layouts.
  if (tab === "security") return <>{local ? null : <SecurityPanel phone={phone} />}{narrow ? null : <PrivacySection />}</>;
  if (tab === "devices") return local ? null : <DevicesPanel phone={phone} />;
  if (tab === "crypto") return <CryptoPanel />;
  if (tab === "senders") return <SendersPanel />;
  if (tab === "rules") return <RulesPanel />;
  if (tab === "snippets") return <SnippetsPanel />;
  if (tab === "quick") return <QuickActionsPanel />;
  if (tab === "signature") return <SignaturePanel local={local} />;
  if (tab === "categories") return <CategoriesPanel />;
  if (tab === "calendar") return local ? null : <CalendarPrefsPanel />;
  if (tab === "appearance") return <AppearancePanel />;
  if (tab === "keys") return <KeysPanel />;
  if (tab === "rail") return <RailPanel />;
  return null;
}

function AccountsPanel({ form, setForm, local }: FormProps & { local: boolean }) {
  const t = useSettingsTexts();
  const user = useUser();
  return (
    <div>
      {local ? null : (
        <div data-qm-settings-own="" className="mb-4 flex flex-col text-sm">
          <span className="truncate font-medium">{user}</span>
          <span className="text-xs text-slate-600 dark:text-slate-300">{t.accounts.own}</span>
        </div>
      )}
      <ExternalAccounts />
      <PhotoSection name={form.name} local={local} />
      <Row label={t.accounts.name} hint={t.accounts.nameHint}>
        <input data-qm-settings-name="" className={FIELD} value={form.name} maxLength={200} onChange={(e) => setForm({ name: e.target.value })} />
      </Row>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" onClick={() => accountAction("add")}>
          {t.accounts.add}
        </Button>
        {local ? null : (
          <>
            <Button variant="secondary" onClick={() => accountAction("import")}>
              {t.accounts.import}
            </Button>
            <Button variant="secondary" onClick={() => accountAction("export")}>
              {t.accounts.export}
            </Button>
          </>
        )}
      </div>
      <p data-qm-settings-accounts-explain="" className="mt-2 text-xs text-slate-600 dark:text-slate-300">
        {local ? t.accounts.explainLocal : t.accounts.explain}
      </p>
    </div>
  );
}

function VacationPanel({ form, setForm, version }: FormProps & { version: number }) {
  const t = useSettingsTexts().vacation;
  return (
    <div>
      <Switch label={t.on} checked={form.vacEnabled} onChange={(on) => setForm({ vacEnabled: on })} mark="data-qm-vacation-on" />
      <Switch label={t.timed} checked={form.vacTimed} onChange={(on) => setForm({ vacTimed: on })} mark="data-qm-vacation-timed" />
      {form.vacTimed ? (
        <div className="mb-3 flex flex-wrap gap-3">
          <Row label={t.start}>
            <span className="flex gap-2">
              <input type="date" aria-label={t.startDay} className={FIELD} value={form.vacFromDay} onChange={(e) => setForm({ vacFromDay: e.target.value })} />
              <input type="time" aria-label={t.startTime} className={FIELD} value={form.vacFromTime} onChange={(e) => setForm({ vacFromTime: e.target.value })} />
            </span>
          </Row>
          <Row label={t.end}>
            <span className="flex gap-2">
              <input type="date" aria-label={t.endDay} className={FIELD} value={form.vacToDay} onChange={(e) => setForm({ vacToDay: e.target.value })} />
              <input type="time" aria-label={t.endTime} className={FIELD} value={form.vacToTime} onChange={(e) => setForm({ vacToTime: e.target.value })} />
            </span>
          </Row>
        </div>
      ) : null}
      <Row label={t.subject}>
        <input data-qm-vacation-subject="" className={FIELD} value={form.vacSubject} onChange={(e) => setForm({ vacSubject: e.target.value })} />
      </Row>
      <p className="mb-1 text-sm font-medium">{t.body}</p>
      <div data-qm-vacation-body="" className="mb-3 rounded border border-slate-300 dark:border-slate-600">
        <Suspense fallback={null}>
          <RichTextEditor key={version} variant="full" ariaLabel={t.body} initialHtml={form.vacBody} onChange={(html) => setForm({ vacBody: html })} />
        </Suspense>
      </div>
      <Row label={t.external}>
        <select className={FIELD} value={form.vacExternalMode} onChange={(e) => setForm({ vacExternalMode: e.target.value === "none" ? "none" : "all" })}>
          <option value="all">{t.externalAll}</option>
          <option value="none">{t.externalNone}</option>
        </select>
      </Row>
      {form.vacExternalMode === "all" ? (
        <>
          <p className="mb-1 text-sm font-medium">{t.externalBody}</p>
          <div data-qm-vacation-external="" className="mb-1 rounded border border-slate-300 dark:border-slate-600">
            <Suspense fallback={null}>
              <RichTextEditor key={version} variant="full" ariaLabel={t.externalBody} initialHtml={form.vacExternalBody} onChange={(html) => setForm({ vacExternalBody: html })} />
            </Suspense>
          </div>
          <p className="mb-3 text-xs text-slate-600 dark:text-slate-300">{t.externalHint}</p>
        </>
      ) : null}
      <Switch label={t.decline} checked={form.vacDecline} onChange={(on) => setForm({ vacDecline: on })} />
    </div>
  );
}

const SWIPE_CHOICES: readonly SwipeAction[] = ["none", "archive", "delete", "read", "flag", "snooze"];

function GeneralPanel() {
  const texts = useSettingsTexts();
  const t = texts.general;
  const prefs = usePrefs();
  const features = useFeatures();
  // Swiping a row exists only on touch screens.
  const touch = useMediaQuery("(pointer: coarse)");
  const swipes = SWIPE_CHOICES.map((action) => [action, t.swipes[action]] as const);
  return (
    <div>
      <Switch label={t.conversations} checked={prefs.conversations} onChange={(on) => writePrefs({ conversations: on })} />
      <Choice
        label={t.undoSend}
        field="undoSend"
        options={[[0, texts.dialog.off], ...([5, 10, 30] as const).map((n) => [n, fillPlaceholders(t.undoSendSeconds, { n })] as const)]}
      />
      <Choice label={t.threadOrder} field="threadOrder" options={[["newest", t.newest], ["oldest", t.oldest]]} />
      <Choice label={t.extImages} field="extImages" options={[["ask", t.imagesAsk], ["known", t.imagesKnown], ["never", t.imagesNever]]} />
      <Choice label={t.receipts} field="receipts" options={[["ask", t.receiptsAsk], ["always", t.receiptsAlways], ["never", t.receiptsNever]]} />
      {touch ? (
        <>
          <Choice label={t.swipeLeft} field="swipeLeft" options={swipes} />
          <Choice label={t.swipeRight} field="swipeRight" options={swipes} />
        </>
      ) : null}
      {features.limits?.freebusyExternal === true && features.local !== true ? <FreeBusyLink /> : null}
    </div>
  );
}

type ExternalAccount = { id: string; email: string };

/** The mailboxes at other providers that live only on this device, each removable. */
function ExternalAccounts() {
  const t = useSettingsTexts();
  const [accounts, setAccounts] = useState<ExternalAccount[]>([]);
  useEffect(() => {
    void appCommand("accounts/list").then((answer) => {
      const list = Array.isArray(answer?.accounts) ? (answer.accounts as unknown[]) : [];
      setAccounts(
        list
          .filter((a): a is { id: string; email?: unknown } => a !== null && typeof a === "object" && typeof (a as { id?: unknown }).id === "string")
          .map((a) => ({ id: a.id, email: typeof a.email === "string" ? a.email : a.id })),
      );
    });
  }, []);
  const remove = async (id: string) => {
    const target = afterAccountRemoval(await appCommand("accounts/remove", { id }));
    if (target === "/start") windowNavigation.assign("/start");
    else windowNavigation.reload();
  };
  if (accounts.length === 0) return null;
  return (
    <ul className="mb-4 flex flex-col gap-2">
      {accounts.map((a) => (
        <li key={a.id} data-qm-settings-external={a.id} className="flex items-center gap-3 text-sm">
          <span className="min-w-0 flex-1">
            <span className="block truncate font-medium">{a.email}</span>
            <span className="text-xs text-slate-600 dark:text-slate-300">{t.accounts.localOnly}</span>
          </span>
          <Button variant="secondary" onClick={() => void remove(a.id)}>
            {t.dialog.remove}
          </Button>
        </li>
      ))}
    </ul>
  );
}

type AppSettings = NonNullable<CommandAnswer<"settings">>;

/** The desktop integration the native side owns, and the update check. */
function AppPanel() {
  const t = useSettingsTexts().app;
  const [settings, setSettings] = useState<AppSettings | null>(null);
  const [version, setVersion] = useState("");
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState("");
  const [importing, setImporting] = useState(false);
  const [imported, setImported] = useState("");
  useEffect(() => {
    void appCommand("settings", {}).then(setSettings);
    void appCommand("status").then((status) => setVersion(typeof status?.version === "string" ? status.version : ""));
  }, []);
  const change = async (patch: { defaultMail?: boolean; background?: boolean; autostart?: boolean }) => {
    const next = await appCommand("settings", patch);
    if (next) setSettings(next);
  };
  const check = async () => {
    setChecking(true);
    const found = updateCheckResult(await appCommand("update/check"));
    setChecking(false);
    setResult(found.text);
    if (found.version !== null) emit("qm:app-update", found.version);
  };
  if (!settings) return null;
  return (
    <div>
      <Row label={t.defaultMail}>
        <span className="flex items-center gap-3">
          <span>{settings.defaultMail === true ? t.isDefault : t.notDefault}</span>
          {settings.defaultMail === true ? null : (
            <Button variant="secondary" onClick={() => void change({ defaultMail: true })}>
              {t.makeDefault}
            </Button>
          )}
        </span>
      </Row>
      <Switch label={t.background} checked={settings.background === true} onChange={(on) => void change({ background: on })} />
      <Switch label={t.autostart} checked={settings.autostart === true} onChange={(on) => void change({ autostart: on })} />
      <div className="mb-3 flex flex-col items-start gap-1 text-sm">
        <span className="font-medium">{t.importTitle}</span>
          {imported ? (
            <span data-qm-import-result="" role="status" className="text-sm">
              {imported}
            </span>
          ) : null}
          <Button variant="secondary" onClick={() => setImporting(true)} data-qm-import-open="">
            {t.importChoose}
          </Button>
      </div>
      {importing ? (
        <ImportDialog
          onClose={() => setImporting(false)}
          onDone={(text) => {
            setImporting(false);
            setImported(text);
          }}
        />
      ) : null}
      <p className="mb-2 text-sm">{fillPlaceholders(t.version, { v: version })}</p>
      {settings.updatesOff === true ? (
        <p className="text-sm text-slate-600 dark:text-slate-300">{t.updatesOff}</p>
      ) : (
        <div className="flex items-center gap-3">
          <Button variant="secondary" disabled={checking} onClick={() => void check()} data-qm-update-check="">
            {t.checkUpdates}
          </Button>
          <span data-qm-update-result="" role="status" className="text-sm">
            {result}
          </span>
        </div>
      )}
    </div>
  );
}

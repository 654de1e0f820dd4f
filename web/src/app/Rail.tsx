// The navigation rail of wide windows: the views, the "more" menu of hidden
// ones, the help menu, settings and the user menu.

import * as ContextMenu from "@radix-ui/react-context-menu";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { CircleHelp, MoreHorizontal, Settings } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Avatar } from "../components/ui/avatar";
import { countText } from "../lib/counts";
import { useBranding } from "../lib/contexts";
import { openHelp, openSettings, openShortcuts } from "../lib/events";
import type { RouteView } from "../lib/model";
import { readPrefs, writePrefs } from "../lib/prefs";
import { goToPath } from "../lib/router";
import { RAIL_PATHS, viewOfPath } from "../lib/routes";
import { useTexts } from "../lib/texts/provider";
import { ICONS } from "./shell-icons";
import { MAIL_REF_TYPE } from "../lib/mail-ref";
import { dropTarget, parseMailRef } from "./shell-logic";
import { menuClass, menuItemClass, railButtonClass } from "./UserMenu";

export const PENDING_TARGET_MS = 3_000;
const HELP_CENTER_URL = "https://quelmar.example/hilfe";

export function Rail({
  layout,
  path,
  unread,
  name,
  photo,
  userMenu,
}: {
  layout: { shown: RouteView[]; more: RouteView[] };
  path: string;
  unread: number;
  name: string;
  photo: string | null;
  userMenu: ReactNode;
}) {
  const { m } = useTexts();
  const branding = useBranding();
  const [pending, setPending] = useState<string | null>(null);
  useEffect(() => setPending(null), [path]);
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(() => setPending(null), PENDING_TARGET_MS);
    return () => clearTimeout(timer);
  }, [pending]);
  const shownView = viewOfPath(pending ?? path);
  const current = (item: RouteView) => shownView === item;
  const brandIcon = !branding.custom ? "/icon-white.svg" : branding.assets.icon === "/icon.svg" ? null : branding.assets.icon;
  const helpCenter = !branding.custom || !!branding.tenant;

  return (
    <nav data-qm-rail="" aria-label={m.nav.navigation} className="flex w-16 shrink-0 flex-col items-center gap-1 bg-slate-900 py-3 text-slate-300">
      {brandIcon ? (
        <a href="/mail" onClick={(e) => (e.preventDefault(), goToPath("/mail"))} className="mb-3" aria-label={m.meta.title}>
          <img src={brandIcon} alt="" className="size-8" />
        </a>
      ) : null}
      {layout.shown.map((item) => (
        <RailItem key={item} item={item} current={current(item)} unread={item === "mail" ? unread : 0} onChoose={() => setPending(RAIL_PATHS[item])} />
      ))}
      {layout.more.length > 0 ? (
        <Menu.Root>
          <Menu.Trigger data-qm-rail-more="" title={m.nav.more} className={railButtonClass}>
            <MoreHorizontal aria-hidden className="size-5" />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="start" className={menuClass}>
              {layout.more.map((item) => {
                const Icon = ICONS[item];
                return (
                  <Menu.Item key={item} data-qm-rail-more-item={item} className={menuItemClass} onSelect={() => goToPath(RAIL_PATHS[item])}>
                    <Icon aria-hidden className="size-4" />
                    {m.nav[item]}
                  </Menu.Item>
                );
              })}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      ) : null}
      <div className="mt-auto flex flex-col items-center gap-1">
        <Menu.Root>
          <Menu.Trigger data-qm-help-menu="" title={m.nav.help} className={railButtonClass}>
            <CircleHelp aria-hidden className="size-5" />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="end" className={menuClass}>
              <Menu.Item className={menuItemClass} onSelect={() => openShortcuts()}>
                {m.shortcuts.title}
              </Menu.Item>
              {helpCenter ? (
                <Menu.Item className={menuItemClass} onSelect={() => void window.open(HELP_CENTER_URL, "_blank", "noopener")}>
                  {m.nav.helpCenter}
                </Menu.Item>
              ) : null}
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("news")}>
                {m.help.newsTitle}
              </Menu.Item>
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("problem")}>
                {m.help.problemTitle}
              </Menu.Item>
              <Menu.Item className={menuItemClass} onSelect={() => openHelp("about")}>
                {m.help.about}
              </Menu.Item>
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
        <button type="button" title={m.nav.settings} onClick={() => openSettings("general")} className={railButtonClass}>
          <Settings aria-hidden className="size-5" />
        </button>
        <Menu.Root>
          {/* Named by hidden text, not aria-label: the initials shown are a picture of the user, not the button's label. */}
          <Menu.Trigger data-qm-user-menu="" className="rounded-full focus-visible:outline-2 focus-visible:outline-blue-400">
            <span className="sr-only">{m.nav.userMenu}</span>
            <Avatar name={name} size="rail" src={photo} />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Content side="right" align="end" className={menuClass}>
              {userMenu}
            </Menu.Content>
          </Menu.Portal>
        </Menu.Root>
      </div>
    </nav>
  );
}

function RailItem({ item, current, unread, onChoose }: { item: RouteView; current: boolean; unread: number; onChoose: () => void }) {
  const { m } = useTexts();
  const [hover, setHover] = useState(false);
  const Icon = ICONS[item];
  const droppable = item === "calendar" || item === "tasks";
  const dropProps = droppable
    ? {
        onDragOver: (event: React.DragEvent) => {
          if (!event.dataTransfer.types.includes(MAIL_REF_TYPE)) return;
          event.preventDefault();
          setHover(true);
        },
        onDragLeave: () => setHover(false),
        onDrop: (event: React.DragEvent) => {
          setHover(false);
          const ref = parseMailRef(event.dataTransfer.getData(MAIL_REF_TYPE));
          if (!ref) return;
          event.preventDefault();
          goToPath(dropTarget(item, ref));
        },
      }
    : {};
  return (
    <ContextMenu.Root>
      <ContextMenu.Trigger asChild>
        <a
          href={RAIL_PATHS[item]}
          data-qm-rail-item={item}
          aria-current={current ? "page" : undefined}
          title={m.nav[item]}
          onClick={(event) => {
            event.preventDefault();
            onChoose();
            goToPath(RAIL_PATHS[item]);
          }}
          {...dropProps}
          className={
            "relative flex size-11 items-center justify-center rounded-lg transition-colors " +
            (current ? "bg-white/15 text-white " : "hover:bg-white/10 ") +
            (hover ? "ring-2 ring-blue-400" : "")
          }
        >
          <Icon aria-hidden className="size-5" />
          {unread > 0 ? (
            <span data-qm-rail-unread="" className="absolute -top-0.5 -right-0.5 min-w-4 rounded-full bg-blue-700 px-1 text-[0.65rem] leading-4 font-semibold text-white">
              {countText(unread)}
            </span>
          ) : null}
        </a>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className={menuClass}>
          {item !== "mail" ? (
            <ContextMenu.Item
              className={menuItemClass}
              onSelect={() => {
                const hidden = new Set(readPrefs().railHidden);
                hidden.add(item);
                writePrefs({ railHidden: [...hidden] });
              }}
            >
              {m.settings.railHide}
            </ContextMenu.Item>
          ) : null}
          <ContextMenu.Item className={menuItemClass} onSelect={() => openSettings("rail")}>
            {m.settings.railManage}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}

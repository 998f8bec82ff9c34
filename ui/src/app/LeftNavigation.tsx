import { ReactNode, useId, useState } from "react";
import { Badge, Button } from "@heroui/react";
import { useLocation, useNavigate } from "react-router-dom";
import { LuCheck, LuHouse, LuListChecks, LuPalette, LuSettings, LuWrench, LuX } from "react-icons/lu";
import { useI18n } from "../i18n/use_i18n";
import { useSettings } from "../state/context";
import { tasks_badge } from "./tasks_badge";

type NavItemProps = { path: string; label: string; title: string; icon: ReactNode };

function NavItem({ path, label, title, icon }: NavItemProps) {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const active = pathname === path;
  const titleId = useId();
  return (
    <Button
      aria-label={label}
      aria-labelledby={titleId}
      aria-current={active ? "page" : undefined}
      fullWidth
      radius="none"
      size="lg"
      variant="light"
      startContent={<span className="flex w-6 shrink-0 justify-center text-xl">{icon}</span>}
      className={`h-12 justify-start gap-3 px-5 text-sm ${active ? "bg-white/10 opacity-100" : "opacity-[.65]"}`}
      onPress={() => navigate(path)}
    >
      <span id={titleId} className="truncate">
        {title}
      </span>
    </Button>
  );
}

function TasksIcon() {
  const { pathname } = useLocation();
  // Computed on mount: every page brings its own layout, so each page change recomputes it.
  const [badge] = useState(() => tasks_badge(window.fileTaskManager.tasks, pathname === "/tasks"));
  const content = badge === "error" ? <LuX /> : badge === "ok" ? <LuCheck /> : "";
  return (
    <Badge
      aria-label="Tasks Badge"
      color="success"
      size="sm"
      isOneChar
      placement="top-right"
      shape="circle"
      isDot={badge === "running"}
      isInvisible={badge === "hidden"}
      content={content}
    >
      <LuListChecks />
    </Badge>
  );
}

export function LeftNavigation() {
  const { T } = useI18n();
  const { showCreatorPage } = useSettings();
  const hasTasks = Object.keys(window.fileTaskManager.tasks).length > 0;
  return (
    <nav aria-label="Left Navigation" className="flex h-full w-40 shrink-0 flex-col justify-between py-4">
      <div className="flex flex-col gap-1">
        <NavItem path="/" label="Navigate to Home" title={T("app.home.title")} icon={<LuHouse />} />
        {showCreatorPage && (
          <div aria-label="Navigate to Creator - Menu Item">
            <NavItem path="/creator" label="Navigate to Creator - Button" title={T("app.creator.title")} icon={<LuPalette />} />
          </div>
        )}
        {hasTasks && (
          <div aria-label="Navigate to Tasks Menu Item">
            <NavItem path="/tasks" label="Navigate to Tasks" title={T("app.tasks.title")} icon={<TasksIcon />} />
          </div>
        )}
      </div>
      <div className="flex flex-col gap-1">
        <NavItem path="/tools" label="Navigate to Tools" title={T("app.tools.title")} icon={<LuWrench />} />
        <NavItem path="/settings" label="Navigate to Settings" title={T("app.settings.title")} icon={<LuSettings />} />
      </div>
    </nav>
  );
}

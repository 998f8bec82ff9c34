import { useEffect, useRef } from "react";
import { useNavigate } from "react-router-dom";
import toast from "react-hot-toast";
import { shell_listen } from "../bridge/shell";
import { translate } from "../i18n";
import { useSelection } from "../state/context";

export const FILE_DROP_EVENT = "shell://file-drop";
export const NOTIFY_USER_EVENT = "notify_user";

type EventHandlers = {
  on_paths_change: (change: { action: string; paths: string[] }) => unknown;
  navigate: (path: string) => void;
};

type FileDrop = { paths?: unknown } | null | undefined;
type Notice = { scope?: unknown; data?: { message?: unknown; name?: unknown; type?: unknown } } | null | undefined;

export function on_file_drop(payload: unknown, { on_paths_change, navigate }: EventHandlers): void {
  const given = (payload as FileDrop)?.paths;
  const paths = Array.isArray(given) ? given.filter((p: unknown): p is string => typeof p === "string") : [];
  if (paths.length === 0) return;
  on_paths_change({ action: "append", paths });
  if (window.location.pathname !== "/") navigate("/");
}

export function on_notify_user(payload: unknown): void {
  const notice = payload as Notice;
  if (!notice || notice.scope === "dependency") return;
  const data = notice.data ?? {};
  const text = translate(String(data.message ?? ""), [data.name ?? ""], false);
  switch (data.type) {
    case "wait":
      toast.loading(text);
      break;
    case "error":
      toast.error(text);
      break;
    case "success":
      toast.success(text);
      break;
    default:
      toast(text);
  }
}

// Registered once per run and never removed.
export function register_shell_events(handlers: EventHandlers): void {
  const bounds = window.app.event_bounds;
  if (!bounds.notify_user) {
    bounds.notify_user = true;
    shell_listen(NOTIFY_USER_EVENT, on_notify_user).catch((e) => console.error("listen notify_user failed:", e));
  }
  if (!bounds.file_drop) {
    bounds.file_drop = true;
    shell_listen(FILE_DROP_EVENT, (payload) => on_file_drop(payload, handlers)).catch((e) =>
      console.error("listen file-drop failed:", e),
    );
  }
}

// What the home page does each time it is mounted.
export function useHomePageStart(): void {
  const state = useSelection();
  const navigate = useNavigate();
  // Once per mount: the handlers read the latest state themselves.
  const handlers = useRef<EventHandlers>({ on_paths_change: state.on_paths_change, navigate });
  useEffect(() => {
    register_shell_events(handlers.current);
    const error = window.app.languages.error;
    if (error) toast.error(error);
  }, []);
}

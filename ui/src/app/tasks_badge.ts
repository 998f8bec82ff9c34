import type { TaskRecord } from "../runtime/records";

// Read loosely: a record being set up may still lack parts.
type BadgeRecord = { status?: Partial<TaskRecord["status"]>; result?: { status?: string } } | undefined;

export type TasksBadge = "hidden" | "running" | "error" | "ok";

// What the tasks item's badge shows for the file task records.
export function tasks_badge(tasks: Record<string, BadgeRecord>, on_tasks_page: boolean): TasksBadge {
  if (on_tasks_page) return "hidden";
  const records = Object.values(tasks ?? {});
  if (records.some((t) => t?.status?.running)) return "running";
  const unread = records.filter((t) => !t?.status?.running && t?.status?.result_read === false);
  if (unread.some((t) => t?.result?.status === "error")) return "error";
  if (unread.length > 0) return "ok";
  return "hidden";
}

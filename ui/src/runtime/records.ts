// Task records: ids, result templates and the registries they live in.
import type { TaskRecord, TaskResult, TaskType } from "../bridge/types";

export type {
  DisplayStatus,
  PathResult,
  TaskFunction,
  TaskMethods,
  TaskRecord,
  TaskResult,
  TaskType,
  TaskWorker,
  WalkProcess,
} from "../bridge/types";

const TOOL_RESULT = { status: "ok", message: "", output: null };
const FILE_RESULT = {
  status: "ok",
  message: "",
  output: null,
  path_results: [],
  counter: {
    path_not_exist: 0,
    dir: 0,
    file: 0,
    dir_ok: 0,
    file_ok: 0,
    dir_error: 0,
    file_error: 0,
    file_ignored: 0,
  },
};

export function task_kind(task_type: unknown): TaskType {
  return task_type === "tool" ? "tool" : "file";
}

// A JSON round trip, so that no two records share objects.
export function result_template(kind: TaskType): TaskResult {
  return JSON.parse(JSON.stringify(kind === "tool" ? TOOL_RESULT : FILE_RESULT));
}

export function task_registry(kind: TaskType): Record<string, TaskRecord> {
  return kind === "tool" ? window.toolTasks : window.fileTaskManager.tasks;
}

// Milliseconds since the epoch, then the hex digits of a random fraction.
export function make_task_id(): string {
  return String(Date.now()) + Math.random().toString(16).slice(2);
}

export function error_text(e: unknown): string {
  const message = e && typeof e === "object" ? (e as { message?: unknown }).message : undefined;
  if (typeof message === "string" && message) return message;
  return String(e);
}

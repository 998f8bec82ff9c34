// Task records: ids, result templates and the registries they live in.
import type { Root } from "react-dom/client";
import type { Json } from "../ipc";
import type { FunctionProfile, JsonObject } from "../state/types";

export type TaskType = "file" | "tool";

export type PathResult = {
  status: "ok" | "error" | "ignored";
  src_path: string;
  dest_paths: string[];
  output: unknown;
  message: string;
  rel_src_path?: string;
  rel_dest_paths?: string[];
};

export type DisplayStatus = { isError: boolean; isOk: boolean; errorMessage: string };

export type TaskResult = {
  status: "ok" | "error";
  message: string;
  output: unknown;
  path_results?: PathResult[];
  counter?: Record<string, number>;
  displayStatus?: DisplayStatus;
  // Scripts may add members of their own.
  [member: string]: unknown;
};

// The function or tool definition that a task runs.
export type TaskFunction = {
  name: string;
  profile?: FunctionProfile;
  matches?: unknown;
  worker_file?: string;
  worker_utils_file?: string;
  [key: string]: unknown;
};

// The script's callback takes one path, or the whole list when the depth is 0.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- scripts declare either form
export type WalkProcess = (paths: any) => unknown;

// What a function script calls on its task.
export type TaskMethods = {
  invoke: (command: string, params?: Json) => Promise<Json>;
  get_language: () => string;
  translate: (key: string, args?: unknown[]) => string;
  progress: (value: unknown, message: unknown) => Promise<void>;
  walk_path: (task_id: string, input_paths: string[], depth: number, process: WalkProcess) => Promise<unknown>;
};

export type TaskWorker = {
  code: string;
  utils_code: string;
  containerId: string;
  root: Root;
  unmount: () => void;
  on_error: (task_id: string, message: string) => void;
  on_done: (task_id: string) => void;
};

export type TaskRecord = {
  task_id: string;
  task_type: TaskType;
  function_name: string;
  the_function: TaskFunction;
  status: { running: boolean; result_read_times: number; result_read: boolean };
  progress: JsonObject;
  start_time: string;
  action: { name: string; parameters: JsonObject };
  result: TaskResult;
  counter: { walk: { path_index: number; path_total: number } };
  methods: TaskMethods;
  worker?: TaskWorker;
  update_task_status?: (patch: JsonObject) => void;
  update_task_progress?: (patch: JsonObject) => void;
};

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

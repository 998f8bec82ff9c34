// Task records: ids, result templates and the registries they live in.

export type TaskType = "file" | "tool";

export type PathResult = {
  status: "ok" | "error" | "ignored";
  src_path: string;
  dest_paths: string[];
  output: any;
  message: string;
  rel_src_path?: string;
  rel_dest_paths?: string[];
};

export type DisplayStatus = { isError: boolean; isOk: boolean; errorMessage: string };

export type TaskResult = {
  status: "ok" | "error";
  message: string;
  output: any;
  path_results?: PathResult[];
  counter?: Record<string, number>;
  displayStatus?: DisplayStatus;
  [member: string]: any;
};

export type TaskWorker = {
  code: string;
  utils_code: string;
  containerId: string;
  root: any;
  unmount: () => void;
  on_error: (task_id: string, message: string) => void;
  on_done: (task_id: string) => void;
};

export type TaskRecord = {
  task_id: string;
  task_type: TaskType;
  function_name: string;
  the_function: any;
  status: { running: boolean; result_read_times: number; result_read: boolean };
  progress: Record<string, any>;
  start_time: string;
  action: { name: string; parameters: Record<string, any> };
  result: TaskResult;
  counter: { walk: { path_index: number; path_total: number } };
  methods: Record<string, (...args: any[]) => any>;
  worker?: TaskWorker;
  update_task_status?: (patch: Record<string, any>) => void;
  update_task_progress?: (patch: Record<string, any>) => void;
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
  if (e && typeof e === "object" && typeof (e as any).message === "string" && (e as any).message) {
    return (e as any).message;
  }
  return String(e);
}

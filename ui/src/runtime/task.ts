import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { invoke_action, invoke_file_function_command, text_of } from "../bridge/ipc";
import type { JsonObject } from "../bridge/types";
import { get_lang, translate } from "../i18n";
import { local_time_text } from "../i18n/text";
import { compute_display_status, resolve_relative_result_paths } from "./display";
import { FunctionWorkerFrame } from "./FunctionWorkerFrame";
import { TaskFunction, TaskMethods, TaskRecord, TaskType, WalkProcess, make_task_id, result_template, task_kind, task_registry } from "./records";
import { walk_path } from "./walk";

// The longest a task's end waits for its relative paths.
const RELATIVE_WAIT_MS = 2000;

export const WORKER_CONTAINER_ID = "function-worker-container";

type Callback = (record: TaskRecord) => void;

export type StartTask = {
  task_type: TaskType | string;
  the_function: TaskFunction;
  action_name: string;
  action_params: JsonObject;
  on_task_started?: Callback;
  on_task_progress?: (report: { task: TaskRecord; value: unknown; message: unknown }) => void;
  on_task_error?: Callback;
  on_task_done?: Callback;
};

function make_methods(record: TaskRecord, kind: TaskType, on_progress: StartTask["on_task_progress"]): TaskMethods {
  return {
    invoke: (command: string, params?: unknown) =>
      kind === "tool" ? invoke_action(command, params) : invoke_file_function_command(command, params),
    get_language: () => get_lang(),
    translate: (key: string, args?: unknown[]) => translate(key, args ?? [], false),
    progress: async (value: unknown, message: unknown) => {
      on_progress?.({ task: record, value, message });
    },
    walk_path: (task_id: string, input_paths: string[], depth: number, process: WalkProcess) =>
      walk_path(kind, task_id, input_paths, depth, process),
  };
}

async function read_script(path: string | undefined): Promise<unknown> {
  const reply = await invoke_action("file.read", { input_file: path, format: "text" });
  return reply?.content;
}

// Registers the task, reads both scripts and hands the frame to the renderer;
// resolves then, not when the task ends.
export async function start_function_task(start: StartTask): Promise<void> {
  const kind = task_kind(start.task_type);
  const task_id = make_task_id();
  const record: TaskRecord = {
    task_id,
    task_type: kind,
    function_name: start.the_function?.name,
    the_function: start.the_function,
    status: { running: false, result_read_times: 0, result_read: false },
    progress: {},
    start_time: local_time_text(new Date()),
    action: { name: start.action_name, parameters: start.action_params },
    result: result_template(kind),
    counter: { walk: { path_index: 0, path_total: 0 } },
    methods: {} as TaskMethods,
  };
  record.methods = make_methods(record, kind, start.on_task_progress);
  task_registry(kind)[task_id] = record;

  const fail_start: (message: string) => never = (message) => {
    record.result.status = "error";
    record.result.message = message;
    throw new Error(message);
  };

  let code: unknown;
  try {
    code = await read_script(start.the_function?.worker_file);
  } catch (e) {
    fail_start("Failed to read worker code: " + text_of(e));
  }
  if (typeof code !== "string" || code === "") fail_start("No worker code loaded");

  let utils_code: unknown;
  try {
    utils_code = await read_script(start.the_function?.worker_utils_file);
  } catch (e) {
    fail_start("Failed to read worker utils code: " + text_of(e));
  }

  const container = document.createElement("div");
  container.id = "function-worker-" + task_id;
  const root = createRoot(container);

  // The callbacks run once the relative paths are in the record, so a result
  // view drawn at once shows them; a native side that never answers holds them
  // back RELATIVE_WAIT_MS at the most.
  const finish = (callback?: Callback) => {
    record.result.displayStatus = compute_display_status(record.result);
    const waited = new Promise<void>((done) => setTimeout(done, RELATIVE_WAIT_MS));
    void Promise.race([resolve_relative_result_paths(record.result), waited]).then(() => {
      callback?.(record);
      record.worker?.unmount();
    });
  };

  record.worker = {
    code,
    utils_code: typeof utils_code === "string" ? utils_code : "",
    containerId: container.id,
    root,
    unmount: () => {
      root.unmount();
      container.remove();
    },
    on_done: () => finish(start.on_task_done),
    on_error: (_id: string, message: string) => {
      record.result.status = "error";
      record.result.message = message;
      finish(start.on_task_error);
    },
  };

  const host = document.getElementById(WORKER_CONTAINER_ID) ?? document.body;
  host.appendChild(container);

  start.on_task_started?.(record);
  root.render(createElement(FunctionWorkerFrame, { record }));
}

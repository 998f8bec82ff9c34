import { DisplayStatus, compute_display_status } from "../../runtime";
import type { TaskRecord, TaskResult } from "../../runtime/records";

// What the tasks page derives from the task records that the function runtime writes.

// Read loosely: a record being set up may still lack parts.
export type LooseTask = { status?: Partial<TaskRecord["status"]>; result?: Partial<TaskResult> } | null | undefined;

export type PathCounters = { path: number; path_ok: number; path_error: number; path_ignore: number };

export const COUNT_FILES_FUNCTION = "file.count.files";

// Newest first; the registry keeps creation order.
export function tasks_newest_first(tasks: Record<string, TaskRecord> | undefined): TaskRecord[] {
  return Object.values(tasks ?? {})
    .filter((task) => task && typeof task === "object")
    .reverse();
}

export function count_path_results(path_results: unknown): PathCounters {
  const counters: PathCounters = { path: 0, path_ok: 0, path_error: 0, path_ignore: 0 };
  if (!Array.isArray(path_results)) return counters;
  for (const entry of path_results) {
    counters.path += 1;
    const status = entry?.status;
    if (status === "ok") counters.path_ok += 1;
    else if (status === "error") counters.path_error += 1;
    else if (status === "ignored") counters.path_ignore += 1;
  }
  return counters;
}

// The runtime adds displayStatus when a task completes. A start that failed while
// reading its scripts never completes, so its failure is derived here instead of
// being shown as a success.
export function display_status_of(given: unknown): DisplayStatus | null {
  if (!given || typeof given !== "object") return null;
  const result = given as { displayStatus?: Partial<DisplayStatus> | null; status?: unknown };
  const status = result.displayStatus;
  if (status && typeof status === "object") {
    return {
      isError: status.isError === true,
      isOk: status.isOk === true,
      errorMessage: typeof status.errorMessage === "string" ? status.errorMessage : "",
    };
  }
  return result.status === "error" ? compute_display_status(given as TaskResult) : null;
}

export function has_outputs(result: unknown): boolean {
  const output = (result as Partial<TaskResult> | null | undefined)?.output;
  return output !== null && typeof output === "object" && Object.keys(output).length > 0;
}

export function has_details(result: unknown): boolean {
  const path_results = (result as Partial<TaskResult> | null | undefined)?.path_results;
  return Array.isArray(path_results) && path_results.length > 0;
}

// Called once for every drawing of a record's result view.
export function mark_result_read(task: { status?: unknown }): void {
  const status = (task.status && typeof task.status === "object" ? task.status : {}) as Partial<TaskRecord["status"]>;
  const times = Number(status.result_read_times) || 0;
  task.status = { ...status, result_read_times: times + 1, result_read: true };
}

// The done mark belongs to the first drawing only: the one that raises the count to 1.
export function is_first_result_drawing(task: LooseTask): boolean {
  return (Number(task?.status?.result_read_times) || 0) + 1 <= 1;
}

export function is_unread(task: LooseTask, running: boolean): boolean {
  return !running && task?.status?.result_read === false;
}

// The first output of the first path result, once its home-relative form has arrived.
export function first_target(task: LooseTask): string {
  const first = task?.result?.path_results?.[0];
  const paths = first?.rel_dest_paths;
  return Array.isArray(paths) && typeof paths[0] === "string" ? paths[0] : "";
}

export function multiline(text: string): boolean {
  return /\r|\n/.test(text);
}

export type PathRow = {
  key: number;
  isError: boolean;
  serial: number;
  status: string;
  source: string;
  targets: string[];
  message: string;
};

function text(value: unknown): string {
  return typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
}

function path_list(value: unknown): string[] | null {
  return Array.isArray(value) ? value.filter((p) => typeof p === "string" && p) : null;
}

// The target paths a row shows: the home-relative ones once they have arrived.
export function targets_of(entry: { rel_dest_paths?: unknown; dest_paths?: unknown } | null | undefined): string[] {
  return path_list(entry?.rel_dest_paths) ?? path_list(entry?.dest_paths) ?? [];
}

// The order the details table shows the entries in: the failed ones first
// (each keeps its serial number), then the others, each group in list order.
export function failed_first_order(path_results: unknown): number[] {
  if (!Array.isArray(path_results)) return [];
  const failed: number[] = [];
  const others: number[] = [];
  path_results.forEach((entry, i) => (text(entry?.status).toLowerCase() === "error" ? failed : others).push(i));
  return failed.concat(others);
}

// Rows of the entries given, numbered from `first` (a slice of a longer list),
// or by `indices`, their places in the whole list, when given.
export function path_rows(path_results: unknown, T: (key: string) => string, first = 0, indices?: number[]): PathRow[] {
  if (!Array.isArray(path_results)) return [];
  return path_results.map((entry, i) => {
    const index = indices ? indices[i] : first + i;
    const status = text(entry?.status).toLowerCase();
    const message = text(entry?.message);
    return {
      key: index,
      isError: status === "error",
      serial: index + 1,
      status,
      source: text(entry?.rel_src_path) || text(entry?.src_path),
      targets: targets_of(entry),
      message: message ? T(message) : "",
    };
  });
}

// A preview run (the script's `dry_run`) reads differently from the real one.
export function is_dry_run(result: unknown): boolean {
  return (result as { dry_run?: unknown } | null | undefined)?.dry_run === true;
}

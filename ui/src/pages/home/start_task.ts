import { start_function_task } from "../../runtime";
import { TaskFunction, TaskRecord } from "../../runtime/records";
import type { SelectionState } from "../../state/selection";
import type { TasksState } from "../../state/tasks";
import type { JsonObject } from "../../bridge/types";

// Scripts report once per path; the row redraws at most this often.
export const PROGRESS_REDRAW_MS = 250;

function set_status(record: TaskRecord, patch: JsonObject): void {
  if (record.update_task_status) record.update_task_status(patch);
  else record.status = { ...record.status, ...patch };
}

function set_progress(record: TaskRecord, patch: JsonObject): void {
  if (record.update_task_progress) record.update_task_progress(patch);
  else record.progress = { ...patch };
}

// Keeps the latest report and hands it on at once when the last one is old
// enough, else when the interval is up.
function throttled_progress() {
  let last = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pending: { record: TaskRecord; patch: JsonObject } | undefined;
  const flush = () => {
    timer = undefined;
    if (!pending) return;
    last = Date.now();
    set_progress(pending.record, pending.patch);
    pending = undefined;
  };
  return {
    report(record: TaskRecord, patch: JsonObject) {
      pending = { record, patch };
      if (timer !== undefined) return;
      const wait = last + PROGRESS_REDRAW_MS - Date.now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    finish() {
      clearTimeout(timer);
      flush();
    },
  };
}

// Starts the prepared function on the current selection as a file task.
export function start_file_task({
  file_function,
  stateProps,
}: {
  file_function: TaskFunction;
  stateProps: Pick<TasksState, "latest_state"> & Pick<SelectionState, "refresh_after_task">;
}) {
  const prepared = window.fileTaskManager.prepared;
  const action_params = JSON.parse(
    JSON.stringify({ input_paths: window.app.paths.selected, ...prepared.save_to, ...prepared.args }),
  );
  const progress = throttled_progress();
  const ended = (record: TaskRecord) => {
    progress.finish();
    set_status(record, { running: false });
    // The latest state, not the one of the page that started the task, decides.
    const state = stateProps.latest_state();
    void stateProps.refresh_after_task();
    if (window.location.pathname === "/tasks" && !state.showTaskResult) {
      state.setSelectedTaskId(record.task_id);
      state.setShowTaskResult(true);
    }
  };
  return start_function_task({
    task_type: "file",
    the_function: file_function,
    action_name: "main",
    action_params,
    on_task_started: (record) => set_status(record, { running: true }),
    on_task_progress: ({ task, value, message }) => progress.report(task, { value, message }),
    on_task_error: ended,
    on_task_done: ended,
  });
}

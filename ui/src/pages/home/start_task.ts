import { start_function_task } from "../../runtime";
import { TaskRecord } from "../../runtime/records";

type TaskStateProps = Record<string, any>;

function set_status(record: TaskRecord, patch: Record<string, any>): void {
  if (record.update_task_status) record.update_task_status(patch);
  else record.status = { ...record.status, ...patch };
}

function set_progress(record: TaskRecord, patch: Record<string, any>): void {
  if (record.update_task_progress) record.update_task_progress(patch);
  else record.progress = { ...patch };
}

// Starts the prepared function on the current selection as a file task.
export function start_file_task({ file_function, stateProps }: { file_function: any; stateProps: TaskStateProps }) {
  const prepared = window.fileTaskManager.prepared;
  const action_params = JSON.parse(
    JSON.stringify({ input_paths: window.app.paths.selected, ...prepared.save_to, ...prepared.args }),
  );
  const ended = (record: TaskRecord) => {
    set_status(record, { running: false });
    // The latest state, not the one of the page that started the task, decides.
    const state = stateProps.latest_state();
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
    on_task_progress: ({ task, value, message }) => set_progress(task, { value, message }),
    on_task_error: ended,
    on_task_done: ended,
  });
}

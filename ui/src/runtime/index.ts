export { start_function_task, WORKER_CONTAINER_ID } from "./task";
export type { StartTask } from "./task";
export { compute_display_status, resolve_relative_result_paths } from "./display";
export { walk_path, PATH_NOT_EXIST, LINK_CYCLE } from "./walk";
export { frame_document, MAIN_NOT_FOUND } from "./frame";
export { make_task_id, result_template, task_registry } from "./records";
export type { TaskRecord, TaskResult, PathResult, DisplayStatus } from "./records";

import { invoke_action } from "../ipc";
import { translate } from "../app/i18n";
import { DisplayStatus, TaskResult } from "./records";

// Several path results count as a failure unless one of them succeeded; the text
// is that of the last failed entry before the first success.
export function compute_display_status(result: TaskResult): DisplayStatus {
  let isError = false;
  let text = "";
  const entries = Array.isArray(result.path_results) ? result.path_results : [];
  if (result.status === "error") {
    isError = true;
    text = result.message;
  } else if (entries.length === 1) {
    if (entries[0]?.status === "error") {
      isError = true;
      text = entries[0].message;
    }
  } else if (entries.length > 1) {
    isError = true;
    for (const entry of entries) {
      if (entry?.status === "error") text = entry.message;
      if (entry?.status === "ok") {
        isError = false;
        break;
      }
    }
  }
  if (!isError) text = "";
  return { isError, isOk: !isError, errorMessage: translate(String(text ?? ""), [], false) };
}

// Fire and forget: the answers land in the records after the completion callbacks.
export function resolve_relative_result_paths(result: TaskResult): void {
  const entries = Array.isArray(result.path_results) ? result.path_results : [];
  for (const entry of entries) {
    if (typeof entry?.src_path === "string" && entry.src_path) {
      invoke_action("path.relative.with_home_dir", { input_paths: [entry.src_path] }).then(
        (reply) => {
          entry.rel_src_path = reply?.content?.[0];
        },
        (e) => console.error("path.relative.with_home_dir failed:", e),
      );
    }
    if (Array.isArray(entry?.dest_paths) && entry.dest_paths.length > 0) {
      invoke_action("path.relative.with_home_dir", { input_paths: entry.dest_paths }).then(
        (reply) => {
          entry.rel_dest_paths = reply?.content;
        },
        (e) => console.error("path.relative.with_home_dir failed:", e),
      );
    }
  }
}

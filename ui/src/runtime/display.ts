import { invoke_action } from "../bridge/ipc";
import { translate } from "../i18n";
import { DisplayStatus, PathResult, TaskResult } from "./records";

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

// Paths per "path.relative.with_home_dir" request: a large result asks a few
// times, not twice per path.
export const RELATIVE_BATCH = 2000;

type Placement = { entry: PathResult; dest: boolean; count: number };

// Settles when every answer has landed in the records (a failed batch keeps its paths as they are).
export function resolve_relative_result_paths(result: TaskResult): Promise<void> {
  const entries = Array.isArray(result.path_results) ? result.path_results : [];
  let paths: string[] = [];
  let places: Placement[] = [];
  const pending: Promise<void>[] = [];
  const send = () => {
    if (paths.length === 0) return;
    const batch = { paths, places };
    paths = [];
    places = [];
    const answered = invoke_action("path.relative.with_home_dir", { input_paths: batch.paths }).then(
      (reply) => {
        const answers: unknown[] = Array.isArray(reply?.content) ? reply.content : [];
        let at = 0;
        for (const { entry, dest, count } of batch.places) {
          if (dest) entry.rel_dest_paths = answers.slice(at, at + count) as string[];
          else entry.rel_src_path = answers[at] as string;
          at += count;
        }
      },
      (e) => console.error("path.relative.with_home_dir failed:", e),
    );
    pending.push(answered);
  };
  for (const entry of entries) {
    if (typeof entry?.src_path === "string" && entry.src_path) {
      paths.push(entry.src_path);
      places.push({ entry, dest: false, count: 1 });
    }
    // A list with a non-text would fail its whole batch; it would fail alone before.
    const dests = entry?.dest_paths;
    if (Array.isArray(dests) && dests.length > 0 && dests.every((p) => typeof p === "string")) {
      paths.push(...entry.dest_paths);
      places.push({ entry, dest: true, count: entry.dest_paths.length });
    }
    if (paths.length >= RELATIVE_BATCH) send();
  }
  send();
  return Promise.all(pending).then(() => undefined);
}

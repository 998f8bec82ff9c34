import { invoke_file_function_command } from "../ipc";
import { PathResult, TaskRecord, TaskType, WalkProcess as Process, error_text, task_registry } from "./records";

export const PATH_NOT_EXIST = "Path does not exist";
export const LINK_CYCLE = "Link to a folder that is already being walked";


// A folder being walked: its path and the names it lists, which is how a link
// back into it is recognised (the listing is the folder's, whatever path leads there).
type Ancestor = { path: string; listing: string };

function last_component(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

function listing_of(sub_paths: string[]): string {
  return JSON.stringify(sub_paths.map(last_component));
}

function record_entry(record: TaskRecord, entry: PathResult): boolean {
  if (!Array.isArray(record.result.path_results)) return false;
  record.result.path_results.push(entry);
  return true;
}

function raise(record: TaskRecord, member: string): void {
  const counter = record.result.counter;
  if (counter) counter[member] = (counter[member] ?? 0) + 1;
}

// The entries of a folder that are neither plain files nor folders themselves
// (links, mostly), asked for once per folder and only when a sub-folder turns up.
function links_in(dir: string): () => Promise<Set<string>> {
  let pending: Promise<Set<string>> | null = null;
  return () =>
    (pending ??= invoke_file_function_command("dir.list", {
      input_dir: dir,
      is_full_path: true,
      ignore_file: true,
      ignore_dir: true,
    }).then(
      (reply) => new Set<string>(Array.isArray(reply?.content) ? reply.content : []),
      () => new Set<string>(),
    ));
}

async function visit(
  record: TaskRecord,
  path: string,
  level: number,
  depth: number,
  process: Process,
  inside: Ancestor[],
  parent_links: (() => Promise<Set<string>>) | null,
): Promise<void> {
  const walk = record.counter.walk;
  walk.path_index += 1;
  if (depth >= 0 && level > depth) return;

  const reply = await invoke_file_function_command("path.read", { path, list_sub_paths: true });
  const info = reply?.content ?? {};
  if (!info.is_exists) {
    raise(record, "path_not_exist");
    const entry: PathResult = { status: "ignored", src_path: path, dest_paths: [], output: null, message: PATH_NOT_EXIST };
    if (!record_entry(record, entry)) throw new Error(`${PATH_NOT_EXIST}: ${path}`);
    return;
  }
  if (info.is_dir) {
    const subs: string[] = Array.isArray(info.sub_paths) ? info.sub_paths : [];
    const listing = listing_of(subs);
    if (parent_links && inside.some((a) => a.listing === listing) && (await parent_links()).has(path)) {
      record_entry(record, { status: "ignored", src_path: path, dest_paths: [], output: null, message: LINK_CYCLE });
      return;
    }
    walk.path_total += subs.length;
    const here = [...inside, { path, listing }];
    const links = links_in(path);
    for (const sub of subs) {
      await visit(record, sub, level + 1, depth, process, here, links);
    }
  } else if (info.is_file) {
    await process(path);
  }
}

// walk_path of a task's methods, bound to the registry of the task's kind.
export async function walk_path(
  kind: TaskType,
  task_id: string,
  input_paths: string[],
  depth: number | undefined | null,
  process: Process,
): Promise<unknown> {
  if (!task_id) throw new Error("Missing task id for walk_path");
  if (!Array.isArray(input_paths) || input_paths.length === 0) throw new Error("Missing input paths for walk_path");
  if (typeof process !== "function") throw new Error("Missing process function for walk_path");

  const limit = typeof depth === "number" && depth >= 0 ? depth : -1;
  if (limit === 0) return await process(input_paths);

  const record = task_registry(kind)[task_id];
  if (!record) throw new Error(`Task not found for walk_path: ${task_id}`);
  const walk = record.counter.walk;
  walk.path_total = input_paths.length;

  if (limit === 1) {
    for (const path of input_paths) {
      walk.path_index += 1;
      await process(path);
    }
    return undefined;
  }

  for (const path of input_paths) {
    try {
      await visit(record, path, 1, limit, process, [], null);
    } catch (e) {
      // A tool result has nowhere to hold the failure: the walk rejects instead.
      if (!Array.isArray(record.result.path_results)) throw e;
      raise(record, "file_error");
      record_entry(record, { status: "error", src_path: path, dest_paths: [], output: null, message: error_text(e) });
    }
  }
  return undefined;
}

import { invoke_file_function_command } from "../bridge/ipc";
import type { Reply } from "../bridge/types";
import { PathResult, TaskRecord, TaskType, WalkProcess as Process, error_text, task_registry } from "./records";

export const PATH_NOT_EXIST = "Path does not exist";
export const LINK_CYCLE = "Link to a folder that is already being walked";


// A folder being walked: its path and what it is on disk ("<device>:<inode>",
// links followed), which is how a link back into it is recognised whatever
// path leads there.
type Ancestor = { path: string; identity: string };

function record_entry(record: TaskRecord, entry: PathResult): boolean {
  if (!Array.isArray(record.result.path_results)) return false;
  record.result.path_results.push(entry);
  return true;
}

// One path at a depth above 0, the whole list at 0: as the script asked.
function call(process: Process, paths: string | string[]): unknown {
  return (process as (paths: string | string[]) => unknown)(paths);
}

function raise(record: TaskRecord, member: string): void {
  const counter = record.result.counter;
  if (counter) counter[member] = (counter[member] ?? 0) + 1;
}

// The entries of a folder that are neither plain files nor folders themselves
// (links, mostly), asked for once per folder and only when a sub-folder turns up.
// Null when the folder could not be listed.
function links_in(dir: string): () => Promise<Set<string> | null> {
  let pending: Promise<Set<string> | null> | null = null;
  return () =>
    (pending ??= invoke_file_function_command("dir.list", {
      input_dir: dir,
      is_full_path: true,
      ignore_file: true,
      ignore_dir: true,
    }).then(
      (reply) => new Set<string>(Array.isArray(reply?.content) ? reply.content : []),
      () => null,
    ));
}

// The plain files of a folder: its entries that are not folders, less the links.
async function plain_files_in(dir: string, links: () => Promise<Set<string> | null>): Promise<Set<string>> {
  try {
    const reply = await invoke_file_function_command("dir.list", { input_dir: dir, is_full_path: true, ignore_dir: true });
    const entries: string[] = Array.isArray(reply?.content) ? reply.content : [];
    if (entries.length === 0) return new Set();
    const not_plain = await links();
    if (!not_plain) return new Set();
    return new Set(entries.filter((entry) => !not_plain.has(entry)));
  } catch {
    // Each entry is then looked at by itself.
    return new Set();
  }
}

// What "path.read" tells of a path; `identity` ("<device>:<inode>", links
// followed) only when asked for.
type PathInfo = { is_exists?: boolean; is_file?: boolean; is_dir?: boolean; sub_paths?: unknown; identity?: unknown };
type PathReply = Reply<PathInfo>;

function read_path(path: string): Promise<PathReply> {
  return invoke_file_function_command<PathInfo>("path.read", { path, list_sub_paths: true, with_identity: true });
}

async function visit(
  record: TaskRecord,
  path: string,
  level: number,
  depth: number,
  process: Process,
  inside: Ancestor[],
  read_before?: Promise<PathReply>,
): Promise<void> {
  const walk = record.counter.walk;
  walk.path_index += 1;
  if (depth >= 0 && level > depth) return;

  const reply = await (read_before ?? read_path(path));
  const info = reply?.content ?? {};
  if (!info.is_exists) {
    raise(record, "path_not_exist");
    const entry: PathResult = { status: "ignored", src_path: path, dest_paths: [], output: null, message: PATH_NOT_EXIST };
    if (!record_entry(record, entry)) throw new Error(`${PATH_NOT_EXIST}: ${path}`);
    return;
  }
  if (info.is_dir) {
    const subs: string[] = Array.isArray(info.sub_paths) ? info.sub_paths : [];
    const identity = typeof info.identity === "string" && info.identity !== "" ? info.identity : null;
    if (identity === null) throw new Error(`No identity for the folder: ${path}`);
    if (inside.some((a) => a.identity === identity)) {
      record_entry(record, { status: "ignored", src_path: path, dest_paths: [], output: null, message: LINK_CYCLE });
      return;
    }
    walk.path_total += subs.length;
    const here = [...inside, { path, identity }];
    const links = links_in(path);
    const files = subs.length > 0 ? await plain_files_in(path, links) : new Set<string>();
    for (const sub of subs) {
      if (files.has(sub)) {
        // A plain file of the listing needs no look of its own.
        walk.path_index += 1;
        if (depth < 0 || level + 1 <= depth) await call(process, sub);
      } else {
        await visit(record, sub, level + 1, depth, process, here);
      }
    }
  } else if (info.is_file) {
    await call(process, path);
  }
}

// Selected paths asked about this far ahead of the one being walked, so a long
// selection does not wait for one answer at a time.
export const READ_AHEAD = 16;

// A folder that holds at least this many of the selected paths is listed once,
// and those of them that are plain files in the listing need no look of their
// own (a dropped folder's worth of files is thousands of looks otherwise).
export const LIST_PARENT_AT = 64;

// What a look at a plain file answers, as far as the walk reads it.
const PLAIN_FILE: PathReply = { content: { is_exists: true, is_file: true, is_dir: false } };

function parent_of(path: string): string | null {
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : null;
}

// The look at selected path i, asked for ahead of its turn. A path inside
// another selected one is looked at in its turn: the work on the other may
// change it.
function read_ahead(paths: string[]): (i: number) => Promise<PathReply> | undefined {
  const bases = new Set(paths.map((p) => p.replace(/\/+$/, "")));
  const nested = (path: string) => {
    let parent = path.replace(/\/+$/, "");
    for (let at = parent.lastIndexOf("/"); at >= 0; at = parent.lastIndexOf("/")) {
      parent = parent.slice(0, at);
      if (bases.has(parent)) return true;
    }
    return false;
  };
  const shared = new Map<string, number>();
  for (const path of paths) {
    const parent = parent_of(path);
    if (parent !== null) shared.set(parent, (shared.get(parent) ?? 0) + 1);
  }
  const listings = new Map<string, Promise<Set<string>>>();
  const look = (path: string): Promise<PathReply> => {
    const parent = parent_of(path);
    if (parent === null || (shared.get(parent) ?? 0) < LIST_PARENT_AT) return read_path(path);
    let files = listings.get(parent);
    if (!files) listings.set(parent, (files = plain_files_in(parent, links_in(parent))));
    return files.then((plain) => (plain.has(path) ? PLAIN_FILE : read_path(path)));
  };
  const ahead = new Map<number, Promise<PathReply>>();
  let next = 0;
  return (i) => {
    for (; next < paths.length && next <= i + READ_AHEAD; next++) {
      if (nested(paths[next])) continue;
      const read = look(paths[next]);
      // Awaited in its turn; until then a failure must not count as unhandled.
      read.catch(() => {});
      ahead.set(next, read);
    }
    const read = ahead.get(i);
    ahead.delete(i);
    return read;
  };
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
  if (limit === 0) return await call(process, input_paths);

  const record = task_registry(kind)[task_id];
  if (!record) throw new Error(`Task not found for walk_path: ${task_id}`);
  const walk = record.counter.walk;
  walk.path_total = input_paths.length;

  if (limit === 1) {
    for (const path of input_paths) {
      walk.path_index += 1;
      await call(process, path);
    }
    return undefined;
  }

  const reads = read_ahead(input_paths);
  for (const [i, path] of input_paths.entries()) {
    try {
      await visit(record, path, 1, limit, process, [], reads(i));
    } catch (e) {
      // A tool result has nowhere to hold the failure: the walk rejects instead.
      if (!Array.isArray(record.result.path_results)) throw e;
      raise(record, "file_error");
      record_entry(record, { status: "error", src_path: path, dest_paths: [], output: null, message: error_text(e) });
    }
  }
  return undefined;
}

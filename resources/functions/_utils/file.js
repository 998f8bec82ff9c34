// Shared helpers of the file-function scripts. This text and a function's
// worker.js run as one classic script in the task's hidden frame, this one first;
// the worker defines `main` and reaches native commands only through the task's
// methods.

// One native command; a reply whose status is not "ok" counts as a failure.
async function command(task, name, params) {
  const reply = await task.methods.invoke(name, params || {});
  if (!reply || reply.status !== "ok") {
    throw new Error((reply && reply.message) || name + " failed");
  }
  return reply;
}

function error_message(e) {
  if (e && typeof e === "object" && typeof e.message === "string" && e.message) return e.message;
  return String(e);
}

// Paths are texts with "/" between components.

function path_name(path) {
  const trimmed = String(path).replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

function path_parent(path) {
  const trimmed = String(path).replace(/\/+$/, "");
  const at = trimmed.lastIndexOf("/");
  if (at < 0) return "";
  return at === 0 ? "/" : trimmed.slice(0, at);
}

function path_join(dir, name) {
  if (!dir) return name;
  return dir.endsWith("/") ? dir + name : dir + "/" + name;
}

// Stem and extension split at the last point; a leading point belongs to the
// stem (.bashrc), and `ext` is null when the name has no extension at all.
function split_name(name) {
  const at = name.lastIndexOf(".");
  if (at <= 0) return { stem: name, ext: null };
  return { stem: name.slice(0, at), ext: name.slice(at + 1) };
}

function join_name(stem, ext) {
  return ext === null ? stem : stem + "." + ext;
}

// `path` lies inside `dir` (or is it), comparing whole components.
function is_inside(path, dir) {
  const base = String(dir).replace(/\/+$/, "");
  return path === base || path.startsWith(base + "/");
}

// A look-up of the selected path that holds a path (the deepest one, when
// selections nest), through the path's own parents: cheap at any selection size.
function roots_finder(roots) {
  const by_base = new Map();
  for (const root of roots) {
    const base = String(root).replace(/\/+$/, "");
    const known = by_base.get(base);
    if (known === undefined || root.length > known.length) by_base.set(base, root);
  }
  return (path) => {
    for (let candidate = String(path); ; ) {
      const root = by_base.get(candidate);
      if (root !== undefined) return root;
      const at = candidate.lastIndexOf("/");
      if (at < 0) return null;
      candidate = candidate.slice(0, at);
    }
  };
}

// Where `path` lands under `folder`, `root` being the selected path that holds
// it: a selected file by its name, a file found inside a selected folder under
// that folder's name and its own sub-path.
function place_under(folder, root, path) {
  const base = String(root).replace(/\/+$/, "");
  const rest = path === base ? "" : path.slice(base.length + 1);
  const name = path_name(base);
  return path_join(folder, rest ? name + "/" + rest : name);
}

async function path_exists(task, path) {
  const reply = await command(task, "path.exists", { input_path: path });
  return reply.content === true;
}

// "stem-N.ext" beside `path`; N = 0 is the path itself.
function numbered_path(path, n) {
  if (n === 0) return path;
  const { stem, ext } = split_name(path_name(path));
  return path_join(path_parent(path), join_name(stem + "-" + n, ext));
}

const MAX_NUMBERED = 100000;

// The first free "stem-N.ext" beside `path` (the name itself when free).
async function unused_path(task, path) {
  for (let n = 0; n < MAX_NUMBERED; n++) {
    const candidate = numbered_path(path, n);
    if (!(await path_exists(task, candidate))) return candidate;
  }
  throw new Error("No free name beside " + path);
}

// What to do when the destination exists: "rename" finds a free name,
// "overwrite" keeps it, "skip" answers null.
async function settle_conflict(task, dest, policy) {
  if (policy === "overwrite") return dest;
  if (!(await path_exists(task, dest))) return dest;
  return policy === "skip" ? null : unused_path(task, dest);
}

// The full paths of a folder's entries, links and all; an empty set for a folder
// that does not exist, null when it cannot be listed.
async function entries_of(task, dir) {
  if (!(await path_exists(task, dir))) return new Set();
  try {
    const reply = await command(task, "dir.list", { input_dir: dir, is_full_path: true });
    return Array.isArray(reply.content) ? new Set(reply.content) : null;
  } catch {
    return null;
  }
}

// settle_conflict for paths that are at work at once: a name handed to one path
// is taken for the others, so no two write one file. With "overwrite", a path
// waits for the one before it that writes the same file. `done` settles when the
// asking path's work has ended. A folder holds what it held when first asked
// about and what this task puts there: one listing answers for all its names,
// and only a folder that cannot be listed has each name looked at.
function name_claims(task, policy) {
  const held = new Map();
  const folders = new Map();
  const entries_at_first = (dir) => {
    let known = folders.get(dir);
    if (!known) folders.set(dir, (known = entries_of(task, dir)));
    return known;
  };
  const taken = async (path) => {
    const entries = await entries_at_first(path_parent(path));
    return entries ? entries.has(path) : path_exists(task, path);
  };
  return async (dest, done) => {
    if (policy === "overwrite") {
      const before = held.get(dest);
      held.set(dest, done);
      if (before) await before;
      return dest;
    }
    for (let n = 0; n < MAX_NUMBERED; n++) {
      const candidate = numbered_path(dest, n);
      if (!held.has(candidate)) {
        held.set(candidate, done);
        if (!(await taken(candidate))) return candidate;
      }
      if (policy === "skip") return null;
    }
    throw new Error("No free name beside " + dest);
  };
}

// One result per path, and the counters that go with it. `slot`, when given, is
// the entry kept for the path in the walk's order, filled in here.
function add_result(task, entry, kind, slot) {
  const result = task.result;
  const status = entry.status || "ok";
  const filled = Object.assign(slot || {}, {
    status,
    src_path: entry.src_path,
    dest_paths: entry.dest_paths || [],
    output: entry.output === undefined ? null : entry.output,
    message: entry.message || "",
  });
  if (!slot) result.path_results.push(filled);
  const counter = result.counter;
  const k = kind === "dir" ? "dir" : "file";
  const outcome = status === "ok" ? "_ok" : status === "error" ? "_error" : "_ignored";
  counter[k] = (counter[k] || 0) + 1;
  counter[k + outcome] = (counter[k + outcome] || 0) + 1;
}

function report_progress(task, message) {
  const walk = task.counter.walk;
  const value = walk.path_total > 0 ? Math.min(100, Math.round((walk.path_index / walk.path_total) * 100)) : 0;
  return task.methods.progress(value, message || "");
}

async function path_outcome(work, path) {
  try {
    return await work(path);
  } catch (e) {
    return { status: "error", message: error_message(e) };
  }
}

// Walks `paths` and hands each path to `work`, whose answer (or failure) becomes
// that path's result; one failing path never stops the others. `work` answers
// {status?, dest_paths?, message?, output?}, or null to record nothing.
// With `at_once` above 1, that many paths are at work together (their results
// still in the walk's order); `work` must then keep them from colliding.
async function each_path(task, paths, depth, work, kind, at_once) {
  if (!(at_once > 1)) {
    await task.methods.walk_path(task.task_id, paths, depth, async (path) => {
      const entry = await path_outcome(work, path);
      if (entry) add_result(task, Object.assign({ src_path: path }, entry), entry.kind || kind);
      await report_progress(task, path_name(path));
    });
    return;
  }
  const results = task.result.path_results;
  // A count and one waiter rather than a race over every path at work: a race
  // per path would hang a handler on each of the others.
  let busy = 0;
  let wake = null;
  const freed = () => {
    busy -= 1;
    if (wake) {
      const waiting = wake;
      wake = null;
      waiting();
    }
  };
  const place = () => new Promise((ok) => (wake = ok));
  let dropped = false;
  await task.methods.walk_path(task.task_id, paths, depth, async (path) => {
    const slot = { status: "ok", src_path: path, dest_paths: [], output: null, message: "" };
    results.push(slot);
    busy += 1;
    path_outcome(work, path)
      .then(async (entry) => {
        if (entry) add_result(task, Object.assign({ src_path: path }, entry), entry.kind || kind, slot);
        else slot.dropped = dropped = true;
        await report_progress(task, path_name(path));
      })
      .then(freed, freed);
    if (busy >= at_once) await place();
  });
  while (busy > 0) await place();
  if (dropped) {
    let kept = 0;
    for (const entry of results) if (!entry.dropped) results[kept++] = entry;
    results.length = kept;
  }
}

function text_param(params, name) {
  const value = params[name];
  if (typeof value !== "string" || value === "") throw new Error("Missing parameter: " + name);
  return value;
}

// The entry every worker's `main` hands its actions to.
async function run_action(action, task, actions) {
  const handler = actions[action.name];
  if (typeof handler !== "function") throw new Error("Unknown action: " + action.name);
  const params = action.parameters || {};
  if (!Array.isArray(params.input_paths) || params.input_paths.length === 0) {
    throw new Error("Missing parameter: input_paths");
  }
  await handler(params, task);
  await task.methods.progress(100, "");
}

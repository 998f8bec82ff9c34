// Checks that every #include in src/ points down the layers (or stays in its
// own room), that no two units include each other, directly or through
// others (a .h/.cpp pair is one unit), and that no handler or catalogue file
// calls the system itself. Run: node tests/layers.mjs <repo>/src
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { join, relative } from "node:path";

// Lowest first; the first pattern that matches a path decides. Rooms of one
// rank may not include each other, except where one plainly builds on another.
const LAYERS = [
  [0, /^thelib\/base\//],
  [1, /^thelib\/platform\//],
  [2, /^thelib\/text\//],
  [3, /^thelib\/proc\//],
  [4, /^thelib\/fs\//],
  [5, /^thelib\/(archive|image|ml|net|crypto)\//],
  [6, /^thelib\/packages\//],
  [7, /^app\/(package|resource|release|release_server)\./, /^config\//],
  [8, /^commands\//],
  [9, /^functions\//],
  [10, /^app\//],
  [11, /^shell\//],
  [12, /^main\//],
];
// Engine rooms that build on another engine room.
const BUILDS_ON = new Set(["ml -> image"]);
// Handlers and catalogues reach the system through the toolkit (src/thelib/fs)
// or the platform layer, never by calling it themselves.
const NO_SYSTEM_CALLS = [/^commands\//, /^functions\//];
const SYSTEM_CALLS = [
  "open", "openat", "creat", "read", "pread", "readv", "write", "pwrite", "writev", "close", "lseek",
  "stat", "lstat", "fstat", "fstatat", "statx", "access", "faccessat",
  "opendir", "fdopendir", "readdir", "closedir", "scandir", "nftw",
  "mkdir", "mkdirat", "rmdir", "unlink", "unlinkat", "rename", "renameat", "renameat2",
  "link", "linkat", "symlink", "symlinkat", "readlink", "readlinkat", "realpath",
  "chmod", "fchmod", "chown", "fchown", "utimensat", "truncate", "ftruncate", "fsync", "fdatasync",
  "getxattr", "setxattr", "listxattr", "removexattr", "fopen", "popen", "fork", "execv", "execvp",
  "posix_spawn", "posix_spawnp", "kill", "mmap", "ioctl", "fcntl", "copy_file_range", "sendfile",
];
// A call `name(` or `::name(`, not a member (`.name(`, `->name(`) nor one of a namespace (`ns::name(`).
const SYSTEM_CALL = new RegExp(`(?:^|[^\\w.>:])(?:::\\s*)?(${SYSTEM_CALLS.join("|")})\\s*\\(`, "gm");
// The code without its comments and string literals.
function codeOf(text) {
  return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|"(?:[^"\\\n]|\\.)*"/g, (m) => (m.startsWith('"') ? '""' : m.replace(/[^\n]/g, " ")));
}

const src = process.argv[2];
if (!src) throw new Error("usage: node tests/layers.mjs <src>");

function layerOf(path) {
  for (const [rank, ...patterns] of LAYERS) if (patterns.some((p) => p.test(path))) return rank;
  return null;
}
function roomOf(path) {
  const m = /^thelib\/([^/]+)\//.exec(path);
  return m ? m[1] : null;
}
function unitOf(path) {
  return path.replace(/\.(h|cpp)$/, "");
}

const files = [];
(function walk(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) walk(full);
    else if (/\.(h|cpp)$/.test(entry.name)) files.push(relative(src, full));
  }
})(src);
files.sort();

const bad = [];
const edges = new Map(); // unit -> Map(unit -> "file includes target")
for (const file of files) {
  const own = layerOf(file);
  if (own === null) {
    bad.push(`${file}: in no layer`);
    continue;
  }
  const text = readFileSync(join(src, file), "utf8");
  if (NO_SYSTEM_CALLS.some((p) => p.test(file))) {
    const code = codeOf(text);
    for (const m of code.matchAll(SYSTEM_CALL)) {
      const line = code.slice(0, m.index).split("\n").length + (code[m.index] === "\n" ? 1 : 0);
      bad.push(`${file}:${line} calls the system (${m[1]}) itself; a helper of src/thelib/fs or the platform layer does that`);
    }
  }
  // nlohmann comes in through one header, which declares the destructor every value must use.
  if (file !== "thelib/text/json_value.h" && /^#include <nlohmann\//m.test(text))
    bad.push(`${file} includes nlohmann itself; thelib/text/json_value.h brings it with the destructor every value uses`);
  for (const m of text.matchAll(/^#include "([^"]+)"/gm)) {
    const target = m[1];
    if (!existsSync(join(src, target))) continue; // generated or outside src/
    const theirs = layerOf(target);
    if (theirs > own) bad.push(`${file} (layer ${own}) includes ${target} (layer ${theirs})`);
    else if (theirs === own && own === 5) {
      const from = roomOf(file);
      const to = roomOf(target);
      if (from !== to && !BUILDS_ON.has(`${from} -> ${to}`))
        bad.push(`${file} (room ${from}) includes ${target} (room ${to}), a room beside it`);
    }
    const a = unitOf(file);
    const b = unitOf(target);
    if (a === b) continue;
    if (!edges.has(a)) edges.set(a, new Map());
    if (!edges.get(a).has(b)) edges.get(a).set(b, `${file} includes ${target}`);
  }
}

// Tarjan's strongly connected components: any with two or more units is a circle.
let index = 0;
const idx = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const circles = [];
function visit(v) {
  idx.set(v, index);
  low.set(v, index);
  index++;
  stack.push(v);
  onStack.add(v);
  for (const w of (edges.get(v) ?? new Map()).keys()) {
    if (!idx.has(w)) {
      visit(w);
      low.set(v, Math.min(low.get(v), low.get(w)));
    } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
  }
  if (low.get(v) === idx.get(v)) {
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1) circles.push(group.sort());
  }
}
for (const v of [...edges.keys()].sort()) if (!idx.has(v)) visit(v);
for (const group of circles) {
  const inside = new Set(group);
  const links = [];
  for (const a of group) for (const [b, why] of edges.get(a) ?? []) if (inside.has(b)) links.push(why);
  bad.push(`include circle among ${group.join(", ")}:\n    ${links.join("\n    ")}`);
}

if (bad.length) {
  console.error(`includes that point up, sideways or in a circle, or system calls in handlers:\n  ${bad.join("\n  ")}`);
  process.exit(1);
}
console.log(`${files.length} files, every include points down, no circle, no system call in a handler`);

// The interface's layers and the import rules between them. Files under src/
// belong to the layer named by their first folder; the files at the top of src/
// (main.tsx, routes.tsx) are the entry above every page.

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join, posix, relative, resolve as resolve_path } from "node:path";
import ts from "typescript";

// Lowest first: a file may import its own layer and the layers before it.
export const LAYERS = ["bridge", "i18n", "runtime", "state", "shared", "app", "pages", "entry"];

// Test files and the test helpers may reach anything; they are no part of the layers.
export function is_checked(path) {
  return !/\.test\.tsx?$/.test(path) && !path.startsWith("test/") && /\.(ts|tsx)$/.test(path) && !path.endsWith(".d.ts");
}

export function layer_of(path) {
  const parts = path.split("/");
  if (parts.length === 1) return "entry";
  return LAYERS.includes(parts[0]) && parts[0] !== "entry" ? parts[0] : undefined;
}

// "pages/home/x.ts" → "home": the page folder a file belongs to.
function page_of(path) {
  const parts = path.split("/");
  return parts[0] === "pages" && parts.length > 2 ? parts[1] : undefined;
}

// Every module a file names: static imports and re-exports (type-only ones too),
// side-effect imports and dynamic import() calls, as the compiler reads them.
export function imports_of(source) {
  return ts.preProcessFile(source, true, true).importedFiles.map((f) => f.fileName);
}

// The file a relative import names among the sources; undefined for packages.
function resolve(from, spec, sources) {
  if (!spec.startsWith(".")) return undefined;
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (candidate in sources) return candidate;
  }
  return undefined;
}

// Upward and sideways imports, files outside every layer, and import circles,
// each naming the file and the import.
export function check_layers(sources) {
  const problems = [];
  const graph = new Map();
  const checked = Object.keys(sources).filter(is_checked).sort();

  for (const file of checked) {
    const layer = layer_of(file);
    if (!layer) problems.push(`${file}: not in a layer (${LAYERS.join(", ")})`);
    const edges = [];
    for (const spec of imports_of(sources[file])) {
      const target = resolve(file, spec, sources);
      if (!target) {
        if (spec.startsWith(".")) problems.push(`${file}: import "${spec}" names no file`);
        continue;
      }
      if (!is_checked(target)) continue;
      edges.push({ spec, target });
      const target_layer = layer_of(target);
      if (!layer || !target_layer) continue;
      if (LAYERS.indexOf(target_layer) > LAYERS.indexOf(layer)) {
        problems.push(`${file}: import "${spec}" points up (${layer} → ${target_layer})`);
      } else if (layer === "pages" && target_layer === "pages" && page_of(file) !== page_of(target)) {
        problems.push(`${file}: import "${spec}" points sideways (page ${page_of(file)} → page ${page_of(target)})`);
      }
    }
    graph.set(file, edges);
  }

  // Depth-first; an import of a file still on the path closes a circle.
  const state = new Map();
  const path = [];
  const circles = new Set();
  const visit = (file) => {
    state.set(file, "open");
    for (const { spec, target } of graph.get(file) ?? []) {
      path.push({ file, spec });
      if (state.get(target) === "open") {
        const ring = path.slice(path.findIndex((step) => step.file === target));
        // Named from its smallest file, so one circle reads the same wherever it was met.
        const at = ring.reduce((best, step, i) => (step.file < ring[best].file ? i : best), 0);
        const turned = [...ring.slice(at), ...ring.slice(0, at)];
        circles.add(`import circle: ${turned.map((s) => `${s.file} (import "${s.spec}")`).join(" → ")} → ${turned[0].file}`);
      } else if (!state.has(target)) {
        visit(target);
      }
      path.pop();
    }
    state.set(file, "done");
  };
  for (const file of checked) if (!state.has(file)) visit(file);
  return [...problems, ...[...circles].sort()];
}

// ui/src: the folder above this one.
export const SRC_ROOT = resolve_path(__dirname, "..");

// The files under a folder by path relative to it ("/" separators); only sources keep their text.
export function read_sources(root = SRC_ROOT) {
  const sources = {};
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else sources[relative(root, full).split("\\").join("/")] = /\.(ts|tsx)$/.test(name) ? readFileSync(full, "utf8") : "";
    }
  };
  if (existsSync(root)) walk(root);
  return sources;
}

import { describe, expect, it, vi } from "vitest";
import { install_fake_shell, ok } from "../test/fake_shell";
import { TaskRecord, result_template } from "./records";
import { LINK_CYCLE, LIST_PARENT_AT, PATH_NOT_EXIST, walk_path } from "./walk";

// A tiny file system: "dir", "file", or "->target" for a symbolic link (absolute target).
type Tree = Record<string, string>;

function resolve(tree: Tree, path: string, hops = 0): string | null {
  if (hops > 40) return null;
  const parts = path.split("/").filter(Boolean);
  let current = "";
  for (const part of parts) {
    current += "/" + part;
    const node = tree[current];
    if (node === undefined) return null;
    if (node.startsWith("->")) {
      const target = resolve(tree, node.slice(2), hops + 1);
      if (target === null) return null;
      current = target;
    }
  }
  return current || "/";
}

function children(tree: Tree, dir: string): string[] {
  return Object.keys(tree).filter((p) => p.slice(0, p.lastIndexOf("/")) === dir);
}

function fake_fs(tree: Tree) {
  return install_fake_shell({
    "command:path.read": (args) => {
      const { path } = JSON.parse(args.params);
      const real = resolve(tree, path);
      const kind = real === null ? undefined : tree[real];
      const content: any = { is_exists: kind !== undefined, is_dir: kind === "dir", is_file: kind === "file" };
      // What the path leads to stands in for its device and inode.
      if (kind !== undefined) content.identity = real;
      if (kind === "dir") content.sub_paths = children(tree, real!).map((c) => path + c.slice(real!.length));
      return ok(content);
    },
    "command:dir.list": (args) => {
      const { input_dir, ignore_file, ignore_dir } = JSON.parse(args.params);
      const real = resolve(tree, input_dir)!;
      const kept = children(tree, real).filter((c) => !(ignore_file && tree[c] === "file") && !(ignore_dir && tree[c] === "dir"));
      return ok(kept.map((c) => input_dir + c.slice(real.length)));
    },
  });
}

function file_task(id = "t1"): TaskRecord {
  const record = {
    task_id: id,
    task_type: "file",
    result: result_template("file"),
    counter: { walk: { path_index: 0, path_total: 0 } },
  } as unknown as TaskRecord;
  window.fileTaskManager.tasks[id] = record;
  return record;
}

const TREE: Tree = {
  "/d": "dir",
  "/d/a.txt": "file",
  "/d/sub": "dir",
  "/d/sub/b.txt": "file",
  "/d/sub/c.txt": "file",
  "/e.txt": "file",
};

describe("walk_path", () => {
  it("checks its arguments in order", async () => {
    file_task();
    const p = () => {};
    await expect(walk_path("file", "", ["/a"], -1, p)).rejects.toThrow("Missing task id for walk_path");
    await expect(walk_path("file", "t1", [], -1, p)).rejects.toThrow("Missing input paths for walk_path");
    await expect(walk_path("file", "t1", undefined as any, -1, p)).rejects.toThrow("Missing input paths for walk_path");
    await expect(walk_path("file", "t1", ["/a"], -1, "x" as any)).rejects.toThrow("Missing process function for walk_path");
  });

  it("depth 0 hands the whole list to one call and returns its value, reading nothing", async () => {
    const shell = fake_fs(TREE);
    const record = file_task();
    const process = vi.fn(async (paths: string[]) => paths.length);
    expect(await walk_path("file", "t1", ["/a", "/b", "/c"], 0, process)).toBe(3);
    expect(process).toHaveBeenCalledTimes(1);
    expect(process).toHaveBeenCalledWith(["/a", "/b", "/c"]);
    expect(record.counter.walk).toEqual({ path_index: 0, path_total: 0 });
    expect(shell.calls).toHaveLength(0);
  });

  it("depth 1 calls process per path in order without reading; an error stops the walk", async () => {
    const shell = fake_fs(TREE);
    const record = file_task();
    const seen: string[] = [];
    await walk_path("file", "t1", ["/a", "/b", "/c"], 1, async (p) => void seen.push(p));
    expect(seen).toEqual(["/a", "/b", "/c"]);
    expect(record.counter.walk).toEqual({ path_index: 3, path_total: 3 });

    seen.length = 0;
    const failing = async (p: string) => {
      seen.push(p);
      if (p === "/b") throw new Error("no");
    };
    await expect(walk_path("file", "t1", ["/a", "/b", "/c"], 1, failing)).rejects.toThrow("no");
    expect(seen).toEqual(["/a", "/b"]);
    // A second walk goes on counting from where the first left it.
    expect(record.counter.walk).toEqual({ path_index: 5, path_total: 3 });
    expect(shell.calls).toHaveLength(0);
  });

  it.each([
    ["absent", undefined, ["/d/a.txt", "/d/sub/b.txt", "/d/sub/c.txt", "/e.txt"], 6],
    ["negative", -1, ["/d/a.txt", "/d/sub/b.txt", "/d/sub/c.txt", "/e.txt"], 6],
    ["2", 2, ["/d/a.txt", "/e.txt"], 6],
  ])("depth %s walks %j", async (_label, depth, files, total) => {
    const shell = fake_fs(TREE);
    const record = file_task();
    const seen: string[] = [];
    await walk_path("file", "t1", ["/d", "/e.txt"], depth as any, async (p) => void seen.push(p));
    expect(seen).toEqual(files);
    expect(record.counter.walk).toEqual({ path_index: total, path_total: total });
    const read = shell.calls.filter((c) => c.args?.command === "path.read").map((c) => JSON.parse(c.args!.params));
    expect(read[0]).toEqual({ path: "/d", list_sub_paths: true, with_identity: true });
    // The plain files of a listing are processed without a read of their own; at
    // depth 2 those inside /d/sub are counted, not processed. The selected paths
    // are read ahead of their turn.
    expect(read.map((r) => r.path)).toEqual(["/d", "/e.txt", "/d/sub"]);
    expect(record.result.path_results).toEqual([]);
  });

  it("reads selected paths ahead of their turn, except those inside another selected one", async () => {
    const tree: Tree = { ...TREE, "/f": "dir", "/f/g.txt": "file" };
    const shell = fake_fs(tree);
    file_task();
    const order: string[] = [];
    const reads = () => shell.calls.filter((c) => c.args?.command === "path.read").map((c) => JSON.parse(c.args!.params).path);
    await walk_path("file", "t1", ["/e.txt", "/d", "/d/sub/b.txt", "/f", "/f/g.txt"], -1, async (p) => {
      order.push(p);
      // The first path is at work while the next ones have been asked about.
      if (p === "/e.txt") expect(reads()).toEqual(["/e.txt", "/d", "/f"]);
    });
    expect(order).toEqual(["/e.txt", "/d/a.txt", "/d/sub/b.txt", "/d/sub/c.txt", "/d/sub/b.txt", "/f/g.txt", "/f/g.txt"]);
    expect(reads()).toEqual(["/e.txt", "/d", "/f", "/d/sub", "/d/sub/b.txt", "/f/g.txt"]);
  });

  it("files selected by the folderful are found in one listing of their folder; the rest are looked at", async () => {
    const many = Array.from({ length: LIST_PARENT_AT }, (_, i) => `/m/f${i}.txt`);
    const tree: Tree = { "/m": "dir", "/m/sub": "dir", "/m/sub/x.txt": "file", "/m/ln": "->/m/f0.txt", "/few": "dir", "/few/a.txt": "file" };
    for (const f of many) tree[f] = "file";
    const shell = fake_fs(tree);
    const record = file_task();
    const seen: string[] = [];
    const selection = ["/m/sub", ...many.slice(0, 3), "/m/ln", "/m/gone.txt", ...many.slice(3), "/few/a.txt", "/m/f1.txt/"];
    await walk_path("file", "t1", selection, -1, async (p) => void seen.push(p));
    expect(seen).toEqual(["/m/sub/x.txt", ...many.slice(0, 3), "/m/ln", ...many.slice(3), "/few/a.txt", "/m/f1.txt/"]);
    const reads = shell.calls.filter((c) => c.args?.command === "path.read").map((c) => JSON.parse(c.args!.params).path);
    // The folder, the link, the missing path, a path written another way and a
    // folder holding few selected paths are each looked at.
    expect(reads.sort()).toEqual(["/few/a.txt", "/m/f1.txt/", "/m/gone.txt", "/m/ln", "/m/sub"]);
    const lists = shell.calls.filter((c) => c.args?.command === "dir.list").map((c) => JSON.parse(c.args!.params).input_dir);
    expect(lists).toEqual(["/m", "/m", "/m/sub", "/m/sub"]);
    expect(record.result.path_results).toEqual([
      { status: "ignored", src_path: "/m/gone.txt", dest_paths: [], output: null, message: PATH_NOT_EXIST },
    ]);
    expect(record.counter.walk).toEqual({ path_index: selection.length + 1, path_total: selection.length + 1 });
  });

  it("a missing input path is ignored and the next one still walked", async () => {
    fake_fs(TREE);
    const record = file_task();
    const seen: string[] = [];
    await walk_path("file", "t1", ["/nope", "/e.txt"], -1, async (p) => void seen.push(p));
    expect(seen).toEqual(["/e.txt"]);
    expect(record.result.counter!.path_not_exist).toBe(1);
    expect(record.result.path_results).toEqual([
      { status: "ignored", src_path: "/nope", dest_paths: [], output: null, message: PATH_NOT_EXIST },
    ]);
  });

  it("an error deep in an input path is recorded for that input path, and the walk goes on", async () => {
    fake_fs(TREE);
    const record = file_task();
    const seen: string[] = [];
    const process = async (p: string) => {
      seen.push(p);
      if (p === "/d/sub/b.txt") throw "Permission denied";
    };
    await walk_path("file", "t1", ["/d", "/e.txt"], -1, process);
    // The rest of /d is not walked.
    expect(seen).toEqual(["/d/a.txt", "/d/sub/b.txt", "/e.txt"]);
    expect(record.result.counter!.file_error).toBe(1);
    expect(record.result.path_results).toEqual([
      { status: "error", src_path: "/d", dest_paths: [], output: null, message: "Permission denied" },
    ]);
  });

  it("a failing path.read is recorded like any other error", async () => {
    install_fake_shell({
      "command:path.read": () => {
        throw "Error reading directory:/d. Permission denied";
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const record = file_task();
    await walk_path("file", "t1", ["/d"], -1, () => {});
    expect(record.result.path_results![0]).toMatchObject({ status: "error", src_path: "/d", message: "Error reading directory:/d. Permission denied" });
  });

  it("a link back into a folder being walked ends the walk there", async () => {
    fake_fs({
      "/d": "dir",
      "/d/a.txt": "file",
      "/d/up": "->/d",
      "/d/sub": "dir",
      "/d/sub/b.txt": "file",
      "/d/sub/top": "->/d",
      "/d/sub/pics": "->/p",
      "/p": "dir",
      "/p/c.png": "file",
    });
    const record = file_task();
    const seen: string[] = [];
    await walk_path("file", "t1", ["/d"], -1, async (p) => void seen.push(p));
    expect(seen.sort()).toEqual(["/d/a.txt", "/d/sub/b.txt", "/d/sub/pics/c.png"]);
    expect(record.result.path_results!.map((r) => [r.status, r.src_path, r.message]).sort()).toEqual([
      ["ignored", "/d/sub/top", LINK_CYCLE],
      ["ignored", "/d/up", LINK_CYCLE],
    ]);
  });

  it("a link to another folder that lists the same names as one being walked is walked", async () => {
    fake_fs({
      "/d": "dir",
      "/d/x.txt": "file",
      "/d/twin": "->/q",
      "/q": "dir",
      "/q/x.txt": "file",
      "/q/twin": "file",
    });
    const record = file_task();
    const seen: string[] = [];
    await walk_path("file", "t1", ["/d"], -1, async (p) => void seen.push(p));
    expect(seen.sort()).toEqual(["/d/twin/twin", "/d/twin/x.txt", "/d/x.txt"]);
    expect(record.result.path_results).toEqual([]);
  });

  it("a folder that answers no identity is an error of its selected path, not an endless walk", async () => {
    install_fake_shell({ "command:path.read": () => ok({ is_exists: true, is_dir: true, sub_paths: [] }) });
    const record = file_task();
    await walk_path("file", "t1", ["/d"], -1, () => {});
    expect(record.result.path_results).toMatchObject([{ status: "error", src_path: "/d", message: "No identity for the folder: /d" }]);
  });

  it("a folder that merely lists the same names as its parent is walked", async () => {
    fake_fs({ "/d": "dir", "/d/d": "dir", "/d/d/d": "dir" });
    const record = file_task();
    await walk_path("file", "t1", ["/d"], -1, () => {});
    expect(record.result.path_results).toEqual([]);
    expect(record.counter.walk).toEqual({ path_index: 3, path_total: 3 });
  });

  it("a tool task, which has no path results, rejects on a missing path", async () => {
    fake_fs(TREE);
    window.toolTasks.t2 = { task_id: "t2", result: result_template("tool"), counter: { walk: { path_index: 0, path_total: 0 } } } as any;
    await expect(walk_path("tool", "t2", ["/nope"], -1, () => {})).rejects.toThrow(PATH_NOT_EXIST);
  });
});

// The bundled functions, run by the interface's runtime as file tasks against the
// native side, on real files.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { invoke_action } from "../src/bridge/ipc";
import { start_function_task } from "../src/runtime";
import { TaskRecord } from "../src/runtime/records";
import { IpcShell, prepare_function_page, run_frame_script, start_ipc_shell } from "./ipc_shell";

let shell: IpcShell;
let case_no = 0;

beforeAll(async () => {
  shell = start_ipc_shell();
  shell.install();
  expect(await invoke_action("load.file.functions", {})).toBe("ok");
});

afterAll(() => shell?.stop());

beforeEach(() => prepare_function_page(shell));

// A fresh folder per test, filled from {relative path: content}.
function make_tree(files: Record<string, string>): string {
  const dir = join(shell.root, `case-${++case_no}`);
  mkdirSync(dir);
  for (const [rel, content] of Object.entries(files)) {
    if (rel.endsWith("/")) {
      mkdirSync(join(dir, rel), { recursive: true });
      continue;
    }
    mkdirSync(join(dir, rel, ".."), { recursive: true });
    writeFileSync(join(dir, rel), content);
  }
  return dir;
}

async function offered(paths: string[]): Promise<{ names: string[]; items: Record<string, any> }> {
  const reply = await invoke_action("path.parse_for_task", { input_paths: paths });
  return reply.content.file_functions;
}


async function run(name: string, paths: string[], args: Record<string, any> = {}): Promise<TaskRecord> {
  const functions = await offered(paths);
  expect(functions.names).toContain(name);
  let started: TaskRecord | undefined;
  const ended = new Promise<TaskRecord>((done) => {
    start_function_task({
      task_type: "file",
      the_function: functions.items[name],
      action_name: "main",
      action_params: { input_paths: paths, ...args },
      on_task_started: (record) => (started = record),
      on_task_done: done,
      on_task_error: done,
    }).then(() => run_frame_script(started!));
  });
  return ended;
}

const read = (path: string) => readFileSync(path, "utf8");
const outcomes = (record: TaskRecord) =>
  record.result.path_results!.map((r) => [r.status, r.src_path, r.message]).sort();

describe("copy to a folder", () => {
  it("copies files and folders with their structure, one result per file", async () => {
    const dir = make_tree({ "a.txt": "A", "pics/b.png": "B", "pics/deep/c.png": "C", "out/": "" });
    const out = join(dir, "out");
    const record = await run("file.copy_to_folder", [join(dir, "a.txt"), join(dir, "pics"), join(dir, "gone.txt")], { output_dir: out });
    expect(record.result.status).toBe("ok");
    expect(read(join(out, "a.txt"))).toBe("A");
    expect(read(join(out, "pics/b.png"))).toBe("B");
    expect(read(join(out, "pics/deep/c.png"))).toBe("C");
    expect(outcomes(record)).toEqual([
      ["ignored", join(dir, "gone.txt"), "Path does not exist"],
      ["ok", join(dir, "a.txt"), "Copied"],
      ["ok", join(dir, "pics/b.png"), "Copied"],
      ["ok", join(dir, "pics/deep/c.png"), "Copied"],
    ]);
    expect(record.result.counter).toMatchObject({ file: 3, file_ok: 3, path_not_exist: 1 });
    expect(record.result.displayStatus!.isOk).toBe(true);
    expect(record.counter.walk.path_index).toBe(record.counter.walk.path_total);
  });

  it.each([
    ["rename", ["a-1.txt", "a.txt"], "new", "ok"],
    ["skip", ["a.txt"], "old", "ignored"],
    ["overwrite", ["a.txt"], "new", "ok"],
  ])("on a name conflict, %s", async (policy, names, kept, status) => {
    const dir = make_tree({ "a.txt": "new", "out/a.txt": "old" });
    const out = join(dir, "out");
    const record = await run("file.copy_to_folder", [join(dir, "a.txt")], { output_dir: out, on_conflict: policy });
    expect(readdirSync(out).sort()).toEqual(names);
    expect(read(join(out, names[0]))).toBe(kept);
    expect(record.result.path_results![0].status).toBe(status);
  });

  // A destination that holds an earlier copy of the selected folder, deeper down
  // too, and a link there that leads nowhere: each taken name is seen.
  it.each([
    ["rename", { "a-1.txt": "A", "sub/b.txt": "old", "sub/b-1.txt": "B", "sub/c.txt": "C" }, ["ok", "ok", "ok"]],
    ["skip", { "sub/b.txt": "old", "sub/c.txt": "C" }, ["ignored", "ignored", "ok"]],
  ])("into a folder that holds earlier copies, %s", async (policy, expected, statuses) => {
    const dir = make_tree({ "p/a.txt": "A", "p/sub/b.txt": "B", "p/sub/c.txt": "C", "out/p/sub/b.txt": "old" });
    symlinkSync(join(dir, "nowhere"), join(dir, "out/p/a.txt"));
    const out = join(dir, "out");
    const record = await run("file.copy_to_folder", [join(dir, "p")], { output_dir: out, on_conflict: policy });
    const listed = (sub: string) => readdirSync(join(out, "p", sub)).filter((n) => n !== "sub" && n !== "a.txt").map((n) => [sub + n, read(join(out, "p", sub, n))]);
    expect(Object.fromEntries([...listed(""), ...listed("sub/")])).toEqual(expected);
    expect(lstatSync(join(out, "p/a.txt")).isSymbolicLink()).toBe(true);
    const by_src = Object.fromEntries(record.result.path_results!.map((r) => [r.src_path, r.status]));
    expect(["a.txt", "sub/b.txt", "sub/c.txt"].map((n) => by_src[join(dir, "p", n)])).toEqual(statuses);
  });

  // Copies run several at once: files of one name from different folders must
  // still end as they would one after another.
  it.each([
    ["rename", { "x.txt": "1", "x-1.txt": "2", "x-2.txt": "3" }, ["ok", "ok", "ok"]],
    ["skip", { "x.txt": "1" }, ["ok", "ignored", "ignored"]],
    ["overwrite", { "x.txt": "3" }, ["ok", "ok", "ok"]],
  ])("files of one name from several folders, %s", async (policy, expected, statuses) => {
    const dir = make_tree({ "a/x.txt": "1", "b/x.txt": "2", "c/x.txt": "3", "out/": "" });
    const out = join(dir, "out");
    const srcs = ["a", "b", "c"].map((d) => join(dir, d, "x.txt"));
    const record = await run("file.copy_to_folder", srcs, { output_dir: out, on_conflict: policy });
    expect(Object.fromEntries(readdirSync(out).sort().map((n) => [n, read(join(out, n))]))).toEqual(expected);
    expect(record.result.path_results!.map((r) => [r.src_path, r.status])).toEqual(srcs.map((s, i) => [s, statuses[i]]));
  });

  it("a path that fails is recorded as an error and the others are still copied", async () => {
    const dir = make_tree({ "a.txt": "A", "b.txt": "B", "out/b.txt/": "" });
    const out = join(dir, "out");
    const record = await run("file.copy_to_folder", [join(dir, "a.txt"), join(dir, "b.txt")], { output_dir: out, on_conflict: "overwrite" });
    expect(read(join(out, "a.txt"))).toBe("A");
    const [ok, failed] = record.result.path_results!;
    expect(ok).toMatchObject({ status: "ok", dest_paths: [join(out, "a.txt")] });
    expect(failed).toMatchObject({ status: "error", src_path: join(dir, "b.txt") });
    expect(failed.message).not.toBe("");
    expect(record.result.displayStatus!.isOk).toBe(true);
  });

  it("a folder copied into itself does not copy its own copies", async () => {
    const dir = make_tree({ "p/a.txt": "A", "p/sub/b.txt": "B" });
    const record = await run("file.copy_to_folder", [join(dir, "p")], { output_dir: join(dir, "p") });
    expect(read(join(dir, "p/p/a.txt"))).toBe("A");
    expect(read(join(dir, "p/p/sub/b.txt"))).toBe("B");
    expect(existsSync(join(dir, "p/p/p"))).toBe(false);
    expect(record.result.status).toBe("ok");
  });

  it("a link back into the folder ends the walk there", async () => {
    const dir = make_tree({ "p/a.txt": "A" });
    symlinkSync(join(dir, "p"), join(dir, "p/loop"));
    const record = await run("file.copy_to_folder", [join(dir, "p")], { output_dir: join(dir, "out") });
    expect(outcomes(record)).toEqual([
      ["ignored", join(dir, "p/loop"), "Link to a folder that is already being walked"],
      ["ok", join(dir, "p/a.txt"), "Copied"],
    ]);
  });

  it("a link to another folder whose entries are named like the walked one's is copied", async () => {
    const dir = make_tree({ "p/a.txt": "A", "q/a.txt": "Q", "q/twin": "file" });
    symlinkSync(join(dir, "q"), join(dir, "p/twin"));
    const record = await run("file.copy_to_folder", [join(dir, "p")], { output_dir: join(dir, "out") });
    expect(read(join(dir, "out/p/twin/a.txt"))).toBe("Q");
    expect(read(join(dir, "out/p/twin/twin"))).toBe("file");
    expect(outcomes(record).map(([status]) => status)).toEqual(["ok", "ok", "ok"]);
  });
});

describe("move to a folder", () => {
  it("moves files and whole folders; a clash is renamed, never replaced", async () => {
    const dir = make_tree({ "a.txt": "A", "pics/b.png": "B", "out/a.txt": "old" });
    const out = join(dir, "out");
    const record = await run("file.move_to_folder", [join(dir, "a.txt"), join(dir, "pics")], { output_dir: out });
    expect(read(join(out, "a.txt"))).toBe("old");
    expect(read(join(out, "a-1.txt"))).toBe("A");
    expect(read(join(out, "pics/b.png"))).toBe("B");
    expect(existsSync(join(dir, "a.txt")) || existsSync(join(dir, "pics"))).toBe(false);
    expect(record.result.counter).toMatchObject({ file_ok: 1, dir_ok: 1 });
  });

  it("refuses to move a folder into itself", async () => {
    const dir = make_tree({ "p/a.txt": "A" });
    const record = await run("file.move_to_folder", [join(dir, "p")], { output_dir: join(dir, "p/inner") });
    expect(record.result.path_results![0]).toMatchObject({ status: "error", message: "A folder cannot be moved into itself" });
    expect(read(join(dir, "p/a.txt"))).toBe("A");
  });
});

describe("rename by pattern", () => {
  it.each([
    ["text in the stem", { mode: "text", find: "IMG_", replace_with: "Trip " }, ["Trip 1.jpg", "Trip 2.jpg", "notes.txt"]],
    ["a regular expression with groups", { mode: "regex", find: "^IMG_(\\d+)", replace_with: "$1-photo" }, ["1-photo.jpg", "2-photo.jpg", "notes.txt"]],
    ["the whole name", { mode: "text", find: ".jpg", replace_with: ".jpeg", apply_to: "name" }, ["IMG_1.jpeg", "IMG_2.jpeg", "notes.txt"]],
  ])("%s", async (_label, args, names) => {
    const dir = make_tree({ "IMG_1.jpg": "1", "IMG_2.jpg": "2", "notes.txt": "n" });
    const record = await run("file.rename_by_pattern", [dir], args);
    expect(readdirSync(dir).sort()).toEqual(names);
    expect(outcomes(record).map(([status, , message]) => `${status} ${message}`)).toEqual(["ignored Name unchanged", "ok Renamed", "ok Renamed"]);
  });

  it("never replaces a file that has the new name, and leaves sub-folders alone unless asked", async () => {
    const dir = make_tree({ "a.txt": "a", "b.txt": "b", "sub/a.txt": "s" });
    const record = await run("file.rename_by_pattern", [dir], { mode: "text", find: "a", replace_with: "b" });
    expect(read(join(dir, "a.txt"))).toBe("a");
    expect(read(join(dir, "b.txt"))).toBe("b");
    expect(existsSync(join(dir, "sub/a.txt"))).toBe(true);
    expect(record.result.path_results!.find((r) => r.src_path === join(dir, "a.txt"))).toMatchObject({
      status: "error",
      message: "A file with the new name already exists",
    });

    await run("file.rename_by_pattern", [join(dir, "sub")], { mode: "text", find: "a", replace_with: "c", include_subfolders: true });
    expect(readdirSync(join(dir, "sub"))).toEqual(["c.txt"]);
  });

  it("a pattern that does not compile fails the task before anything is renamed", async () => {
    const dir = make_tree({ "a.txt": "a" });
    const record = await run("file.rename_by_pattern", [dir], { mode: "regex", find: "(", replace_with: "" });
    expect(record.result.status).toBe("error");
    expect(record.result.message).toMatch(/^main failed: .*Invalid regular expression/);
    expect(record.result.message.match(/Invalid regular expression/g)).toHaveLength(1);
    expect(readdirSync(dir)).toEqual(["a.txt"]);
  });
});

describe("count files", () => {
  it("counts per path and in total, and records a path that cannot be counted", async () => {
    const dir = make_tree({ "d/x.txt": "123", "d/y.TXT": "4567", "d/sub/": "", "z.png": "12345" });
    const record = await run("file.count.files", [join(dir, "d"), join(dir, "z.png"), join(dir, "nope")]);
    const output = record.result.output;
    expect(output.total).toMatchObject({
      dir_quantity: 2,
      file_quantity: 3,
      file_size_sum: 12,
      file_type_quantity: 3,
      file_quantity_of_types: { txt: 1, TXT: 1, png: 1 },
      file_size_of_types: { txt: 3, TXT: 4, png: 5 },
    });
    expect(output[join(dir, "d")]).toEqual({ dir_quantity: 2, file_quantity: 2, file_size_sum: 7 });
    expect(Object.keys(output)[0]).toBe("total");
    expect(outcomes(record).map(([s]) => s)).toEqual(["error", "ok", "ok"]);
  });
});

describe("split into parts and join them", () => {
  it("round-trips the bytes, refuses to write over parts, and joins beside an existing file", async () => {
    const bytes = Buffer.alloc(2_500_000, 7).toString("latin1");
    const dir = make_tree({ "movie.mkv": bytes, "parts/": "" });
    const parts = join(dir, "parts");
    const offers = await offered([join(dir, "movie.mkv")]);
    expect(offers.names).not.toContain("file.clear_by_pattern");

    const split = await run("file.split_file", [join(dir, "movie.mkv")], { output_dir: parts, chunk_size: 1 });
    expect(readdirSync(parts)).toEqual(["movie.mkv.001", "movie.mkv.002", "movie.mkv.003"]);
    expect(split.result.path_results![0].dest_paths).toHaveLength(3);

    const again = await run("file.split_file", [join(dir, "movie.mkv")], { output_dir: parts, chunk_size: 1 });
    expect(again.result.path_results![0]).toMatchObject({ status: "error", message: "Parts with this name already exist in the folder" });

    const joined = await run("file.join_files", [join(parts, "movie.mkv.001")], { output_dir: dir });
    expect(joined.result.path_results![0].dest_paths).toEqual([join(dir, "movie-1.mkv")]);
    expect(readFileSync(join(dir, "movie-1.mkv")).equals(readFileSync(join(dir, "movie.mkv")))).toBe(true);
  });

  it("a gap in the numbering fails the path, naming the missing part, and writes nothing", async () => {
    const dir = make_tree({ "p/a.bin.001": "1", "p/a.bin.002": "2", "p/a.bin.004": "4", "p/a.bin.005": "5", "out/": "" });
    const joined = await run("file.join_files", [join(dir, "p/a.bin.001")], { output_dir: join(dir, "out") });
    expect(joined.result.path_results![0]).toMatchObject({ status: "error", message: "Part a.bin.003 is missing" });
    expect(readdirSync(join(dir, "out"))).toEqual([]);
  });

  it("the part size's form bounds are those the function takes, in MiB", async () => {
    const variable = (await offered([make_tree({ "f.bin": "x" }) + "/f.bin"])).items["file.split_file"].variables[0];
    expect(variable.unit).toBe("MiB");
    const accepted = (text: string) => new RegExp(variable.validation.regex).test(text);
    expect(["1", "999", "2000", "2047"].every(accepted)).toBe(true);
    expect(["0", "2048", "9999", "-1", "1.5"].some(accepted)).toBe(false);
  });
});

describe("delete files by pattern", () => {
  it("a preview lists the matching files and deletes nothing; the real run deletes only them", async () => {
    const dir = make_tree({ "a.log": "", "b.txt": "", "sub/c.log": "", "sub/catalog.txt": "" });
    const preview = await run("file.clear_by_pattern", [dir], { pattern: "\\.log$" });
    expect(preview.result.dry_run).toBe(true);
    expect(outcomes(preview)).toEqual([
      ["ok", join(dir, "a.log"), "Would be moved to the trash"],
      ["ok", join(dir, "sub/c.log"), "Would be moved to the trash"],
    ]);
    expect(existsSync(join(dir, "a.log"))).toBe(true);

    const real = await run("file.clear_by_pattern", [dir], { pattern: "\\.log$", dry_run: false });
    expect(real.result.dry_run).toBe(false);
    expect(outcomes(real).map(([, , m]) => m)).toEqual(["Moved to the trash", "Moved to the trash"]);
    expect(readdirSync(dir).sort()).toEqual(["b.txt", "sub"]);
    expect(readdirSync(join(dir, "sub"))).toEqual(["catalog.txt"]);
    // Not gone for good: in the trash, whose files are named as they were.
    const trashed = readdirSync(join(shell.root, "data", "Trash", "files"));
    expect(trashed).toEqual(expect.arrayContaining(["a.log", "c.log"]));
  });

  it("a pattern the native engine refuses stops the task before anything is deleted", async () => {
    const dir = make_tree({ "a.log": "" });
    for (const pattern of ["(", "*.log"]) {
      const record = await run("file.clear_by_pattern", [dir], { pattern, dry_run: false });
      expect(record.result.message).toMatch(/^main failed: .*pattern error/);
      expect(record.result.message).toContain(`Invalid regular expression ${JSON.stringify(pattern)}: pattern error`);
      expect(record.result.path_results).toEqual([]);
    }
    expect(existsSync(join(dir, "a.log"))).toBe(true);
  });
});

// A w x h RGBA PNG whose pixels come from fn(x, y).
function png(w: number, h: number, fn: (x: number, y: number) => number[]): Buffer {
  const rows: number[] = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push(...fn(x, y));
  }
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

describe("trace to SVG", () => {
  it("is offered with background removal for photos named .jpg, .jpe and .tif", async () => {
    const dir = make_tree({ "a.jpg": "x", "b.JPE": "x", "c.tif": "x" });
    for (const name of ["a.jpg", "b.JPE", "c.tif"]) {
      const names = (await offered([join(dir, name)])).names;
      expect(names).toContain("file.trace_to_svg");
      expect(names).toContain("file.remove_background");
    }
  });

  it("traces each image in the chosen mode beside a taken name; an undecodable one is its own error", async () => {
    const dir = make_tree({ "out/logo.svg": "taken" });
    writeFileSync(join(dir, "logo.png"), png(40, 30, (x) => (x < 20 ? [200, 20, 20, 255] : [20, 20, 200, 255])));
    writeFileSync(join(dir, "broken.jpeg"), "not a jpeg");
    const out = join(dir, "out");
    const record = await run("file.trace_to_svg", [join(dir, "logo.png"), join(dir, "broken.jpeg")], { output_dir: out, color_colorful: true });
    const [bad, ok] = [...record.result.path_results!].sort((a, b) => a.src_path.localeCompare(b.src_path));
    expect(ok).toMatchObject({ status: "ok", dest_paths: [join(out, "logo-1.svg")], message: "Traced" });
    expect(read(join(out, "logo-1.svg"))).toContain('fill="#c81414"');
    expect(read(join(out, "logo.svg"))).toBe("taken");
    expect(bad.status).toBe("error");
    expect(bad.message).not.toBe("");

    const bw = await run("file.trace_to_svg", [join(dir, "logo.png")], { output_dir: out, color_colorful: false });
    const svg = read(bw.result.path_results![0].dest_paths[0]);
    expect(svg).toContain('fill="#000000"');
    expect(svg).not.toContain('fill="#c81414"');
  });
});

describe("remove background", () => {
  it("without the model tool each image records the tool's not-available text and nothing is written", async () => {
    const dir = make_tree({ "out/": "" });
    writeFileSync(join(dir, "photo.png"), png(8, 8, () => [10, 20, 30, 255]));
    const record = await run("file.remove_background", [join(dir, "photo.png")], { output_dir: join(dir, "out") });
    expect(outcomes(record)).toEqual([
      ["error", join(dir, "photo.png"), "Tool `tool.model.briaai_rmbg` not available, please install it first."],
    ]);
    expect(readdirSync(join(dir, "out"))).toEqual([]);
  });
});

// Width and height from a PNG file's header.
function png_size(path: string): [number, number] {
  const bytes = readFileSync(path);
  expect(bytes.subarray(1, 4).toString("latin1")).toBe("PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

const SQUARE = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 512 512"><rect width="512" height="512" fill="#00f"/></svg>';

describe("SVG to PNG", () => {
  it("writes one PNG per image into the folder, at the size asked, and an error per bad file", async () => {
    const dir = make_tree({ "a.svg": SQUARE, "b.svg": SQUARE, "broken.svg": "<svg", "out/b.png": "taken" });
    const out = join(dir, "out");
    const record = await run("file.svg_to_png", [join(dir, "a.svg"), join(dir, "b.svg"), join(dir, "broken.svg")], {
      output_dir: out,
      width: 64,
      height: 0,
    });
    expect(png_size(join(out, "a.png"))).toEqual([64, 64]);
    expect(png_size(join(out, "b-1.png"))).toEqual([64, 64]);
    expect(read(join(out, "b.png"))).toBe("taken");
    const results = record.result.path_results!;
    expect(results.map((r) => r.status)).toEqual(["ok", "ok", "error"]);
    expect(results[1].dest_paths).toEqual([join(out, "b-1.png")]);
    expect(results[2].message).not.toBe("");
    expect(existsSync(join(out, "broken.png"))).toBe(false);
  });

  it("writes a single image to the chosen file, at the image's own size", async () => {
    const dir = make_tree({ "icon.svg": SQUARE });
    const record = await run("file.svg_to_png", [join(dir, "icon.svg")], { output_file: join(dir, "big.png"), width: 0, height: 0 });
    expect(record.result.path_results).toMatchObject([{ status: "ok", dest_paths: [join(dir, "big.png")] }]);
    expect(png_size(join(dir, "big.png"))).toEqual([512, 512]);
  });

  it("a side given as 0 follows the other in the image's own proportions", async () => {
    const svg = (attrs: string) => `<?xml version="1.0"?>\n<!-- <svg width="1"> -->\n<svg xmlns="http://www.w3.org/2000/svg" ${attrs}><rect width="8" height="8"/></svg>`;
    const cases: [string, number, number, [number, number]][] = [
      ['width="16" height="16"', 256, 0, [256, 256]],
      ['viewBox="0 0 40 20" width="10" height="10"', 0, 30, [60, 30]],
      ['viewBox="0,0,3,2"', 300, 0, [300, 200]],
      ['width="20mm" height="10mm"', 0, 50, [100, 50]],
      ["", 50, 0, [50, 50]],
      // No size the text alone tells: the renderer's own reading decides.
      ['width="100%" height="50"', 0, 25, [50, 25]],
      ['width="16" height="16"', 40, 30, [40, 30]],
    ];
    const files = Object.fromEntries(cases.map(([attrs], i) => [`i${i}.svg`, svg(attrs)]));
    const dir = make_tree(files);
    for (const [i, [attrs, width, height, size]] of cases.entries()) {
      const out = join(dir, `o${i}.png`);
      const record = await run("file.svg_to_png", [join(dir, `i${i}.svg`)], { output_file: out, width, height });
      expect(record.result.path_results![0].status, attrs).toBe("ok");
      expect(png_size(out), attrs).toEqual(size);
    }
  });
});

// An 8 × 8 RGBA image of four colours, stored uncompressed.
const PLAIN_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAYAAADED76LAAABE0lEQVR4AQEIAff+AAAAAP//AAD/AAAA//8AAP8AAAD//wAA/wAAAP//AAD/AAAA////AP//AAD///8A//8AAP///wD//wAA////AP//AAAAAP//AAD/AAAA//8AAP8AAAD//wAA/wAAAP//AAD/AAAA////AP//AAD///8A//8AAP///wD//wAA////AP//AAAAAP//AAD/AAAA//8AAP8AAAD//wAA/wAAAP//AAD/AAAA////AP//AAD///8A//8AAP///wD//wAA////AP//AAAAAP//AAD/AAAA//8AAP8AAAD//wAA/wAAAP//AAD/AAAA////AP//AAD///8A//8AAP///wD//wAA////AP//NUl/gWEg7X0AAAAASUVORK5CYII=";

describe("Optimise PNG", () => {
  it("replaces each file in place with a smaller one, and records a file that is not a PNG", async () => {
    const dir = make_tree({ "fake.png": "not a png" });
    writeFileSync(join(dir, "a.png"), Buffer.from(PLAIN_PNG, "base64"));
    const record = await run("file.optimise_png", [join(dir, "a.png"), join(dir, "fake.png")], { save_mode: "in_place" });
    const [ok, bad] = record.result.path_results!;
    expect(ok).toMatchObject({ status: "ok", dest_paths: [join(dir, "a.png")] });
    expect(readFileSync(join(dir, "a.png")).length).toBeLessThan(Buffer.from(PLAIN_PNG, "base64").length);
    expect(bad).toMatchObject({ status: "error", src_path: join(dir, "fake.png") });
    expect(read(join(dir, "fake.png"))).toBe("not a png");
  });

  it("never makes a file larger: an optimal file is left as it is, or copied unchanged", async () => {
    const dir = make_tree({ "out/": "" });
    writeFileSync(join(dir, "a.png"), Buffer.from(PLAIN_PNG, "base64"));
    const first = await run("file.optimise_png", [join(dir, "a.png")], { save_mode: "in_place" });
    expect(first.result.path_results).toMatchObject([{ status: "ok", message: "Optimised in place" }]);
    const optimal = readFileSync(join(dir, "a.png"));
    const before = statSync(join(dir, "a.png"));
    const again = await run("file.optimise_png", [join(dir, "a.png")], { save_mode: "in_place" });
    expect(again.result.path_results).toMatchObject([
      { status: "ok", dest_paths: [join(dir, "a.png")], message: "Already as small as it gets: left unchanged" },
    ]);
    const after = statSync(join(dir, "a.png"));
    expect(after.ino).toBe(before.ino);
    expect(after.mtimeMs).toBe(before.mtimeMs);
    const copied = await run("file.optimise_png", [join(dir, "a.png")], { save_mode: "folder", output_dir: join(dir, "out") });
    expect(copied.result.path_results).toMatchObject([
      { status: "ok", dest_paths: [join(dir, "out/a.png")], message: "Already as small as it gets: copied unchanged" },
    ]);
    expect(readFileSync(join(dir, "out/a.png")).equals(optimal)).toBe(true);
  });

  it("writes copies into a folder and leaves the originals", async () => {
    const dir = make_tree({ "out/a.png": "taken" });
    writeFileSync(join(dir, "a.png"), Buffer.from(PLAIN_PNG, "base64"));
    const record = await run("file.optimise_png", [join(dir, "a.png")], { save_mode: "folder", output_dir: join(dir, "out") });
    expect(record.result.path_results).toMatchObject([{ status: "ok", dest_paths: [join(dir, "out/a-1.png")] }]);
    expect(readFileSync(join(dir, "a.png")).toString("base64")).toBe(PLAIN_PNG);
    expect(read(join(dir, "out/a.png"))).toBe("taken");
    expect(png_size(join(dir, "out/a-1.png"))).toEqual([8, 8]);
  });
});

// Runs the bundled "Copy to a folder" as a file task, the selection once as the
// tree's one folder and once as every file of it (as dropped paths), and prints
// one line per run: "<label> <files> <seconds>".
import { mkdirSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { invoke_action } from "../../ui/src/ipc";
import { start_function_task } from "../../ui/src/runtime";
import { TaskRecord } from "../../ui/src/runtime/records";
import { IpcShell, prepare_function_page, run_frame_script, start_ipc_shell } from "../../ui/test-native/ipc_shell";

const TREE = process.env.QM_BENCH_TREE!;
const OUT = process.env.QM_BENCH_OUT!;
const ROUNDS = Number(process.env.QM_BENCH_ROUNDS || 1);
const MODES = (process.env.QM_BENCH_MODES || "folder,paths").split(",");

let shell: IpcShell;

beforeAll(async () => {
  shell = start_ipc_shell();
  shell.install();
  expect(await invoke_action("load.file.functions", {})).toBe("ok");
});

afterAll(() => shell?.stop());

async function copy(paths: string[]): Promise<{ record: TaskRecord; seconds: number }> {
  prepare_function_page(shell);
  const reply = await invoke_action("path.parse_for_task", { input_paths: paths });
  const the_function = reply.content.file_functions.items["file.copy_to_folder"];
  rmSync(OUT, { recursive: true, force: true });
  mkdirSync(OUT);
  let started: TaskRecord | undefined;
  const t0 = performance.now();
  const record = await new Promise<TaskRecord>((done) => {
    start_function_task({
      task_type: "file",
      the_function,
      action_name: "main",
      action_params: { input_paths: paths, output_dir: OUT, on_conflict: "rename" },
      on_task_started: (r) => (started = r),
      on_task_done: done,
      on_task_error: done,
    }).then(() => run_frame_script(started!));
  });
  return { record, seconds: (performance.now() - t0) / 1000 };
}

function files_of(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((e) => e.isFile())
    .map((e) => join(e.parentPath, e.name))
    .sort();
}

test("copy to a folder", async () => {
  const files = files_of(TREE);
  for (let round = 0; round < ROUNDS; round++) {
    for (const [label, paths] of [["folder", [TREE]], ["paths", files]] as const) {
      if (!MODES.includes(label)) continue;
      const { record, seconds } = await copy([...paths]);
      expect(record.result.status).toBe("ok");
      expect(record.result.counter!.file_ok).toBe(files.length);
      expect(files_of(OUT).length).toBe(files.length);
      console.log(`RESULT ${label} ${files.length} ${seconds.toFixed(3)}`);
    }
  }
});

// Runs the bundled "Copy to a folder" as a file task on each build given
// (QM_BENCH_BINS, "label=path,..."), the selection once as the tree's one
// folder and once as every file of it (as dropped paths), and `cp -r` of the
// tree, in alternating rounds, each after a sync with its output removed.
// Prints one line per run: "RESULT <label> <seconds> <CPU-seconds>", the
// CPU-seconds of the runtime (this process) and the console together.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { invoke_action } from "../../ui/src/bridge/ipc";
import { start_function_task } from "../../ui/src/runtime";
import { TaskRecord } from "../../ui/src/runtime/records";
import { IPC_BIN, IpcShell, prepare_function_page, run_frame_script, start_ipc_shell } from "../../ui/test-native/ipc_shell";

const TREE = process.env.QM_BENCH_TREE!;
const OUT = process.env.QM_BENCH_OUT!;
const ROUNDS = Number(process.env.QM_BENCH_ROUNDS || 1);
const MODES = (process.env.QM_BENCH_MODES || "folder,paths").split(",");
const BINS = (process.env.QM_BENCH_BINS || `after=${IPC_BIN}`).split(",").map((e) => e.split("=") as [string, string]);
const TICK = Number(process.env.QM_BENCH_TICK || 100);

const shells: [string, IpcShell][] = [];

beforeAll(async () => {
  for (const [label, bin] of BINS) {
    const shell = start_ipc_shell({}, bin);
    shell.install();
    expect(await invoke_action("load.file.functions", {})).toBe("ok");
    shells.push([label, shell]);
  }
});

afterAll(async () => {
  for (const [, shell] of shells) await shell.stop();
});

// CPU-seconds in a /proc/<pid>/stat line: own and waited-for children's, user and system.
function stat_cpu(line: string): number {
  const fields = line.slice(line.lastIndexOf(")") + 2).split(" ");
  return fields.slice(11, 15).reduce((sum, v) => sum + Number(v), 0) / TICK;
}

function cpu_now(pid: number): number {
  const own = process.cpuUsage();
  return (own.user + own.system) / 1e6 + stat_cpu(readFileSync(`/proc/${pid}/stat`, "utf8"));
}

function fresh_output() {
  rmSync(OUT, { recursive: true, force: true });
  spawnSync("sync");
}

async function copy(shell: IpcShell, paths: string[]): Promise<{ record: TaskRecord; seconds: number; cpu: number }> {
  prepare_function_page(shell);
  const reply = await invoke_action("path.parse_for_task", { input_paths: paths });
  const the_function = reply.content.file_functions.items["file.copy_to_folder"];
  fresh_output();
  mkdirSync(OUT);
  let started: TaskRecord | undefined;
  const c0 = cpu_now(shell.pid);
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
  const seconds = (performance.now() - t0) / 1000;
  return { record, seconds, cpu: cpu_now(shell.pid) - c0 };
}

// `cp -r` from a shell that waits for it, so that the shell's stat holds cp's CPU-seconds.
function copy_with_cp(): { seconds: number; cpu: number } {
  fresh_output();
  const t0 = performance.now();
  const run = spawnSync("sh", ["-c", 'cp -r "$1" "$2" && cat /proc/$$/stat', "sh", TREE, OUT], { encoding: "utf8" });
  const seconds = (performance.now() - t0) / 1000;
  expect(run.status).toBe(0);
  return { seconds, cpu: stat_cpu(run.stdout) };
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
    for (const [mode, paths] of [["folder", [TREE]], ["paths", files]] as const) {
      if (!MODES.includes(mode)) continue;
      // Every other round the other build goes first: a run that follows
      // another's large write is slowed by it, whoever runs there.
      for (const [label, shell] of round % 2 ? [...shells].reverse() : shells) {
        const { record, seconds, cpu } = await copy(shell, [...paths]);
        expect(record.result.status).toBe("ok");
        expect(record.result.counter!.file_ok).toBe(files.length);
        expect(files_of(OUT).length).toBe(files.length);
        console.log(`RESULT ${mode}_(${label}) ${seconds.toFixed(3)} ${cpu.toFixed(2)}`);
      }
    }
    const { seconds, cpu } = copy_with_cp();
    expect(files_of(OUT).length).toBe(files.length);
    console.log(`RESULT cp_-r ${seconds.toFixed(3)} ${cpu.toFixed(2)}`);
  }
});

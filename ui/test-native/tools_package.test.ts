// The bundled tools, run by the interface's runtime as tool tasks against the
// native side: the metadata program's version through the imported PATH, and
// the model file installed from a loopback release server.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import { createServer, Server } from "node:http";
import { AddressInfo } from "node:net";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { invoke_action } from "../src/bridge/ipc";
import { start_function_task } from "../src/runtime";
import { TaskRecord } from "../src/runtime/records";
import { IpcShell, prepare_function_page, run_frame_script, start_ipc_shell } from "./ipc_shell";

const MODEL = Buffer.from("stand-in model bytes\n".repeat(500));
let shell: IpcShell;
let server: Server;
const requests: string[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    requests.push(req.url ?? "");
    if (req.url !== "/res/models/briaai_rmbg/model.onnx") return res.writeHead(404).end();
    res.writeHead(200, { "content-length": MODEL.length }).end(MODEL);
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  shell = start_ipc_shell({ QUILLMARSH_RELEASE_SERVER: base });
  shell.install();
  expect(await invoke_action("load.tools", {})).toBe("ok");
});

afterAll(async () => {
  await shell?.stop();
  server?.close();
});

beforeEach(() => prepare_function_page(shell));

async function tools(): Promise<Record<string, any>> {
  return (await invoke_action("tool_data.get_all_tools", {})).content.items;
}

type Run = { record: TaskRecord; progress: [number, string][] };

async function run(tool_id: string, action: string): Promise<Run> {
  const the_function = (await tools())[tool_id];
  expect(the_function).toBeTruthy();
  const progress: [number, string][] = [];
  let started: TaskRecord | undefined;
  const record = await new Promise<TaskRecord>((done) => {
    start_function_task({
      task_type: "tool",
      the_function,
      action_name: action,
      action_params: {},
      on_task_started: (r) => (started = r),
      on_task_progress: ({ value, message }) => progress.push([value, message]),
      on_task_done: done,
      on_task_error: done,
    }).then(() => run_frame_script(started!));
  });
  return { record, progress };
}

const has_exiftool = (() => {
  try {
    execFileSync("exiftool", ["-ver"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

describe("bundled tools", () => {
  it.runIf(has_exiftool)("the metadata program reports its version", async () => {
    const { record } = await run("tool.exe.exiftool", "get_version");
    expect(record.result.status).toBe("ok");
    expect(record.result.output.version).toMatch(/^\d+\.\d+/);
  });

  it("the model is missing until installed, then reported", async () => {
    const before = await run("tool.model.briaai_rmbg", "get_version");
    expect(before.record.result).toMatchObject({ status: "ok", output: { version: "" } });

    const install = await run("tool.model.briaai_rmbg", "install");
    expect(install.record.result.status).toBe("ok");
    expect(install.progress.map(([v]) => v)).toEqual([0, 10, 100]);
    const file = join(shell.root, "data", "Quillmarsh", "models", "briaai_rmbg", "model.onnx");
    expect(existsSync(file)).toBe(true);
    expect(readFileSync(file).equals(MODEL)).toBe(true);
    expect(requests).toEqual(["/res/models/briaai_rmbg/model.onnx"]);

    const after = await run("tool.model.briaai_rmbg", "get_version");
    expect(after.record.result.output.version).not.toBe("");
  });

  it("the metadata program is installed by hand: its install ends with the hint", async () => {
    const items = await tools();
    // Not an installable tool: the worker's own refusal is the message.
    const { record } = await run("tool.exe.exiftool", "install");
    expect(record.result).toMatchObject({ status: "error", message: "Please install it manually." });
    expect(items["tool.model.briaai_rmbg"].installation).toEqual({ auto: true });
  });
});

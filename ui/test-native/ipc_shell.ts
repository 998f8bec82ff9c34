// window.__shell over build/quillmarsh-ipc: the three IPC commands reach the real
// native side, in a fresh home.
import { ChildProcessWithoutNullStreams, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { vi } from "vitest";
import { I18nClient } from "../src/i18n";
import { TaskRecord } from "../src/runtime/records";

export const IPC_BIN = resolve(process.env.QUILLMARSH_IPC_BIN || join(__dirname, "..", "..", "build", "quillmarsh-ipc"));

export type IpcShell = { root: string; home: string; pid: number; install: () => void; stop: () => Promise<void> };

export function start_ipc_shell(extra_env: Record<string, string> = {}, bin: string = IPC_BIN): IpcShell {
  const root = mkdtempSync(join(tmpdir(), "quillmarsh-functions-"));
  const home = join(root, "home");
  const data = join(root, "data");
  mkdirSync(home);
  mkdirSync(data);
  const child: ChildProcessWithoutNullStreams = spawn(bin, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: data, SHELL: "/bin/sh", SPDLOG_LEVEL: "warn", ...extra_env },
    stdio: ["pipe", "pipe", "pipe"],
  });
  child.stderr.resume();
  const pending = new Map<number, { ok: (v: any) => void; err: (e: any) => void }>();
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line);
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if ("ok" in reply) waiter.ok(reply.ok);
    else waiter.err(reply.err);
  });
  const bridge = {
    invoke: (command: string, args: Record<string, unknown> = {}) =>
      new Promise((ok, err) => {
        const id = next++;
        pending.set(id, { ok, err });
        child.stdin.write(JSON.stringify({ id, command, args }) + "\n");
      }),
    listen: async () => () => {},
    emit: async () => {},
  };
  const install = () => {
    (window as any).__shell = bridge;
  };
  const stop = () =>
    new Promise<void>((done) => {
      child.once("exit", () => done());
      child.stdin.end();
    });
  return { root, home, pid: child.pid!, install, stop };
}

// jsdom does not load srcdoc documents: run the frame document's one script in the
// frame's window, as the web view would.
export async function run_frame_script(record: TaskRecord) {
  const frame = await vi.waitFor(() => {
    const found = document.querySelector(`#${record.worker!.containerId} iframe`) as HTMLIFrameElement | null;
    if (!found) throw new Error("no frame yet");
    return found;
  });
  const doc = frame.getAttribute("srcdoc")!;
  const script = doc.slice(doc.indexOf("<script>\n") + 9, doc.lastIndexOf("\n</script>"));
  (frame.contentWindow as any).eval(script);
}

// Before each function run: the bridge installed, no translations, and the
// container that the runtime puts its hidden frames in.
export function prepare_function_page(shell: IpcShell): void {
  shell.install();
  I18nClient.set_translation({ messages: {} });
  const container = document.createElement("div");
  container.id = "function-worker-container";
  document.body.appendChild(container);
}

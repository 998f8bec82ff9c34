import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "@testing-library/react";
import { flush, install_fake_shell, ok } from "../test/fake_shell";
import { I18nClient } from "../i18n";
import { compute_display_status } from "./display";
import { MAIN_NOT_FOUND, frame_document, look_for_main } from "./frame";
import { TaskRecord, result_template } from "./records";
import { start_function_task } from "./task";

const FUNCTION = {
  name: "file.copy_to_folder",
  worker_file: "/pkg/files/copy_to_folder/worker.js",
  worker_utils_file: "/pkg/_utils/file.js",
  matches: { extensions: ["*"], platforms: ["linux"] },
};

function scripts(worker: any = "function main(){}", utils: any = "// utils") {
  return install_fake_shell({
    "action:file.read": (args) => {
      const { input_file, format } = JSON.parse(args.params);
      expect(format).toBe("text");
      const answer = input_file === FUNCTION.worker_file ? worker : utils;
      if (answer instanceof Error) throw answer.message;
      return ok(answer);
    },
    "action:path.relative.with_home_dir": (args) => ok(JSON.parse(args.params).input_paths.map((p: string) => p.replace("/home/u", "~"))),
    "command:env.platform": () => ok("linux"),
  });
}

function frame_of(record: TaskRecord): HTMLIFrameElement {
  return document.querySelector(`#${record.worker!.containerId} iframe`) as HTMLIFrameElement;
}

// jsdom runs no frame scripts but fires the frame's load event itself: stand in for the
// document's last line before that.
function load_frame(record: TaskRecord, main: (args: any) => any) {
  (frame_of(record).contentWindow as any).task_function_main = main;
}

async function start(callbacks: Record<string, any> = {}, task_type = "file") {
  let record: TaskRecord | undefined;
  await act(() =>
    start_function_task({
      task_type,
      the_function: FUNCTION,
      action_name: "main",
      action_params: { input_paths: ["/home/u/a.txt"] },
      on_task_started: (r) => {
        record = r;
        callbacks.on_task_started?.(r);
      },
      ...Object.fromEntries(Object.entries(callbacks).filter(([k]) => k !== "on_task_started")),
    }),
  );
  return record!;
}

beforeEach(() => {
  const container = document.createElement("div");
  container.id = "function-worker-container";
  document.body.appendChild(container);
  I18nClient.set_translation({ messages: {} });
});

afterEach(() => {
  document.body.innerHTML = "";
});

describe("the frame document", () => {
  it("is the two scripts in one classic script, utilities first", () => {
    expect(frame_document("U", "W")).toBe(
      "\n<!DOCTYPE html>\n<html>\n<head></head>\n<body>\n<script>\nU\nW\nwindow.task_function_main=main;\n</script>\n</body>\n</html>\n",
    );
  });
});

describe("starting a task", () => {
  it("registers the record, renders the frame and calls main with the record's own objects", async () => {
    scripts("function main(){}", "");
    const started = vi.fn();
    const record = await start({ on_task_started: started });
    expect(window.fileTaskManager.tasks[record.task_id]).toBe(record);
    expect(record.task_id).toMatch(/^\d{13}[0-9a-f]+$/);
    expect(record).toMatchObject({
      task_type: "file",
      function_name: "file.copy_to_folder",
      status: { running: false, result_read_times: 0, result_read: false },
      progress: {},
      action: { name: "main", parameters: { input_paths: ["/home/u/a.txt"] } },
      result: result_template("file"),
      counter: { walk: { path_index: 0, path_total: 0 } },
    });
    expect(record.worker).toMatchObject({ code: "function main(){}", utils_code: "", containerId: "function-worker-" + record.task_id });
    expect(started).toHaveBeenCalledWith(record);

    const frame = frame_of(record);
    expect(frame.parentElement!.className).toBe("hidden");
    expect(frame.hidden).toBe(true);
    expect(frame.getAttribute("aria-label")).toBe("function-worker-page");
    expect(frame.getAttribute("srcdoc")).toBe(frame_document("", "function main(){}"));
    expect(frame.closest("#function-worker-container")).toBeTruthy();

    const main = vi.fn(async () => {});
    load_frame(record, main);
    await vi.waitFor(() => expect(main).toHaveBeenCalledTimes(1));
    const arg = (main.mock.calls[0] as any[])[0];
    expect(arg.action).toBe(record.action);
    expect(arg.task.methods).toBe(record.methods);
    expect(arg.task.counter).toBe(record.counter);
    expect(arg.task.result).toBe(record.result);
    expect(arg.task.matches).toBe(FUNCTION.matches);
    expect(arg.task.task_id).toBe(record.task_id);
  });

  it.each([
    ["zh", /^\d{1,2}:\d{2}:\d{2}$/],
    ["en", /^\d{1,2}:\d{2}:\d{2}\s[AP]M$/],
  ])("writes its start time in the interface's language (%s)", async (lang, form) => {
    scripts();
    window.app.config.ui = { lang };
    const record = await start();
    expect(record.start_time).toMatch(form);
  });

  it("no two records share a result", async () => {
    scripts();
    const a = await start();
    const b = await start();
    expect(a.task_id).not.toBe(b.task_id);
    a.result.counter!.file_ok = 5;
    expect(b.result.counter!.file_ok).toBe(0);
  });

  it.each([
    ["a failed worker read", new Error("File not found: 'w'"), "", "Failed to read worker code: File not found: 'w'"],
    ["an empty worker", "", "", "No worker code loaded"],
    ["a missing worker content", null, "", "No worker code loaded"],
    ["a failed utilities read", "function main(){}", new Error("denied"), "Failed to read worker utils code: denied"],
  ])("%s fails the start, keeps the record and calls nothing", async (_label, worker, utils, message) => {
    scripts(worker, utils);
    const started = vi.fn();
    await expect(
      start_function_task({ task_type: "file", the_function: FUNCTION, action_name: "main", action_params: {}, on_task_started: started }),
    ).rejects.toThrow(message);
    const [record] = Object.values(window.fileTaskManager.tasks);
    expect(record.result).toMatchObject({ status: "error", message });
    expect(record.worker).toBeUndefined();
    expect(started).not.toHaveBeenCalled();
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("a fulfilled main ends the task as done: display status, relative paths, callback, frame removed", async () => {
    scripts();
    // The relative paths are in the record when the callback runs.
    const done = vi.fn((r: TaskRecord) => r.result.path_results![0]?.rel_src_path);
    const record = await start({ on_task_done: done });
    load_frame(record, async ({ task }: any) => {
      task.result.path_results.push({ status: "ok", src_path: "/home/u/a.txt", dest_paths: ["/home/u/out/a.txt"], output: null, message: "" });
      return "anything";
    });
    await act(() => vi.waitFor(() => expect(done).toHaveBeenCalledWith(record)));
    expect(done).toHaveReturnedWith("~/a.txt");
    expect(record.result.status).toBe("ok");
    expect(record.result.displayStatus).toEqual({ isError: false, isOk: true, errorMessage: "" });
    expect(document.getElementById(record.worker!.containerId)).toBeNull();
    await flush();
    expect(record.result.path_results![0]).toMatchObject({ rel_src_path: "~/a.txt", rel_dest_paths: ["~/out/a.txt"] });
  });

  it("a rejected main fails the task with the action name and the reason", async () => {
    scripts();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const error = vi.fn();
    const done = vi.fn();
    const record = await start({ on_task_error: error, on_task_done: done });
    load_frame(record, ({ task }: any) => {
      task.result.message = "set by the script";
      return Promise.reject("disk full");
    });
    await act(() => vi.waitFor(() => expect(error).toHaveBeenCalledWith(record)));
    expect(done).not.toHaveBeenCalled();
    expect(record.result).toMatchObject({ status: "error", message: "main failed: disk full" });
    expect(record.result.displayStatus).toEqual({ isError: true, isOk: false, errorMessage: "main failed: disk full" });
    expect(document.getElementById(record.worker!.containerId)).toBeNull();
  });

  it("looks for main 21 times, about a second, then fails and removes the frame", async () => {
    vi.useFakeTimers();
    const looks = vi.fn(() => ({}));
    const missing = vi.fn();
    look_for_main(looks, vi.fn(), missing);
    await vi.advanceTimersByTimeAsync(950);
    expect(missing).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(looks).toHaveBeenCalledTimes(21);
    expect(missing).toHaveBeenCalledTimes(1);

    scripts();
    const error = vi.fn();
    const record = await start({ on_task_error: error });
    await act(() => vi.advanceTimersByTimeAsync(1100));
    expect(error).toHaveBeenCalledWith(record);
    expect(record.result.message).toBe(MAIN_NOT_FOUND);
    expect(document.getElementById(record.worker!.containerId)).toBeNull();
  });

  it("finds a main that appears late", async () => {
    vi.useFakeTimers();
    scripts();
    const record = await start();
    await act(() => vi.advanceTimersByTimeAsync(500));
    const main = vi.fn(async () => {});
    (frame_of(record).contentWindow as any).task_function_main = main;
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(main).toHaveBeenCalledTimes(1);
  });
});

describe("the script's methods", () => {
  it("send file commands through file_function_command_invoke and tool commands through action_call", async () => {
    const shell = scripts();
    const file = await start();
    await file.methods.invoke("env.platform");
    expect(shell.calls[shell.calls.length - 1]).toEqual({ command: "file_function_command_invoke", args: { command: "env.platform", params: "{}" } });

    const answers = { "action:env.platform": () => ok("linux") };
    const tool_shell = install_fake_shell({ ...answers, "action:file.read": () => ok("function main(){}") });
    const tool = await start({}, "tool");
    expect(window.toolTasks[tool.task_id]).toBe(tool);
    expect(tool.result).toEqual(result_template("tool"));
    expect(await tool.methods.invoke("env.platform", {})).toMatchObject({ content: "linux" });
    expect(tool_shell.calls[shell.calls.length - 1]).toEqual({ command: "action_call", args: { action: "env.platform", params: "{}" } });
  });

  it("translate is the flat look-up, progress reaches the starter with the record", async () => {
    scripts();
    const progress = vi.fn();
    const record = await start({ on_task_progress: progress });
    I18nClient.set_translation({ app: { x: "nested" }, messages: { "Copied {0}": "已复制 {0}", "app.x": "flat" } });
    expect(record.methods.translate("Copied {0}", ["a"])).toBe("已复制 a");
    expect(record.methods.translate("app.x")).toBe("flat");
    expect(record.methods.translate("")).toBe("");
    expect(record.methods.get_language()).toMatch(/^[a-z]{2}$/);
    await expect(record.methods.progress(40, "half")).resolves.toBeUndefined();
    expect(progress).toHaveBeenCalledWith({ task: record, value: 40, message: "half" });
  });
});

describe("display status", () => {
  const entry = (status: string, message = "") => ({ status, src_path: "/a", dest_paths: [], output: null, message });
  it.each([
    ["a failed result", { status: "error", message: "boom" }, [], true, "boom"],
    ["no entries", {}, [], false, ""],
    ["one ignored entry", {}, [entry("ignored", "x")], false, ""],
    ["one failed entry", {}, [entry("error", "A")], true, "A"],
    ["two ignored entries", {}, [entry("ignored", "x"), entry("ignored", "y")], true, ""],
    ["error A, ok, error B", {}, [entry("error", "A"), entry("ok"), entry("error", "B")], false, ""],
    ["ignored, error B", {}, [entry("ignored", "x"), entry("error", "B")], true, "B"],
    ["error A, error B", {}, [entry("error", "A"), entry("error", "B")], true, "B"],
  ])("%s", (_label, over, entries, isError, errorMessage) => {
    const result = { ...result_template("file"), ...over, path_results: entries } as any;
    expect(compute_display_status(result)).toEqual({ isError, isOk: !isError, errorMessage });
  });

  it("translates the error text through the flat table", () => {
    I18nClient.set_translation({ messages: { "Path does not exist": "路径不存在" } });
    const result = { ...result_template("file"), path_results: [entry("error", "Path does not exist")] } as any;
    expect(compute_display_status(result).errorMessage).toBe("路径不存在");
  });
});

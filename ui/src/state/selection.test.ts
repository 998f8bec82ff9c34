import { describe, expect, it, vi } from "vitest";
import { install_fake_shell, ok } from "../test/fake_shell";
import { update_selected_paths } from "./selection";

function fake_state() {
  return {
    setSelectedTaskId: vi.fn(),
    setSelectedFileFunctionName: vi.fn(),
    setSupportedFileFunctions: vi.fn(),
    setParsedPaths: vi.fn(),
    setFileInfos: vi.fn(),
  };
}

function shell_parsing() {
  return install_fake_shell({
    "action:path.parse_for_task": (args) => {
      const paths: string[] = JSON.parse(args.params).input_paths;
      return ok({ paths: paths.map((full) => ({ full })), file_exts: ["png"], file_functions: { names: ["file.a"], items: {} } });
    },
  });
}

describe("selection changes", () => {
  it("appending a path already selected keeps one entry but parses again", async () => {
    const shell = shell_parsing();
    const state = fake_state();
    await update_selected_paths({ paths: ["/a", "/b"], stateProps: state });
    await update_selected_paths({ action: "append", paths: new Set(["/b"]), stateProps: state });
    expect(window.app.paths.selected).toEqual(["/a", "/b"]);
    expect(shell.actions("path.parse_for_task")).toHaveLength(2);
    expect(state.setParsedPaths).toHaveBeenLastCalledWith([{ full: "/a" }, { full: "/b" }]);
    expect(window.fileTaskManager.prepared.args["@from_format"]).toEqual(["png"]);
  });

  it("any change forgets the prepared task; removing the last path parses nothing", async () => {
    const shell = shell_parsing();
    const state = fake_state();
    await update_selected_paths({ paths: ["/a"], stateProps: state });
    window.fileTaskManager.prepared.file_function_name = "file.a";
    window.app.paths.infos["/a"] = { basic: {} } as any;
    await update_selected_paths({ action: "remove", paths: ["/a"], stateProps: state });
    expect(window.fileTaskManager.prepared).toEqual({ file_function_name: "", save_to: {}, args: {} });
    expect(state.setSelectedTaskId).toHaveBeenLastCalledWith(null);
    expect(state.setParsedPaths).toHaveBeenLastCalledWith([]);
    expect(state.setFileInfos).toHaveBeenLastCalledWith({});
    expect(shell.actions("path.parse_for_task")).toHaveLength(1);
  });

  it("a failed parse leaves no source formats", async () => {
    install_fake_shell({
      "action:path.parse_for_task": () => {
        throw "boom";
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const state = fake_state();
    await update_selected_paths({ paths: ["/a"], stateProps: state });
    expect(window.fileTaskManager.prepared.args).toEqual({});
    expect(window.app.paths.parsed).toEqual([]);
    expect(state.setParsedPaths).not.toHaveBeenCalled();
  });

  it("a late reply for an older selection does not replace the newer one's functions", async () => {
    const pending: Array<() => void> = [];
    install_fake_shell({
      "action:path.parse_for_task": (args) =>
        new Promise((resolve) => {
          const paths: string[] = JSON.parse(args.params).input_paths;
          const reply = ok({ paths: paths.map((full) => ({ full })), file_exts: [paths.join()], file_functions: { names: [paths.join()] } });
          pending.push(() => resolve(reply));
        }),
    });
    const state = fake_state();
    const older = update_selected_paths({ paths: ["/old"], stateProps: state });
    await Promise.resolve();
    const newer = update_selected_paths({ action: "replace", paths: ["/new"], stateProps: state });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1]();
    await newer;
    pending[0]();
    await older;
    expect(state.setSupportedFileFunctions).toHaveBeenLastCalledWith({ names: ["/new"] });
    expect(state.setParsedPaths).toHaveBeenLastCalledWith([{ full: "/new" }]);
    expect(window.app.paths.parsed.file_exts).toEqual(["/new"]);
    expect(window.fileTaskManager.prepared.args["@from_format"]).toEqual(["/new"]);

    // Clearing the selection drops a parse still under way too.
    const before = update_selected_paths({ action: "replace", paths: ["/x"], stateProps: state });
    await vi.waitFor(() => expect(pending).toHaveLength(3));
    await update_selected_paths({ action: "clear", stateProps: state });
    pending[2]();
    await before;
    expect(state.setParsedPaths).toHaveBeenLastCalledWith([]);
    expect(window.app.paths.parsed).toEqual([]);
  });
});

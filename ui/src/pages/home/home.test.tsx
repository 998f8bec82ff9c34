import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import toast from "react-hot-toast";
import { install_fake_shell, ok } from "../../test/fake_shell";
import { drop_files, render_app_at } from "../../test/app_at";
import { I18nClient } from "../../i18n";
import { computeAccessibleName } from "dom-accessibility-api";
import { InputField, NO_SPIN_BUTTONS } from "./fields";
import RENAME_CONFIG from "../../../../resources/functions/files/rename_by_pattern/config.json";

const COPY = {
  name: "file.copy_to_folder",
  profile: { title: { en: "Copy to a folder" }, summary: "Copies" },
  matches: { extensions: ["*"], platforms: ["linux"] },
  worker_file: "/pkg/copy/worker.js",
  worker_utils_file: "/pkg/_utils/file.js",
  variables: [
    { name: "@save_to", type: "@save_to", is_dir: true, required: true },
    { name: "on_conflict", type: "select", default: "rename", options: [{ value: "rename", label: "Keep both" }, { value: "skip", label: "Skip" }] },
    { name: "level", type: "integer", label: "Level", default: 3 },
    { name: "note", type: "text", label: "Note", required: true, when_matches: { "@from_format": ["png"] } },
  ],
};
const COUNT = {
  name: "file.count.files",
  profile: { title: "Count files" },
  matches: { extensions: ["*"], platforms: ["linux"] },
  worker_file: "/pkg/count/worker.js",
  worker_utils_file: "/pkg/_utils/file.js",
  variables: [],
};

function item(full: string) {
  const name = full.split("/").pop()!;
  const at = name.lastIndexOf(".");
  return { full, rel_full: full.replace("/home/u", "~"), stem: at > 0 ? name.slice(0, at) : name, ext: at > 0 ? name.slice(at + 1) : "", is_file: at > 0, is_dir: at <= 0, is_exist: true };
}

function start_home(answers: Record<string, (args: any) => unknown> = {}) {
  const shell = install_fake_shell({
    "action:env.is_debug": () => ok(false),
    "action:env.platform": () => ok("linux"),
    "action:path.parse_for_task": (args) => {
      const paths: string[] = JSON.parse(args.params).input_paths;
      const exts = paths.map((p) => p.split(".").pop());
      return ok({
        paths: paths.map(item),
        file_exts: exts,
        file_functions: { names: ["file.copy_to_folder", "file.count.files"], items: { "file.copy_to_folder": COPY, "file.count.files": COUNT } },
        is_multiple_files: paths.length > 1,
        is_multiple_dirs: false,
      });
    },
    "action:path.read": (args) => ok({ is_exists: true, is_file: true, parent_dir: JSON.parse(args.params).path.replace(/\/[^/]*$/, "") }),
    "action:file.read": () => ok("function main(){ return Promise.resolve(); }"),
    "config:file_function:set": (args) => args.params,
    ...answers,
  });
  I18nClient.set_translation({ messages: {} });
  const router = render_app_at("/", { workers: true });
  const drop = (paths: string[]) => drop_files(shell, paths);
  return { shell, router, drop };
}

describe("a number field", () => {
  it.each([
    ["with a unit has no spin buttons to cover it", "px", true],
    ["without a unit keeps them", undefined, false],
  ])("%s", (_, unit, plain) => {
    I18nClient.set_translation({ messages: {} });
    render(<InputField variable={{ name: "width", type: "integer", unit }} value={0} error="" set={() => {}} />);
    const input = document.getElementById("arg-width") as HTMLInputElement;
    expect(input.type).toBe("number");
    expect(input.className.includes(NO_SPIN_BUTTONS)).toBe(plain);
    if (unit) expect(screen.getByText(unit).className).toContain("shrink-0");
  });
});

describe("the home page", () => {
  it("shows the landing and the template entry with nothing selected; dropped paths show rows and the bar", async () => {
    const { drop } = start_home();
    // The page's chunk loads on the first visit.
    expect(await screen.findByLabelText("button-file-landing")).toBeTruthy();
    expect(screen.getByLabelText("template entry accordion")).toBeTruthy();
    await drop(["/home/u/b.png", "/home/u/notes"]);
    expect(await screen.findByText("b.png")).toBeTruthy();
    expect(screen.getByText("notes")).toBeTruthy();
    const bar = screen.getByLabelText("BarMarshs");
    expect(within(bar).getByText("Copy to a folder")).toBeTruthy();
    expect(within(bar).getByText("Count files")).toBeTruthy();
    expect(screen.queryByLabelText("template entry accordion")).toBeNull();
  });

  it("removing the last path shows the landing again", async () => {
    const { drop } = start_home();
    await drop(["/home/u/a.png"]);
    const row = (await screen.findByText("a.png")).closest("li")!;
    fireEvent.mouseEnter(row);
    fireEvent.click(within(row).getByLabelText("button-path-remove"));
    expect(await screen.findByLabelText("button-file-landing")).toBeTruthy();
    expect(window.app.paths.selected).toEqual([]);
  });

  it("a row's buttons are in the Tab order, hidden until the row is hovered or holds the focus", async () => {
    const { drop } = start_home();
    await drop(["/home/u/a.png"]);
    const row = (await screen.findByText("a.png")).closest("li")!;
    const buttons = within(row).getByLabelText("path-row-buttons");
    const info = within(row).getByLabelText("button-path-info");
    expect(info.tabIndex).toBe(0);
    expect(buttons.className).toContain("opacity-0");
    act(() => info.focus());
    expect(buttons.className).not.toContain("opacity-0");
    expect(within(row).getByText("~/a.png")).toBeTruthy();
    act(() => within(row).getByLabelText("button-path-remove").focus());
    expect(buttons.className).not.toContain("opacity-0");
    act(() => info.blur());
    act(() => (document.activeElement as HTMLElement)?.blur());
    expect(buttons.className).toContain("opacity-0");
  });

  it("names each row's buttons with the file they act on", async () => {
    const { drop } = start_home();
    await drop(["/home/u/a.png", "/home/u/b.png", "/home/u/docs"]);
    await screen.findByText("docs");
    const names = screen.getAllByLabelText("path-row").map((row) =>
      ["button-path-info", "button-path-remove"].map((handle) => computeAccessibleName(within(row).getByLabelText(handle))),
    );
    expect(names).toEqual([
      ["app.paths.info a.png", "app.paths.cancel a.png"],
      ["app.paths.info b.png", "app.paths.cancel b.png"],
      ["app.paths.info docs", "app.paths.cancel docs"],
    ]);
  });

  it("un-starring in the finder stores the setting and drops the function from the bar", async () => {
    const { shell, drop } = start_home();
    await drop(["/home/u/a.png"]);
    fireEvent.click(await screen.findByLabelText("button-expand-all-marshs"));
    fireEvent.click(await screen.findByLabelText("star-file.count.files"));
    expect(await screen.findByText("app.marshs.un-stared")).toBeTruthy();
    await waitFor(() => expect(within(screen.getByLabelText("BarMarshs")).queryByText("Count files")).toBeNull());
    expect(window.app.config.marshs).toEqual({ "file.count.files": { star: false } });
    const set = shell.calls.find((c) => c.command === "config_call" && c.args?.action === "set");
    expect(JSON.parse(set!.args!.params)).toEqual({ "file.count.files": { star: false } });
  });

  it("the form fills defaults, checks required fields, then starts the task with the selection and the values", async () => {
    const toast_error = vi.spyOn(toast, "error");
    const { shell, router, drop } = start_home();
    await drop(["/home/u/a.png", "/home/u/b.png"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Copy to a folder"));
    const form = await screen.findByLabelText("Marsh Form");
    // The folder of the first path is the default place.
    await waitFor(() => expect((document.getElementById("input-save-to-path") as HTMLInputElement).value).toBe("/home/u"));
    expect((document.getElementById("arg-level") as HTMLInputElement).value).toBe("3");
    expect(window.fileTaskManager.prepared.args).toMatchObject({ on_conflict: "rename", level: 3 });

    // A png is selected, so the required note shows and stops the submission.
    expect(document.getElementById("arg-note")).toBeTruthy();
    fireEvent.submit(form);
    expect(toast_error).toHaveBeenCalledWith("Required field is not filled in");
    expect(document.activeElement?.id).toBe("arg-note");

    fireEvent.change(document.getElementById("arg-level")!, { target: { value: "12.7" } });
    fireEvent.change(document.getElementById("arg-note")!, { target: { value: "hi" } });
    expect(window.fileTaskManager.prepared.args.level).toBe(12);
    fireEvent.submit(form);

    await waitFor(() => expect(router.state.location.pathname).toBe("/tasks"));
    const [record] = Object.values(window.fileTaskManager.tasks);
    expect(record.function_name).toBe("file.copy_to_folder");
    expect(record.action.parameters).toEqual({
      input_paths: ["/home/u/a.png", "/home/u/b.png"],
      output_dir: "/home/u",
      "@from_format": ["png", "png"],
      on_conflict: "rename",
      level: 12,
      note: "hi",
    });
    expect(Object.keys(record.action.parameters)).toEqual(["input_paths", "output_dir", "@from_format", "on_conflict", "level", "note"]);
    // The selection was parsed again and the prepared arguments forgotten.
    expect(shell.actions("path.parse_for_task")).toHaveLength(2);
    expect(window.fileTaskManager.prepared.file_function_name).toBe("");
  });

  it("a place the definition does not suggest starts empty, and the form is not sent without one", async () => {
    const toast_error = vi.spyOn(toast, "error");
    const move = { ...COPY, variables: [{ name: "@save_to", type: "@save_to", is_dir: true, required: true, suggest_path: false }] };
    const { shell, drop } = start_home({
      "action:path.parse_for_task": (args) => {
        const paths: string[] = JSON.parse(args.params).input_paths;
        return ok({ paths: paths.map(item), file_exts: ["png"], file_functions: { names: [COPY.name], items: { [COPY.name]: move } }, is_multiple_files: false, is_multiple_dirs: false });
      },
    });
    await drop(["/home/u/a.png"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Copy to a folder"));
    const form = await screen.findByLabelText("Marsh Form");
    fireEvent.submit(form);
    expect(toast_error).toHaveBeenCalledWith("Required field is not filled in");
    expect(document.activeElement?.id).toBe("input-save-to-path");
    expect((document.getElementById("input-save-to-path") as HTMLInputElement).value).toBe("");
    expect(shell.actions("path.read")).toHaveLength(0);
    expect(Object.keys(window.fileTaskManager.tasks)).toHaveLength(0);
  });

  it.each([
    ["ends", () => Promise.resolve()],
    ["fails", () => Promise.reject("disk full")],
  ])("a task that %s is no longer running, and the paths it took away leave the selection", async (_, main) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const gone = new Set<string>();
    const { shell, drop } = start_home({
      "action:path.parse_for_task": (args) => {
        const paths: string[] = JSON.parse(args.params).input_paths;
        return ok({
          paths: paths.map((p) => ({ ...item(p), is_exist: !gone.has(p) })),
          file_exts: paths.filter((p) => !gone.has(p)).map((p) => p.split(".").pop()),
          file_functions: { names: [COUNT.name], items: { [COUNT.name]: COUNT } },
          is_multiple_files: paths.length > 1,
          is_multiple_dirs: false,
        });
      },
    });
    await drop(["/home/u/a.txt", "/home/u/b.txt"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Count files"));
    fireEvent.submit(await screen.findByLabelText("Marsh Form"));
    const record: any = await waitFor(() => {
      const [task] = Object.values(window.fileTaskManager.tasks);
      expect(task?.status.running).toBe(true);
      return task;
    });
    const parses = shell.actions("path.parse_for_task").length;
    gone.add("/home/u/a.txt");
    // jsdom runs no frame scripts: stand in for the document's last line.
    const frame = await waitFor(() => {
      const found = document.querySelector(`#${record.worker?.containerId} iframe`) as HTMLIFrameElement | null;
      if (!found) throw new Error("no frame yet");
      return found;
    });
    (frame.contentWindow as any).task_function_main = main;
    await waitFor(() => expect(record.status.running).toBe(false));
    await waitFor(() => expect(window.app.paths.selected).toEqual(["/home/u/b.txt"]));
    expect(shell.actions("path.parse_for_task").length).toBeGreaterThan(parses);
    expect(window.fileTaskManager.prepared.args["@from_format"]).toEqual(["txt"]);
  });

  it("a task that cannot start shows why and stays listed as failed", async () => {
    const toast_error = vi.spyOn(toast, "error");
    const { drop } = start_home({ "action:file.read": () => ok("") });
    await drop(["/home/u/a.txt"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Count files"));
    fireEvent.submit(await screen.findByLabelText("Marsh Form"));
    await waitFor(() => expect(toast_error).toHaveBeenCalledWith("Failed to start task: No worker code loaded"));
    expect(Object.values(window.fileTaskManager.tasks)[0].result.status).toBe("error");
  });

  it("opens the file information of a row, or tells that none came back", async () => {
    const toast_error = vi.spyOn(toast, "error");
    const { drop } = start_home({
      "action:file.info.basic": (args) =>
        JSON.parse(args.params).input_file === "/home/u/a.png" ? ok({ PathName: "a.png", PathType: "FILE", FileSize: "1536" }) : ok({}),
      "action:file.info.metadata": () =>
        ok({ "Extended file attributes": { "user.xdg.origin": "x" }, ExifTool: { Version: 12 }, File: { FileType: "PNG", FileName: "a.png" }, SourceFile: "a" }),
    });
    await drop(["/home/u/a.png", "/home/u/b.png"]);
    const row = (await screen.findByText("a.png")).closest("li")!;
    fireEvent.mouseEnter(row);
    fireEvent.click(within(row).getByLabelText("button-path-info"));
    const modal = await screen.findByLabelText("Modal File Info");
    expect(within(modal).getByText("1.5 KB (1536 file-info.bytes)")).toBeTruthy();
    expect(within(modal).getByText("user_xdg_origin:")).toBeTruthy();
    expect(within(modal).getByText("FileType:")).toBeTruthy();
    expect(within(modal).queryByText(/Version/)).toBeNull();
    expect(within(modal).queryByText(/FileName|SourceFile/)).toBeNull();
    expect(window.app.paths.infos["/home/u/a.png"].isLoadingMetadata).toBe(false);

    const other = screen.getByText("b.png").closest("li")!;
    fireEvent.mouseEnter(other);
    fireEvent.click(within(other).getByLabelText("button-path-info"));
    await waitFor(() => expect(toast_error).toHaveBeenCalled());
  });
});

describe("a pattern field", () => {
  const CLEAR = {
    name: "file.clear_by_pattern",
    profile: { title: "Delete files by pattern" },
    matches: { extensions: ["*"], platforms: ["linux"] },
    worker_file: "/pkg/clear/worker.js",
    worker_utils_file: "/pkg/_utils/file.js",
    variables: [{ name: "pattern", type: "text", label: "Pattern", default: "\\.tmp$", required: true, validation: { syntax: "regex" } }],
  };
  // The engine's answer for a pattern, as the native side gives it.
  const engine = (args: any) => {
    const { pattern } = JSON.parse(args.params);
    if (pattern.startsWith("*")) throw "pattern error: quantifier does not follow a repeatable item at offset 0";
    return ok(false);
  };

  it("is checked by the native engine: what is wrong shows under the field, and the task does not start", async () => {
    const toast_error = vi.spyOn(toast, "error");
    const { shell, drop } = start_home({
      "action:text.regex.match": engine,
      "action:path.parse_for_task": (args) => {
        const paths: string[] = JSON.parse(args.params).input_paths;
        return ok({ paths: paths.map(item), file_exts: ["/dir"], file_functions: { names: [CLEAR.name], items: { [CLEAR.name]: CLEAR } }, is_multiple_files: false, is_multiple_dirs: false });
      },
    });
    I18nClient.set_translation({ app: { "form-check": { "not-regex": "Not a regular expression: {0}" } } });
    await drop(["/home/u/logs"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Delete files by pattern"));
    const form = await screen.findByLabelText("Marsh Form");
    const field = document.getElementById("arg-pattern") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "*.log" } });
    const reason = "Not a regular expression: quantifier does not follow a repeatable item at offset 0";
    expect(await screen.findByText(reason)).toBeTruthy();
    expect(JSON.parse(shell.actions("text.regex.match").slice(-1)[0].args!.params)).toEqual({ text: "", pattern: "*.log" });

    fireEvent.submit(form);
    await waitFor(() => expect(toast_error).toHaveBeenCalledWith(reason));
    expect(document.activeElement).toBe(field);
    expect(screen.getByLabelText("Marsh Form")).toBeTruthy();
    expect(Object.keys(window.fileTaskManager.tasks)).toHaveLength(0);

    fireEvent.change(field, { target: { value: "\\.log$" } });
    await waitFor(() => expect(screen.queryByText(reason)).toBeNull());
    fireEvent.submit(form);
    await waitFor(() => expect(Object.keys(window.fileTaskManager.tasks)).toHaveLength(1));
    expect(Object.values(window.fileTaskManager.tasks)[0].action.parameters.pattern).toBe("\\.log$");
  });
});

describe("the rename pattern", () => {
  // The shipped definition: its task matches with the script engine, so the form checks with that one.
  const RENAME = {
    name: "file.rename_by_pattern",
    profile: { title: "Rename by pattern" },
    matches: { extensions: ["*"], platforms: ["linux"] },
    worker_file: "/pkg/rename/worker.js",
    worker_utils_file: "/pkg/_utils/file.js",
    variables: RENAME_CONFIG.variables,
  };
  const REASON = "Not a regular expression: Nothing to repeat";

  it.each(["stem", "name"])("in the regular-expression mode refuses *.jpg under the field and starts nothing (change: %s)", async (apply_to) => {
    const toast_error = vi.spyOn(toast, "error");
    const { drop } = start_home({
      "action:path.parse_for_task": (args) => {
        const paths: string[] = JSON.parse(args.params).input_paths;
        return ok({ paths: paths.map(item), file_exts: ["jpg"], file_functions: { names: [RENAME.name], items: { [RENAME.name]: RENAME } }, is_multiple_files: false, is_multiple_dirs: false });
      },
    });
    I18nClient.set_translation({ app: { "form-check": { "not-regex": "Not a regular expression: {0}" } } });
    await drop(["/home/u/IMG_1.jpg"]);
    fireEvent.click(within(await screen.findByLabelText("BarMarshs")).getByText("Rename by pattern"));
    const form = await screen.findByLabelText("Marsh Form");
    // No two elements of the form, the buttons of its two selects included, share an id.
    const ids = [...form.querySelectorAll("[id]")].map((e) => e.id);
    const dups = ids.filter((id, i) => ids.indexOf(id) !== i);
    expect(dups).toEqual([]);
    // The two selects as a person uses them: a few letters typed, then the option.
    const pick = async (name: string, typed: string, option: string) => {
      const input = document.getElementById("arg-" + name)!;
      act(() => input.focus());
      fireEvent.change(input, { target: { value: typed } });
      fireEvent.keyDown(input, { key: "ArrowDown" });
      fireEvent.click(await screen.findByRole("option", { name: option }));
      await waitFor(() => expect(window.fileTaskManager.prepared.args[name]).toBeDefined());
    };
    await pick("mode", "Regular", "Regular expression");
    await waitFor(() => expect(window.fileTaskManager.prepared.args.mode).toBe("regex"));
    if (apply_to === "name") await pick("apply_to", "Whole", "Whole name");
    expect(window.fileTaskManager.prepared.args.apply_to).toBe(apply_to);
    const field = await waitFor(() => {
      const f = document.getElementById("arg-find") as HTMLInputElement | null;
      expect(f?.placeholder).toBe("^(\\d+)_");
      return f!;
    });
    fireEvent.change(field, { target: { value: "*.jpg" } });
    expect(await screen.findByText(REASON)).toBeTruthy();

    fireEvent.submit(form);
    await waitFor(() => expect(toast_error).toHaveBeenCalledWith(REASON));
    expect(document.activeElement).toBe(field);
    expect(Object.keys(window.fileTaskManager.tasks)).toHaveLength(0);

    fireEvent.change(field, { target: { value: "^IMG_" } });
    await waitFor(() => expect(screen.queryByText(REASON)).toBeNull());
    fireEvent.submit(form);
    await waitFor(() => expect(Object.keys(window.fileTaskManager.tasks)).toHaveLength(1));
    expect(Object.values(window.fileTaskManager.tasks)[0].action.parameters).toMatchObject({ mode: "regex", find: "^IMG_", apply_to });
  });
});

describe("focus after a dialog", () => {
  it("closing the file information with Esc gives the focus back to the row's info button", async () => {
    const { drop } = start_home({
      "action:file.info.basic": () => ok({ PathName: "/home/u/a.png", PathType: "FILE", FileSize: "1" }),
      "action:file.info.metadata": () => ok({}),
    });
    await drop(["/home/u/a.png"]);
    const row = (await screen.findByText("a.png")).closest("li")!;
    const info = within(row).getByLabelText("button-path-info");
    act(() => info.focus());
    fireEvent.keyDown(info, { key: "Enter" });
    fireEvent.keyUp(info, { key: "Enter" });
    await screen.findByLabelText("Modal File Info");
    await waitFor(() => expect(screen.getByLabelText("Modal File Info").closest("[role=dialog]")!.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByLabelText("Modal File Info")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(info));
  });

  it("closing the finder and the function form gives the focus back to the button that opened them", async () => {
    const { drop } = start_home();
    await drop(["/home/u/a.png"]);
    for (const opener of [screen.getByLabelText("button-expand-all-marshs"), within(screen.getByLabelText("BarMarshs")).getByLabelText("marsh-file.count.files")]) {
      act(() => opener.focus());
      fireEvent.keyDown(opener, { key: "Enter" });
      fireEvent.keyUp(opener, { key: "Enter" });
      const dialog = await screen.findByRole("dialog");
      await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(opener));
    }
  });
});

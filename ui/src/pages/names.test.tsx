// Every control of the home, tasks and settings pages has a name in the interface's
// language: drawn in Chinese, none is nameless, a raw key or an English handle.
import { describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { install_fake_shell, ok, startup_answers } from "../test/fake_shell";
import { badly_named_controls } from "../test/names";
import { computeAccessibleName } from "dom-accessibility-api";
import { drop_files, render_app_at } from "../test/app_at";
import { I18nClient } from "../i18n";
import app from "../../../resources/i18n/zh/app.json";
import file_info from "../../../resources/i18n/zh/file-info.json";
import messages from "../../../resources/i18n/zh/messages.json";
import "./home/index";
import "./tasks/index";
import "./settings/index";

const FUNCTION = {
  name: "file.clear_by_pattern",
  profile: { title: { en: "Delete files by pattern", zh: "按模式删除文件" }, summary: { en: "Deletes", zh: "删除" } },
  matches: { extensions: ["*"], platforms: ["linux"] },
  worker_file: "/pkg/w.js",
  worker_utils_file: "/pkg/_utils/file.js",
  variables: [
    { name: "pattern", type: "text", label: { en: "Pattern", zh: "正则表达式" }, default: "x", required: true },
    { name: "where", type: "select", label: { zh: "位置" }, default: "a", options: [{ value: "a", label: { zh: "甲" } }] },
    { name: "dry_run", type: "switch", label: { zh: "模式" }, default: true, true: { label: { zh: "预览" } }, false: { label: { zh: "执行" } } },
    { name: "@save_to", type: "@save_to", is_dir: true },
  ],
};

function start(path: string, answers: Record<string, (args: any) => unknown> = {}) {
  const shell = install_fake_shell({
    ...startup_answers(),
    "action:path.parse_for_task": (args) => {
      const paths: string[] = JSON.parse(args.params).input_paths;
      return ok({
        paths: paths.map((full) => ({ full, rel_full: full.replace("/home/u", "~"), stem: "a", ext: "png", is_file: true, is_dir: false, is_exist: true })),
        file_exts: ["png"],
        file_functions: { names: [FUNCTION.name], items: { [FUNCTION.name]: FUNCTION } },
        is_multiple_files: false,
        is_multiple_dirs: false,
      });
    },
    "action:path.read": () => ok({ is_file: true, parent_dir: "/home/u" }),
    "action:file.info.basic": () => ok({ PathName: "/home/u/a.png", PathType: "FILE", FileSize: "10" }),
    "action:file.info.metadata": () => ok({}),
    "action:path.locate": () => ok(null),
    "plugin:app|version": () => "0.9.9",
    "config:ui:set": () => JSON.stringify(true),
    ...answers,
  });
  (window as any).__shell.links = { contact_email: "hello@example.org" };
  window.app.config.ui = { lang: "zh" };
  window.app.languages = [
    { code: "en", name: "English" },
    { code: "zh", name: "中文" },
  ];
  I18nClient.set_translation({ app, "file-info": file_info, messages } as any);
  document.documentElement.setAttribute("lang", "zh");
  const router = render_app_at(path, { workers: true });
  const drop = (paths: string[]) => drop_files(shell, paths);
  return { shell, router, drop };
}

const dialog_of = (label: string) => screen.getByLabelText(label).closest("[role=dialog]") as HTMLElement;

describe("controls are named in the interface's language", () => {
  it("the home page, its file information, finder and function form", async () => {
    const { drop } = start("/");
    await screen.findByLabelText("button-file-landing");
    expect(badly_named_controls()).toEqual([]);

    await drop(["/home/u/a.png"]);
    const row = (await screen.findByText("a.png")).closest("li")!;
    expect(badly_named_controls()).toEqual([]);

    fireEvent.click(within(row).getByLabelText("button-path-info"));
    await screen.findByLabelText("Modal File Info");
    expect(badly_named_controls(dialog_of("Modal File Info"))).toEqual([]);
    // Escape reaches the dialog once its focus has moved in.
    await waitFor(() => expect(dialog_of("Modal File Info").contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByLabelText("Modal File Info")).toBeNull());

    fireEvent.click(screen.getByLabelText("button-expand-all-marshs"));
    await screen.findByLabelText("card-" + FUNCTION.name);
    expect(badly_named_controls(dialog_of("card-" + FUNCTION.name))).toEqual([]);
    fireEvent.click(screen.getByLabelText("card-" + FUNCTION.name));

    await screen.findByLabelText("Marsh Form");
    expect(badly_named_controls(dialog_of("Marsh Form"))).toEqual([]);
  });
});

describe("controls are named in the interface's language", () => {
  it("the tasks page and a result with paths", async () => {
    const task_id = "1734250000000a1";
    window.fileTaskManager.tasks[task_id] = {
      task_id,
      task_type: "file",
      the_function: FUNCTION,
      status: { running: false, result_read_times: 0, result_read: false },
      progress: {},
      start_time: "10:00:00",
      result: {
        status: "ok",
        message: "",
        output: { a: 1 },
        counter: {},
        displayStatus: { isError: false, isOk: true, errorMessage: "" },
        path_results: [
          { status: "ok", src_path: "/home/u/a", dest_paths: ["/o/a.1", "/o/a.2"], rel_src_path: "~/a", rel_dest_paths: ["/o/a.1", "/o/a.2"], message: "" },
          { status: "error", src_path: "/home/u/b", dest_paths: [], message: "bad" },
        ],
      },
    } as any;
    const running = "1734250000001a2";
    window.fileTaskManager.tasks[running] = {
      ...window.fileTaskManager.tasks[task_id],
      task_id: running,
      status: { running: true, result_read_times: 0, result_read: false },
    } as any;
    start("/tasks");
    const rows = await screen.findAllByLabelText("Task Row");
    expect(badly_named_controls()).toEqual([]);
    fireEvent.click(within(rows[1]).getByLabelText("Task Result Button"));
    const dialog = await screen.findByRole("dialog");
    expect(badly_named_controls(dialog)).toEqual([]);
    fireEvent.click(within(dialog).getByRole("tab", { name: "详情" }));
    await within(dialog).findByLabelText("File Details");
    expect(badly_named_controls(dialog)).toEqual([]);
  });

  it("the settings page", async () => {
    start("/settings");
    await screen.findByLabelText("Check Updates");
    expect(badly_named_controls()).toEqual([]);
    expect(computeAccessibleName(screen.getByRole("switch"))).toBe("自动更新");
    const select = screen.getByLabelText("Language selection", { selector: "button" });
    expect(computeAccessibleName(select)).toMatch(/语言/);
  });
});

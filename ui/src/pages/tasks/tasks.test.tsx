import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { install_fake_shell, ok, startup_answers } from "../../test/fake_shell";
import { render_app_at } from "../../test/app_at";
import { useTasks, TasksState } from "../../state/context";
import { I18nClient } from "../../i18n";
import { computeAccessibleName } from "dom-accessibility-api";
import { count_path_results } from "./task_view";
// Loaded up front so that the route's lazy import resolves at once.
import "./index";

const entry = (status: string, src_path: string, extra: Record<string, any> = {}) => ({
  status,
  src_path,
  dest_paths: [],
  output: null,
  message: "",
  ...extra,
});

let seq = 0;
function add_task(fields: Record<string, any> = {}, result: Record<string, any> = {}) {
  seq += 1;
  const task_id = `${1734250000000 + seq}a${seq}`;
  const task = {
    task_id,
    task_type: "file",
    function_name: "file.svg_to_png",
    the_function: { name: "file.svg_to_png", profile: { title: "SVG to PNG" } },
    status: { running: false, result_read_times: 0, result_read: false },
    progress: {},
    start_time: `10:00:0${seq % 10}`,
    action: { name: "main", parameters: {} },
    counter: { walk: { path_index: 0, path_total: 0 } },
    methods: {},
    result: {
      status: "ok",
      message: "",
      output: null,
      path_results: [],
      counter: {},
      displayStatus: { isError: false, isOk: true, errorMessage: "" },
      ...result,
    },
    ...fields,
  };
  window.fileTaskManager.tasks[task_id] = task as any;
  return task as any;
}

// Keys without a translation show as themselves once a translation is loaded.
beforeEach(() => I18nClient.set_translation({ messages: {} }));

let state: TasksState;
function Probe() {
  state = useTasks();
  return null;
}

function start_app(path = "/tasks") {
  const shell = install_fake_shell({
    ...startup_answers(),
    "action:path.locate": () => ok(null),
  });
  const router = render_app_at(path, { before: <Probe /> });
  return { shell, router };
}

const rows = () => screen.queryAllByLabelText("Task Row");
const row_of = (task: any) => rows().find((r) => r.dataset.taskId === task.task_id)!;
const located = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.actions("path.locate").map((c) => JSON.parse(c.args!.params).input_paths);

async function open_result(task: any) {
  await screen.findAllByLabelText("Task Row");
  fireEvent.click(within(row_of(task)).getByLabelText("Task Result Button"));
  return screen.findByRole("dialog");
}

describe("counters", () => {
  it.each<[string[], [number, number, number, number]]>([
    [[], [0, 0, 0, 0]],
    [["ok", "error", "ignored"], [3, 1, 1, 1]],
    [["ok", "ok", "ignored"], [3, 2, 0, 1]],
    [["error", "skipped", "OK"], [3, 0, 1, 0]],
  ])("%j counts %j", (statuses, [path, path_ok, path_error, path_ignore]) => {
    expect(count_path_results(statuses.map((s) => entry(s, "/a")))).toEqual({ path, path_ok, path_error, path_ignore });
  });

  it("the details view counts the path results, not the runtime's counter, and shows only counters above 0", async () => {
    const task = add_task({}, {
      path_results: [entry("ok", "/a"), entry("ok", "/b"), entry("ignored", "/c")],
      counter: { file_ok: 9, file_error: 4 },
    });
    I18nClient.set_translation({ app: { result: { detail: { counter: { path: "Paths", ok: "Succeeded", failed: "Failed", ignored: "Ignored" } } } } });
    start_app();
    const dialog = await open_result(task);
    const counters = within(dialog).getByLabelText("Task Counters");
    // Each reads as its translated label and its number.
    expect(within(counters).getAllByRole("img").map((c) => computeAccessibleName(c))).toEqual(["Paths 3", "Succeeded 2", "Ignored 1"]);
    expect(within(counters).getAllByRole("img").map((c) => c.textContent)).toEqual(["3", "2", "1"]);
  });
});

describe("list and rows", () => {
  it("an empty registry shows the description and the base line with no rows", async () => {
    I18nClient.set_translation({ app: { tasks: { description: "All tasks" } } });
    start_app();
    expect(await screen.findByText("All tasks")).toBeTruthy();
    expect(document.querySelector(".bottom-base-line")).toBeTruthy();
    expect(rows()).toHaveLength(0);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("lists the newest task first, with its title and start time", async () => {
    const older = add_task({ the_function: { name: "file.a", profile: { title: { en: "Older", zh: "旧" } } } });
    const newer = add_task({ the_function: { name: "file.b" } });
    I18nClient.set_translation({ app: { marshs: { file: { b: { title: "Newer" } } } } });
    start_app();
    await screen.findAllByLabelText("Task Row");
    expect(rows().map((r) => r.dataset.taskId)).toEqual([newer.task_id, older.task_id]);
    expect(within(rows()[0]).getByText("Newer")).toBeTruthy();
    expect(within(rows()[1]).getByText("Older")).toBeTruthy();
    expect(within(rows()[1]).getByText(`(${older.start_time})`)).toBeTruthy();
  });

  it("shows progress while running, through the setters it attaches, and redraws only its own row", async () => {
    const a = add_task({ status: { running: true, result_read_times: 0, result_read: false } });
    const b = add_task({ status: { running: true, result_read_times: 0, result_read: false }, progress: null });
    I18nClient.set_translation({ messages: { "Converting {0}": "Converting" } });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const bar = (task: any) => within(row_of(task)).getByRole("progressbar");
    // No value reported yet: the indicator spins.
    expect(bar(a).getAttribute("aria-valuenow")).toBeNull();
    expect(bar(b).getAttribute("aria-valuenow")).toBeNull();
    expect(within(row_of(a)).queryByLabelText("Task Result Button")).toBeNull();
    expect(within(row_of(a)).queryByLabelText("Task Unread")).toBeNull();

    act(() => a.update_task_progress({ value: 40, message: "Converting {0}" }));
    expect(a.progress).toEqual({ value: 40, message: "Converting {0}" });
    expect(bar(a).getAttribute("aria-valuenow")).toBe("40");
    expect(within(row_of(a)).getByText("Converting")).toBeTruthy();

    // A direct write to another record shows only when that row redraws itself.
    b.progress = { value: 70 };
    expect(bar(b).getAttribute("aria-valuenow")).toBeNull();

    act(() => a.update_task_status({ running: false }));
    expect(a.status).toEqual({ running: false, result_read_times: 0, result_read: false });
    expect(within(row_of(a)).queryByRole("progressbar")).toBeNull();
    expect(within(row_of(a)).getByLabelText("Task Unread")).toBeTruthy();
    expect(within(row_of(a)).getByLabelText("Task Result Button")).toBeTruthy();
  });

  it("a failed task shows its error on the row and the error icon", async () => {
    const failed = add_task({}, {
      status: "error",
      message: "main failed: boom",
      displayStatus: { isError: true, isOk: false, errorMessage: "main failed: boom" },
    });
    const fine = add_task();
    start_app();
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(failed)).getByLabelText("Task Error").textContent).toBe("main failed: boom");
    expect(within(row_of(failed)).getByLabelText("Task Result Button").querySelector(".text-danger")).toBeTruthy();
    expect(within(row_of(fine)).queryByLabelText("Task Error")).toBeNull();
    expect(within(row_of(fine)).getByLabelText("Task Result Button").querySelector(".text-success")).toBeTruthy();
  });

  it("a start that failed before completing is shown as failed", async () => {
    const task = add_task({}, { status: "error", message: "No worker code loaded", displayStatus: undefined });
    I18nClient.set_translation({ messages: {} });
    start_app();
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(task)).getByLabelText("Task Error").textContent).toBe("No worker code loaded");
    const dialog = await open_result(task);
    expect(within(dialog).getByLabelText("Task Error View").textContent).toContain("No worker code loaded");
    expect(document.getElementById("done-icon")).toBeNull();
  });

  it("shows the first target only once its home-relative form has arrived, and reveals it", async () => {
    const task = add_task({}, { path_results: [entry("ok", "/home/ann/a.svg", { dest_paths: ["/home/ann/a.png"] })] });
    const { shell } = start_app();
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(task)).queryByLabelText("Task First Output")).toBeNull();

    task.result.path_results[0].rel_dest_paths = ["~/a.png", "~/a@2x.png"];
    act(() => task.update_task_status({}));
    const link = within(row_of(task)).getByLabelText("Task First Output");
    expect(link.textContent).toBe("~/a.png");
    fireEvent.click(link);
    await act(async () => {});
    expect(located(shell)).toEqual([["~/a.png"]]);
  });
});

describe("read marking", () => {
  it("the unread mark goes once the result has been drawn, and the done mark shows at the first opening only", async () => {
    const task = add_task({}, { path_results: [entry("ok", "/a")] });
    const { router } = start_app();
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(task)).getByLabelText("Task Unread")).toBeTruthy();

    const dialog = await open_result(task);
    expect(dialog.getAttribute("aria-label")).toBe("Task Result Modal");
    expect(task.status.result_read).toBe(true);
    expect(task.status.result_read_times).toBeGreaterThanOrEqual(1);
    const done = document.getElementById("done-icon")!;
    expect(done.getAttribute("class")).toContain("bounceIn");

    fireEvent.click(within(dialog).getByLabelText("Close"));
    expect(state.showTaskResult).toBe(false);
    // The selection stays; the list drawn again has no unread mark.
    await act(() => router.navigate("/tools"));
    await act(() => router.navigate("/tasks"));
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(task)).queryByLabelText("Task Unread")).toBeNull();

    const times = task.status.result_read_times;
    await open_result(task);
    expect(task.status.result_read_times).toBeGreaterThan(times);
    expect(document.getElementById("done-icon")).toBeNull();
  });

  it("counts a drawing of the closed view too, from a missing count", async () => {
    const task = add_task({ status: { running: false, result_read: false } });
    const { router } = start_app("/tools");
    await screen.findByLabelText("Tools Page");
    act(() => state.setSelectedTaskId(task.task_id));
    expect(task.status.result_read).toBe(false);
    await act(() => router.navigate("/tasks"));
    await screen.findAllByLabelText("Task Row");
    expect(task.status.result_read).toBe(true);
    expect(task.status.result_read_times).toBeGreaterThanOrEqual(1);
  });

  it("entering the page with an unread selected task opens its result", async () => {
    const read = add_task({ status: { running: false, result_read_times: 1, result_read: true } });
    const unread = add_task();
    const { router } = start_app("/tools");
    await screen.findByLabelText("Tools Page");
    act(() => state.setSelectedTaskId(read.task_id));
    await act(() => router.navigate("/tasks"));
    await screen.findAllByLabelText("Task Row");
    expect(state.showTaskResult).toBe(false);

    // Away from the page, once the other one shows: a page that is still loading leaves this one drawn.
    await act(() => router.navigate("/tools"));
    await screen.findByLabelText("Tools Page");
    act(() => state.setSelectedTaskId(unread.task_id));
    await act(() => router.navigate("/tasks"));
    expect(await screen.findByRole("dialog")).toBeTruthy();
    expect(state.showTaskResult).toBe(true);
  });
});

describe("a task in which some paths failed", () => {
  it("keeps its status mark and shows the count of failed paths beside it; none while it runs", async () => {
    const mixed = add_task({}, { path_results: [entry("ok", "/a"), entry("error", "/b"), entry("error", "/c")] });
    const running = add_task({ status: { running: true, result_read_times: 0, result_read: false } }, { path_results: [entry("error", "/d")] });
    const clean = add_task({}, { path_results: [entry("ok", "/e")] });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const failed = within(row_of(mixed)).getByLabelText("Task Failed Paths");
    expect(failed.textContent).toBe("2");
    expect(within(row_of(mixed)).getByLabelText("Task Result Button").querySelector(".text-success")).toBeTruthy();
    expect(within(row_of(running)).queryByLabelText("Task Failed Paths")).toBeNull();
    expect(within(row_of(clean)).queryByLabelText("Task Failed Paths")).toBeNull();
  });
});

describe("result view", () => {
  it("one ok, one error and one ignored path: counters, the red row and the cells", async () => {
    const task = add_task({}, {
      path_results: [
        entry("ok", "/home/ann/a.svg", { dest_paths: ["/home/ann/a.png"], rel_src_path: "~/a.svg", rel_dest_paths: ["~/a.png"] }),
        entry("error", "/home/ann/b.svg", { message: "Failed to parse" }),
        entry("ignored", "/home/ann/c.svg", { message: "Path does not exist" }),
      ],
    });
    I18nClient.set_translation({ app: { result: { details: "Details" } }, messages: { "Path does not exist": "路径不存在" } });
    const { shell } = start_app();
    await screen.findAllByLabelText("Task Row");
    const dialog = await open_result(task);
    expect(within(dialog).getByRole("tab", { name: "Details" })).toBeTruthy();
    expect(within(dialog).queryByRole("tab", { name: "app.result.outputs" })).toBeNull();
    const counters = within(dialog).getByLabelText("Task Counters");
    expect(counters.textContent).toBe("3111");

    const table = within(dialog).getByLabelText("File Details");
    const [, ...body] = within(table).getAllByRole("row");
    // The failed path comes first, with its own serial number.
    expect(body.map((r) => r.className.includes("text-error"))).toEqual([true, false, false]);
    const cells = (r: HTMLElement) => within(r).getAllByRole("rowheader").concat(within(r).getAllByRole("gridcell"));
    expect(cells(body[0]).map((c) => c.textContent)).toEqual(["2", "", "/home/ann/b.svg", "", "Failed to parse"]);
    expect(cells(body[1]).map((c) => c.textContent)).toEqual(["1", "", "~/a.svg", "~/a.png", ""]);
    expect(cells(body[2]).map((c) => c.textContent)).toEqual(["3", "", "/home/ann/c.svg", "", "路径不存在"]);
    body.splice(0, 2, body[1], body[0]);

    // The file name is its own piece that is never cut; the folder gives way from its start.
    const source = cells(body[1])[2];
    expect(source.querySelector('[data-path-part="name"]')!.textContent).toBe("b.svg");
    expect(source.querySelector('[data-path-part="folder"]')!.textContent).toBe("/home/ann/");
    expect(source.querySelector('[data-path-part="folder"]')!.className).toBe("path-text-folder");
    // The link reads as the whole path.
    expect(computeAccessibleName(source.querySelector("button, a")!)).toBe("/home/ann/b.svg");

    fireEvent.click(within(cells(body[0])[2]).getByText("a.svg"));
    fireEvent.click(within(cells(body[0])[3]).getByLabelText("Reveal Output"));
    await act(async () => {});
    expect(located(shell)).toEqual([["~/a.svg"], ["~/a.png"]]);
    // With at least one success the task succeeded: no error view.
    expect(within(dialog).queryByLabelText("Task Error View")).toBeNull();
  });

  it("a split into four parts shows one line per part, each with its own reveal button named by its path", async () => {
    const parts = [1, 2, 3, 4].map((n) => `~/out/a very long folder name/disk.img.part${n}`);
    const task = add_task({}, {
      path_results: [
        entry("ok", "/home/ann/disk.img", { dest_paths: parts.map((p) => p.replace("~", "/home/ann")), rel_src_path: "~/disk.img", rel_dest_paths: parts }),
        entry("ok", "/home/ann/b.img", { dest_paths: ["/home/ann/out/b.img.part1"], rel_src_path: "~/b.img", rel_dest_paths: ["~/out/b.img.part1"] }),
      ],
    });
    I18nClient.set_translation({ app: { a11y: { reveal: "Show in the file manager" } } });
    const { shell } = start_app();
    const dialog = await open_result(task);
    const [, first, second] = within(within(dialog).getByLabelText("File Details")).getAllByRole("row");
    const lines = within(first).getAllByRole("listitem");
    expect(lines.map((l) => l.querySelector("[data-path]")!.getAttribute("data-path"))).toEqual(parts);
    expect(lines.map((l) => l.querySelector('[data-path-part="name"]')!.textContent)).toEqual([1, 2, 3, 4].map((n) => `disk.img.part${n}`));
    const buttons = within(first).getAllByLabelText("Reveal Output");
    expect(buttons.map((b) => computeAccessibleName(b))).toEqual(parts.map((p) => `Show in the file manager ${p}`));
    // The row is as tall as its lines; a row of one line keeps the usual height.
    expect(parseFloat(first.style.height)).toBeGreaterThan(3 * parseFloat(second.style.height));
    fireEvent.click(buttons[2]);
    await act(async () => {});
    expect(located(shell)).toEqual([[parts[2]]]);
  });

  it("a single failed path with no output shows the details tab, not the error view", async () => {
    const task = add_task({}, {
      path_results: [entry("error", "/a", { message: "bad" })],
      displayStatus: { isError: true, isOk: false, errorMessage: "bad" },
    });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const dialog = await open_result(task);
    expect(within(dialog).getByRole("tab", { name: "app.result.details" })).toBeTruthy();
    expect(within(dialog).queryByLabelText("Task Error View")).toBeNull();
    expect(document.getElementById("done-icon")).toBeNull();
  });

  it.each([
    ["one line", "main failed: boom", false],
    ["several lines", "main failed: boom\n  at main (worker.js:3)", true],
  ])("a failed task without path results or output shows the error view (%s)", async (_, message, area) => {
    const task = add_task({}, { status: "error", message, displayStatus: { isError: true, isOk: false, errorMessage: message } });
    I18nClient.set_translation({ app: { result: { task_error: "任务失败" } } });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const dialog = await open_result(task);
    const view = within(dialog).getByLabelText("Task Error View");
    expect(view.textContent).toContain("任务失败");
    expect(within(dialog).queryByRole("tablist")).toBeNull();
    const textarea = within(view).queryByLabelText("Task Error Message") as HTMLTextAreaElement | null;
    expect(Boolean(textarea)).toBe(area);
    if (textarea) expect(textarea.value).toBe(message);
    else expect(view.textContent).toContain(message);
  });

  it("another function's output gives an empty outputs tab; dry-run ok rows show ✓", async () => {
    const task = add_task({}, { output: { anything: 1 }, dry_run: true, path_results: [entry("ok", "/a")] });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const dialog = await open_result(task);
    expect(within(dialog).getByRole("tab", { name: "app.result.outputs" }).getAttribute("aria-selected")).toBe("true");
    expect(within(dialog).getByRole("tabpanel").textContent).toBe("");
    expect(within(dialog).queryByLabelText("Count Files Output")).toBeNull();
    fireEvent.click(within(dialog).getByRole("tab", { name: "app.result.details" }));
    const table = await within(dialog).findByLabelText("File Details");
    expect(within(table).getAllByRole("gridcell")[0].textContent).toBe("✓");
  });

  it("a preview run carries its mark in the task list and the result; the real run does not", async () => {
    const preview = add_task({}, { dry_run: true, path_results: [entry("ok", "/a")] });
    const real = add_task({}, { dry_run: false, path_results: [entry("ok", "/a")] });
    start_app();
    await screen.findAllByLabelText("Task Row");
    expect(within(row_of(preview)).getByLabelText("Task Dry Run").textContent).toBe("app.result.dry_run");
    expect(within(row_of(real)).queryByLabelText("Task Dry Run")).toBeNull();
    const dialog = await open_result(preview);
    expect(within(dialog).getByLabelText("Task Dry Run")).toBeTruthy();
  });

  it("a count-files task shows its three tables with human sizes", async () => {
    const task = add_task({
      function_name: "file.count.files",
      the_function: { name: "file.count.files", profile: { title: "Count files" } },
    }, {
      output: {
        "~/Pictures": { dir_quantity: 2, file_quantity: 3, file_size_sum: 1536000 },
        "~/notes": { dir_quantity: 0, file_quantity: 1, file_size_sum: 999 },
        total: {
          dir_quantity: 2,
          file_quantity: 4,
          file_type_quantity: 3,
          file_size_sum: 1536999,
          file_size_of_types: { png: 1500000, JPG: 36000, "": 999 },
          file_quantity_of_types: { png: 2, JPG: 1, "": 1 },
        },
      },
    });
    I18nClient.set_translation({ app: { marshs: { file: { count_files: { total_sum: "Summary", file_quantity: "Files" } } } } });
    start_app();
    await screen.findAllByLabelText("Task Row");
    const dialog = await open_result(task);
    const text_rows = (label: string) =>
      within(within(dialog).getByLabelText(label))
        .getAllByRole("row")
        .map((r) => Array.from(r.children).map((c) => c.textContent));

    expect(text_rows("Count Files - Total")).toEqual([
      ["Summary", ""],
      ["app.marshs.file.count_files.dir_quantity", "2"],
      ["Files", "4"],
      ["app.marshs.file.count_files.file_type_quantity", "3"],
      ["app.marshs.file.count_files.total_size", "1.5 MB (1536999 bytes)"],
    ]);
    expect(text_rows("Count Files - Paths")).toEqual([
      ["app.marshs.file.count_files.file_path", "app.marshs.file.count_files.dir_quantity", "Files", "app.marshs.file.count_files.file_size_sum"],
      ["~/Pictures", "2", "3", "1.5 MB"],
      ["~/notes", "0", "1", "999 B"],
    ]);
    expect(text_rows("Count Files File Types")).toEqual([
      ["app.marshs.file.count_files.file_type", "Files", "app.marshs.file.count_files.total_size"],
      ["png", "2", "1.5 MB"],
      ["JPG", "1", "36 KB"],
      ["", "1", "999 B"],
    ]);
    expect(within(dialog).queryByRole("tab", { name: "app.result.details" })).toBeNull();
  });
});

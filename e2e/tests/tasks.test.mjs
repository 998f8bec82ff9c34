// The tasks page in the real window: task records as the function runtime leaves
// them, filled with the native side's own answers for the paths and counts.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver } from "../lib/webdriver.mjs";

const I18N = new URL("../../resources/i18n/", import.meta.url).pathname;

// 1 once the translation has arrived, 2 once its start-up request has failed.
const settled = `return document.readyState === "complete" && !!window.__shell
  && !!document.querySelector('[aria-label="Main Layout"]')
  && (window.app?.translation ? 1 : window.app?.languages?.error ? 2 : 0);`;

// The shipped translation files, as "i18n.load.translation" answers them.
function shippedTranslation(lang) {
  const files = {};
  for (const name of ["app", "file-info", "messages"]) {
    const file = join(I18N, lang, `${name}.json`);
    if (existsSync(file)) files[name] = JSON.parse(readFileSync(file, "utf8"));
  }
  return files;
}

// Builds records in the page: path results with their home-relative forms and,
// for the count-files task, the output of "file.count_files".
const seedTasks = `
  const [home, done] = arguments;
  const call = (action, params) =>
    window.__shell.invoke("action_call", { action, params: JSON.stringify(params) }).then((r) => JSON.parse(r).content);
  const relative = async (paths) => (paths.length ? await call("path.relative.with_home_dir", { input_paths: paths }) : undefined);
  const entry = async (status, src_path, dest_paths, message) => ({
    status, src_path, dest_paths, output: null, message,
    rel_src_path: (await relative([src_path]))[0],
    ...(dest_paths.length ? { rel_dest_paths: await relative(dest_paths) } : {}),
  });
  const counter = { path_not_exist: 0, dir: 0, file: 0, dir_ok: 0, file_ok: 0, dir_error: 0, file_error: 0, file_ignored: 0 };
  let n = 0;
  const record = (name, title, result) => {
    n += 1;
    const task_id = String(Date.now() + n) + "a" + n;
    window.fileTaskManager.tasks[task_id] = {
      task_id, task_type: "file", function_name: name, the_function: { name, profile: { title } },
      status: { running: false, result_read_times: 0, result_read: false }, progress: {},
      start_time: new Date().toLocaleTimeString(), action: { name: "main", parameters: {} },
      counter: { walk: { path_index: 3, path_total: 3 } }, methods: {},
      result: { status: "ok", message: "", output: null, path_results: [], counter: { ...counter },
        displayStatus: { isError: false, isOk: true, errorMessage: "" }, ...result },
    };
    return task_id;
  };
  (async () => {
    const converted = record("file.image_to_svg", { en: "Image to SVG", zh: "图片转 SVG" }, {
      path_results: [
        await entry("ok", home + "/pics/a.png", [home + "/pics/a.svg"], ""),
        await entry("error", home + "/pics/b.png", [], "Failed to decode image: bad PNG header"),
        await entry("ignored", home + "/missing.png", [], "Path does not exist"),
      ],
      counter: { ...counter, file_ok: 1, file_error: 1, path_not_exist: 1 },
    });
    const inputs = [home + "/pics", home + "/doc.pdf"];
    const counted = record("file.count.files", { en: "Count files", zh: "统计文件" }, {
      output: await call("file.count_files", { input_paths: inputs }),
      path_results: await Promise.all(inputs.map((p) => entry("ok", p, [], ""))),
    });
    return { converted, counted };
  })().then(done, (e) => done({ error: String(e) }));`;

describe("the tasks page", () => {
  let driver, session, home, ids;

  const find = async (css, from) => {
    const path = from ? `/element/${from}/element` : "/element";
    const found = await session.cmd("POST", path, { using: "css selector", value: css });
    return Object.values(found)[0];
  };
  const click = async (css, from) => session.cmd("POST", `/element/${await find(css, from)}/click`, {});
  const text = (css) => session.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
  const rowOf = (id) => `[aria-label="Task Row"][data-task-id="${id}"]`;
  const waitFor = (css, what) => session.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, what);
  const waitGone = (css, what) => session.waitFor(`return !document.querySelector(${JSON.stringify(css)});`, what);
  const tableRows = (label) =>
    session.exec(
      `return [...document.querySelectorAll('[aria-label="' + arguments[0] + '"] tr[role="row"]')]
         .map((r) => ({ cells: [...r.children].map((c) => c.textContent), error: r.classList.contains("text-error") }));`,
      label,
    );

  // Screenshots wait for the start-up toasts to leave and the entrances to end.
  async function shot(name) {
    await session.waitFor(`return !document.querySelector("[data-rht-toaster] [role=status]");`, "the toasts to leave");
    await sleep(1200);
    await session.screenshot(name);
  }

  async function openTasksPage() {
    await click('[aria-label="Navigate to Tools"]');
    await waitFor('[aria-label="Navigate to Tasks"]', "the tasks item");
    await click('[aria-label="Navigate to Tasks"]');
    await waitFor('[aria-label="Tasks Page"] [aria-label="Task Row"]', "the task rows");
  }

  async function start(lang) {
    const state = await session.waitFor(settled, "the interface's start-up requests");
    // Where the native side serves no translations yet, the page gets the shipped files.
    if (state === 2) await session.exec(`window.app.translation = arguments[0];`, shippedTranslation(lang));
    ids = await session.execAsync(seedTasks, home);
    assert.equal(ids.error, undefined, ids.error);
    await openTasksPage();
  }

  before(async () => {
    driver = await Driver.start();
    home = driver.home.env.HOME;
    mkdirSync(join(home, "pics"), { recursive: true });
    writeFileSync(join(home, "pics", "a.png"), Buffer.alloc(1_536_000));
    writeFileSync(join(home, "pics", "a.svg"), "<svg/>");
    writeFileSync(join(home, "pics", "b.png"), Buffer.alloc(999));
    writeFileSync(join(home, "doc.pdf"), Buffer.alloc(12_345));
    session = await driver.session();
    await session.cmd("POST", "/window/rect", { width: 800, height: 600 });
    await start("en");
  });

  after(async () => {
    await session?.end();
    await driver?.stop();
  });

  test("lists the task with its first output and the unread mark", async () => {
    const row = rowOf(ids.converted);
    assert.match(await text(row), /^Image to SVG\(/);
    assert.equal(await text(`${row} [aria-label="Task First Output"]`), "~/pics/a.svg");
    assert.notEqual(await text(`${row} [aria-label="Task Unread"]`), null);
    // Newest first.
    const order = await session.exec(`return [...document.querySelectorAll('[aria-label="Task Row"]')].map((r) => r.dataset.taskId);`);
    assert.deepEqual(order, [ids.counted, ids.converted]);
    await shot("tasks-list.png");
  });

  test("shows the result with its done mark, counters 3 / 1 / 1 / 1 and the error message", async () => {
    await click(`${rowOf(ids.converted)} [aria-label="Task Result Button"]`);
    await waitFor('[aria-label="Task Result Modal"] [aria-label="File Details"]', "the result view");
    assert.notEqual(await text("#done-icon"), null);
    const counters = await session.exec(
      `return [...document.querySelectorAll('[aria-label="Task Counters"] > span')].map((s) => [s.getAttribute("aria-label"), s.textContent]);`,
    );
    assert.deepEqual(counters, [
      ["app.result.detail.counter.path", "3"],
      ["app.result.detail.counter.ok", "1"],
      ["app.result.detail.counter.failed", "1"],
      ["app.result.detail.counter.ignored", "1"],
    ]);
    const rows = await tableRows("File Details");
    assert.deepEqual(rows.slice(1), [
      { cells: ["1", "", "~/pics/a.png", "~/pics/a.svg", ""], error: false },
      { cells: ["2", "", "~/pics/b.png", "", "Failed to decode image: bad PNG header"], error: true },
      { cells: ["3", "", "~/missing.png", "", "Path does not exist"], error: false },
    ]);
    await shot("tasks-result.png");
    await click('[aria-label="Task Result Modal"] button[aria-label="Close"]');
    await waitGone('[aria-label="Task Result Modal"]', "the result view to close");
  });

  test("the unread mark is gone once the result has been seen", async () => {
    await openTasksPage();
    assert.equal(await text(`${rowOf(ids.converted)} [aria-label="Task Unread"]`), null);
    assert.notEqual(await text(`${rowOf(ids.counted)} [aria-label="Task Unread"]`), null);
  });

  test("a count-files task shows its tables with human sizes", async () => {
    await click(`${rowOf(ids.counted)} [aria-label="Task Result Button"]`);
    await waitFor('[aria-label="Count Files - Total"]', "the count-files tables");
    const total = (await tableRows("Count Files - Total")).map((r) => r.cells);
    assert.deepEqual(total.slice(1), [
      ["Folders", "1"],
      ["Files", "4"],
      ["File types", "3"],
      ["Total size", "1.5 MB (1549350 bytes)"],
    ]);
    const paths = (await tableRows("Count Files - Paths")).map((r) => r.cells);
    // In member order: the native side writes its keys in byte order.
    assert.deepEqual(paths.slice(1), [
      ["~/doc.pdf", "0", "1", "12.3 KB"],
      ["~/pics", "1", "3", "1.5 MB"],
    ]);
    const types = (await tableRows("Count Files File Types")).map((r) => r.cells);
    assert.deepEqual(types.slice(1), [
      ["pdf", "1", "12.3 KB"],
      ["png", "2", "1.5 MB"],
      ["svg", "1", "6 B"],
    ]);
    await shot("tasks-count-files.png");
    await click('[aria-label="Task Result Modal"] button[aria-label="Close"]');
    await waitGone('[aria-label="Task Result Modal"]', "the result view to close");
  });

  test("reads in Chinese", async () => {
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "zh" }) });
    await session.url("app://localhost/");
    await start("zh");
    assert.match(await text(rowOf(ids.converted)), /^图片转 SVG/);
    await shot("tasks-list-zh.png");
    await click(`${rowOf(ids.converted)} [aria-label="Task Result Button"]`);
    await waitFor('[aria-label="Task Result Modal"] [aria-label="File Details"]', "the result view");
    const head = await session.exec(`return [...document.querySelectorAll('[aria-label="File Details"] th')].map((c) => c.textContent);`);
    assert.deepEqual(head, ["序号", "状态", "源路径", "输出", "信息"]);
    await shot("tasks-result-zh.png");
  });
});

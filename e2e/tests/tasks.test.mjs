// The tasks page in the real window, with tasks run from the home page by the
// bundled functions against the native side.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll } from "../lib/webdriver.mjs";

const MODAL = '[aria-label="Task Result Modal"]';

describe("the tasks page", () => {
  let driver, session, home;
  const at = (...parts) => join(home, ...parts);

  const find = async (css) => Object.values(await session.cmd("POST", "/element", { using: "css selector", value: css }))[0];
  const click = async (css) => session.cmd("POST", `/element/${await find(css)}/click`, {});
  const text = (css) => session.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
  const present = (css) => session.exec(`return !!document.querySelector(arguments[0]);`, css);
  const waitFor = (css, what) => session.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, what);
  // Under Xvfb the view paints, and so animates, only when something asks it to;
  // a screenshot does, so waits that hang on an animation take one each round.
  async function waitGone(css, what) {
    for (let i = 0; i < 100; i++) {
      if (!(await present(css))) return;
      await session.cmd("GET", "/screenshot");
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
  const rowOf = (id) => `[aria-label="Task Row"][data-task-id="${id}"]`;
  const tableRows = (label) =>
    session.exec(
      `return [...document.querySelectorAll('[aria-label="' + arguments[0] + '"] tr[role="row"]')]
         .map((r) => ({ cells: [...r.children].map((c) => c.textContent), error: r.classList.contains("text-error") }));`,
      label,
    );

  // Screenshots wait for the toasts to leave and the entrances to end.
  async function shot(name) {
    await waitGone("[data-rht-toaster] [role=status]", "the toasts to leave");
    await session.settle(8, 150);
    await session.screenshot(name);
  }


  async function openTasksPage() {
    await click('[aria-label="Navigate to Home"]');
    await waitFor('[aria-label="Home Page"]', "the home page");
    await waitFor('[aria-label="Navigate to Tasks"]', "the tasks item");
    await click('[aria-label="Navigate to Tasks"]');
    await waitFor('[aria-label="Tasks Page"] [aria-label="Task Row"]', "the task rows");
  }

  async function closeResult() {
    await click(`${MODAL} button[aria-label="Close"]`);
    await waitGone(MODAL, "the result view to close");
  }

  // Selects `paths`, runs the function from the bar and waits on the tasks page
  // until the task has ended and its relative paths have arrived; answers its id.
  async function runFunction(name, paths, { saveTo, beforeRun } = {}) {
    await click('[aria-label="Navigate to Home"]');
    await waitFor('[aria-label="Home Page"]', "the home page");
    if (await present('[aria-label="button-clear-selected"]')) await click('[aria-label="button-clear-selected"]');
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, paths);
    await waitFor(`[aria-label="marsh-${name}"]`, `the ${name} button`);
    await click(`[aria-label="marsh-${name}"]`);
    await waitFor('[aria-label="Marsh Modal"]', "the function form");
    if (saveTo) {
      // Copy and move propose no destination: the field starts empty.
      await waitFor("#input-save-to-path", "the save-to field");
      assert.equal(await session.exec(`return document.getElementById("input-save-to-path").value;`), "");
      await session.exec(`window.__shell.test.answerDialogs([arguments[0]]);`, saveTo);
      await click('[aria-label="button-pick-save-to"]');
      await session.waitFor(`return document.getElementById("input-save-to-path")?.value === ${JSON.stringify(saveTo)};`, "the picked folder");
    }
    beforeRun?.();
    const known = await session.exec(`return Object.keys(window.fileTaskManager.tasks);`);
    await click('[aria-label="button-marsh-run"]');
    return session.waitFor(
      `const known = arguments[0];
       const task = Object.values(window.fileTaskManager.tasks).find((t) => !known.includes(t.task_id));
       const settled = task && !task.status.running && task.result.displayStatus
         && task.result.path_results.every((e) => e.rel_src_path && (!e.dest_paths.length || e.rel_dest_paths));
       return settled && location.pathname === "/tasks" && document.querySelector('[data-task-id="' + task.task_id + '"]')
         ? task.task_id : null;`.replace("arguments[0]", JSON.stringify(known)),
      `the ${name} task to end`,
      20000,
    );
  }

  // A task that ends on the tasks page opens its result by itself; one that ended
  // before the page was shown waits, unread, for its button.
  async function showResult(id) {
    await sleep(300);
    if (!(await present(MODAL))) {
      assert.ok(await present(`${rowOf(id)} [aria-label="Task Unread"]`));
      await click(`${rowOf(id)} [aria-label="Task Result Button"]`);
    }
    await waitFor(MODAL, "the result view");
  }

  before(async () => {
    driver = await Driver.start();
    home = driver.home.env.HOME;
    mkdirSync(at("in", "pics"), { recursive: true });
    mkdirSync(at("out"), { recursive: true });
    mkdirSync(at("data", "pics"), { recursive: true });
    writeFileSync(at("in", "a.txt"), "hello");
    writeFileSync(at("in", "pics", "x.png"), "png");
    // A file where the copy needs a folder: the copy of pics/x.png fails.
    writeFileSync(at("out", "pics"), "not a folder");
    writeFileSync(at("data", "pics", "a.png"), Buffer.alloc(1_536_000));
    writeFileSync(at("data", "pics", "b.png"), Buffer.alloc(999));
    writeFileSync(at("data", "pics", "c.svg"), "<svg/>");
    writeFileSync(at("data", "doc.pdf"), Buffer.alloc(12_345));
    session = await driver.session();
    await session.cmd("POST", "/window/rect", { width: 800, height: 600 });
    await session.loadHome("en");
  });

  after(async () => {
    await closeAll(session, driver);
  });

  let copied;

  test("a task with one ok, one error and one ignored path: the result with counters 3 / 1 / 1 / 1 and the error", async () => {
    writeFileSync(at("in", "gone.txt"), "soon gone");
    copied = await runFunction("file.copy_to_folder", [at("in", "a.txt"), at("in", "pics"), at("in", "gone.txt")], {
      saveTo: at("out"),
      // Selected, then gone before the task reaches it.
      beforeRun: () => rmSync(at("in", "gone.txt")),
    });
    assert.match(await text(rowOf(copied)), /^Copy to a folder\(/);
    await showResult(copied);
    assert.ok(await present(`${MODAL} #done-icon`));
    const counters = await session.exec(
      `return [...document.querySelectorAll('[aria-label="Task Counters"] [data-counter]')].map((s) => [s.dataset.counter, s.textContent]);`,
    );
    assert.deepEqual(counters, [
      ["app.result.detail.counter.path", "3"],
      ["app.result.detail.counter.ok", "1"],
      ["app.result.detail.counter.failed", "1"],
      ["app.result.detail.counter.ignored", "1"],
    ]);
    const rows = await tableRows("File Details");
    assert.deepEqual(rows[0].cells, ["No.", "Status", "Source", "Output", "Message"]);
    // The failed path first, each with its own number.
    assert.deepEqual(rows.slice(1), [
      { cells: ["2", "", "~/in/pics/x.png", "", "Not a directory (os error 20)"], error: true },
      { cells: ["1", "", "~/in/a.txt", "~/out/a.txt", "Copied"], error: false },
      { cells: ["3", "", "~/in/gone.txt", "", "Path does not exist"], error: false },
    ]);
    await shot("tasks-result.png");
    await closeResult();
    // The relative paths arrived after the task ended; the list shows them once drawn again.
    assert.equal(await text(`${rowOf(copied)} [aria-label="Task First Output"]`), "~/out/a.txt");
  });

  test("a finished task shows the unread mark until its result has been drawn", async () => {
    // The same outcome, as a task that ended while another page was shown.
    const unread = await session.exec(
      `const task = window.fileTaskManager.tasks[arguments[0]];
       const id = String(Date.now()) + "f";
       window.fileTaskManager.tasks[id] = { ...task, task_id: id, result: JSON.parse(JSON.stringify(task.result)),
         status: { running: false, result_read_times: 0, result_read: false },
         update_task_status: undefined, update_task_progress: undefined };
       return id;`,
      copied,
    );
    await openTasksPage();
    assert.ok(await present(`${rowOf(unread)} [aria-label="Task Unread"]`));
    assert.ok(!(await present(`${rowOf(copied)} [aria-label="Task Unread"]`)));
    const order = await session.exec(`return [...document.querySelectorAll('[aria-label="Task Row"]')].map((r) => r.dataset.taskId);`);
    assert.deepEqual(order, [unread, copied]);
    await shot("tasks-list.png");
    await click(`${rowOf(unread)} [aria-label="Task Result Button"]`);
    await waitFor(MODAL, "the result view");
    await closeResult();
    await openTasksPage();
    assert.ok(!(await present(`${rowOf(unread)} [aria-label="Task Unread"]`)));
    // Later openings have no done mark.
    await click(`${rowOf(unread)} [aria-label="Task Result Button"]`);
    await waitFor(`${MODAL} [aria-label="File Details"]`, "the result view");
    assert.ok(!(await present("#done-icon")));
    await closeResult();
  });

  test("a count-files task shows its tables with human sizes", async () => {
    const counted = await runFunction("file.count.files", [at("data", "pics"), at("data", "doc.pdf")]);
    await showResult(counted);
    await waitFor('[aria-label="Count Files - Total"]', "the count-files tables");
    const total = (await tableRows("Count Files - Total")).map((r) => r.cells);
    assert.deepEqual(total, [
      ["Summary", ""],
      ["Folders", "1"],
      ["Files", "4"],
      ["File types", "3"],
      ["Total size", "1.5 MB (1549350 bytes)"],
    ]);
    const paths = (await tableRows("Count Files - Paths")).map((r) => r.cells);
    assert.deepEqual(paths, [
      ["Path", "Folders", "Files", "Size"],
      ["~/data/pics", "1", "3", "1.5 MB"],
      ["~/data/doc.pdf", "0", "1", "12.3 KB"],
    ]);
    const types = (await tableRows("Count Files File Types")).map((r) => r.cells);
    assert.deepEqual(types, [
      ["Type", "Files", "Total size"],
      ["png", "2", "1.5 MB"],
      ["svg", "1", "6 B"],
      ["pdf", "1", "12.3 KB"],
    ]);
    await shot("tasks-count-files.png");
    await closeResult();
  });

  test("reads in Chinese", async () => {
    await session.loadHome("zh");
    const counted = await runFunction("file.count.files", [at("data", "pics"), at("data", "doc.pdf")]);
    await showResult(counted);
    await waitFor('[aria-label="Count Files - Total"]', "the count-files tables");
    assert.equal(await text(`${MODAL} [data-key="outputs"]`), "输出");
    await shot("tasks-count-files-zh.png");
    await click(`${MODAL} [data-key="details"]`);
    await waitFor(`${MODAL} [aria-label="File Details"]`, "the details tab");
    const head = await session.exec(`return [...document.querySelectorAll('[aria-label="File Details"] th')].map((c) => c.textContent);`);
    assert.deepEqual(head, ["序号", "状态", "源路径", "输出", "信息"]);
    await shot("tasks-result-zh.png");
    await closeResult();
    assert.match(await text(rowOf(counted)), /^统计文件\(/);
    await shot("tasks-list-zh.png");
  });
});

// The window at the sizes users have: 20,000 dropped files, "Copy to a folder"
// over them, its result view, and the memory of the window's processes, in an
// 800 × 600 window.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll } from "../lib/webdriver.mjs";

const FOLDERS = 20;
const PER_FOLDER = 1000;
const FILES = FOLDERS * PER_FOLDER;
const MODAL = '[aria-label="Task Result Modal"]';
const MEMORY_BOUND = 1.5 * 1024 ** 3;

// Resident bytes of a process from /proc, 0 once it is gone.
function resident(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmRSS:\s+(\d+) kB/m);
    return line ? Number(line[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// CPU-seconds a process has used so far, user and system, 0 once it is gone.
function cpuSeconds(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = line.slice(line.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
}

function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

// The application and its WebKit web process, found below the driver.
function windowProcesses(driverPid) {
  const found = [];
  const visit = (pid) => {
    for (const child of childrenOf(pid)) {
      const name = commandOf(child);
      if (name === "quillmarsh" || name.startsWith("WebKitWebProces")) found.push(child);
      visit(child);
    }
  };
  visit(driverPid);
  return found;
}

describe("20,000 files in the window", () => {
  let driver, session, home, processes;
  let peak = 0;
  let sampler;
  const at = (...parts) => join(home, ...parts);

  const present = (css) => session.exec(`return !!document.querySelector(arguments[0]);`, css);
  const waitFor = (css, what, ms) => session.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, what, ms);
  // The task's result view opened from its row, within 2 s.
  async function openResult(task) {
    const opening = Date.now();
    await session.click(`[aria-label="Task Row"][data-task-id="${task}"] [aria-label="Task Result Button"]`);
    await waitFor(`${MODAL} [aria-label="File Details"] tr[role="row"]`, "the result view", 10000);
    const ms = Date.now() - opening;
    console.log(`result view opened in ${ms} ms`);
    assert.ok(ms < 2000, `the result view took ${ms} ms to open`);
  }
  async function waitGone(css, what, ms = 10000) {
    const end = Date.now() + ms;
    while (await present(css)) {
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await session.cmd("GET", "/screenshot");
      await sleep(50);
    }
  }
  // Content that does not fit the window: its right edge past the viewport's,
  // unless a scrolling box holds it.
  const overflowing = (css) =>
    session.exec(
      `// Clipped: some ancestor that clips its content ends within the window.
       const clipped = (e) => {
         for (let a = e.parentElement; a; a = a.parentElement) {
           if (getComputedStyle(a).overflowX !== "visible" && a.getBoundingClientRect().right <= window.innerWidth + 1) return true;
         }
         return false;
       };
       return [...document.querySelectorAll(arguments[0])]
         .filter((e) => e.getBoundingClientRect().right > window.innerWidth + 1 && !clipped(e))
         .map((e) => (e.getAttribute("aria-label") || e.tagName) + " " + Math.round(e.getBoundingClientRect().right));`,
      css,
    );

  before(async () => {
    driver = await Driver.start();
    home = driver.home.env.HOME;
    for (let d = 0; d < FOLDERS; d++) {
      const dir = at("many", `d${String(d).padStart(2, "0")}`);
      mkdirSync(dir, { recursive: true });
      const block = Buffer.alloc(1024, d);
      for (let f = 0; f < PER_FOLDER; f++) writeFileSync(join(dir, `f${String(f).padStart(3, "0")}.txt`), block);
    }
    mkdirSync(at("out"));
    session = await driver.session();
    await session.cmd("POST", "/window/rect", { width: 800, height: 600 });
    await session.loadHome("en");
    processes = windowProcesses(driver.child.pid);
    assert.ok(processes.some((p) => commandOf(p) === "quillmarsh"), "the application's process");
    assert.ok(processes.some((p) => commandOf(p) !== "quillmarsh"), "the web process");
    sampler = setInterval(() => {
      peak = Math.max(peak, processes.reduce((sum, pid) => sum + resident(pid), 0));
    }, 100);
  });

  after(async () => {
    clearInterval(sampler);
    if (peak) console.log(`peak resident memory of the window's processes: ${(peak / 1024 ** 2).toFixed(0)} MiB`);
    if (process.env.QM_E2E_DRIVER_OUTPUT) console.log(driver?.output().split("\n").filter((l) => !/ INFO /.test(l)).slice(-40).join("\n"));
    await closeAll(session, driver);
  });

  test("a dropped selection of 20,000 files shows the function bar within 5 s of the parse reply", async () => {
    const paths = [];
    for (let d = 0; d < FOLDERS; d++) {
      for (let f = 0; f < PER_FOLDER; f++) paths.push(at("many", `d${String(d).padStart(2, "0")}`, `f${String(f).padStart(3, "0")}.txt`));
    }
    // Marks, in the page, when the parse reply has landed and when the bar is drawn.
    await session.exec(`
      const marks = (window.__scaleMarks = {});
      const before = window.app.paths.parsed;
      const look = setInterval(() => {
        const now = performance.now();
        if (marks.parsed === undefined && window.app.paths.parsed !== before) marks.parsed = now;
        if (marks.parsed !== undefined && document.querySelector('[aria-label="marsh-file.copy_to_folder"]')) {
          marks.bar = now;
          clearInterval(look);
        }
      }, 10);`);
    const sent = Date.now();
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, paths);
    const marks = await session.waitFor(`return window.__scaleMarks.bar !== undefined && window.__scaleMarks;`, "the function bar", 60000);
    const rows = await session.exec(`return document.querySelectorAll('[aria-label="path-row"]').length;`);
    console.log(`drop to bar ${Date.now() - sent} ms; parse reply to bar ${Math.round(marks.bar - marks.parsed)} ms; ${rows} rows drawn`);
    assert.ok(marks.bar - marks.parsed < 5000, `the bar came ${marks.bar - marks.parsed} ms after the parse reply`);
    // Only the rows in view are drawn.
    assert.ok(rows > 0 && rows < 200, `${rows} rows drawn`);
    assert.equal(await session.exec(`return window.app.paths.selected.length;`), FILES);
    await session.settle();
    await session.screenshot("scale-home.png");
    assert.deepEqual(await overflowing('[aria-label="Home Page"] *'), []);
  });

  let task;

  test("copy to a folder over them ends, with its result view opened and closed within 2 s each", async () => {
    await session.click('[aria-label="marsh-file.copy_to_folder"]');
    await waitFor('[aria-label="Marsh Modal"]', "the function form");
    await waitFor("#input-save-to-path", "the save-to field");
    await session.exec(`window.__shell.test.answerDialogs([arguments[0]]);`, at("out"));
    await session.click('[aria-label="button-pick-save-to"]');
    await session.waitFor(`return document.getElementById("input-save-to-path")?.value === ${JSON.stringify(at("out"))};`, "the folder");
    await session.settle();
    await session.screenshot("scale-form.png");
    assert.deepEqual(await overflowing('[aria-label="Marsh Modal"] *'), []);

    const started = Date.now();
    const cpuBefore = processes.map(cpuSeconds);
    await session.click('[aria-label="button-marsh-run"]');
    task = await session.waitFor(
      `const task = Object.values(window.fileTaskManager.tasks)[0];
       return task && !task.status.running && task.result.displayStatus ? task.task_id : null;`,
      "the copy task to end",
      180000,
    );
    const seconds = (Date.now() - started) / 1000;
    const cpu = processes.reduce((sum, pid, i) => sum + cpuSeconds(pid) - cpuBefore[i], 0);
    const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];
    console.log(
      `copy of ${FILES} files: ${seconds.toFixed(1)} s, ${Math.round(FILES / seconds)} files/s, ${cpu.toFixed(1)} CPU-seconds in the window's processes, load ${load}`,
    );
    // The bridge alone: one cheap command, 32 calls in flight.
    const bridge = await session.execAsync(
      `const done = arguments[arguments.length - 1];
       const [params, total] = [arguments[0], arguments[1]];
       let sent = 0, answered = 0;
       const t0 = performance.now();
       const next = () => {
         if (sent === total) return;
         sent++;
         window.__shell.invoke("file_function_command_invoke", { command: "path.exists", params })
           .finally(() => (++answered === total ? done(performance.now() - t0) : next()));
       };
       for (let i = 0; i < 32; i++) next();`,
      JSON.stringify({ input_path: at("out") }),
      2000,
    );
    console.log(`bridge, as the result view opens: ${Math.round(2000 / (bridge / 1000))} calls/s with 32 in flight`);
    const counter = await session.exec(`return window.fileTaskManager.tasks[arguments[0]].result.counter;`, task);
    assert.equal(counter.file_ok, FILES);
    assert.equal(readdirSync(at("out")).length, FILES);

    // The task list: a task that ended on the tasks page opens its result by itself.
    await session.waitFor(`return location.pathname === "/tasks";`, "the tasks page");
    await sleep(300);
    if (!(await present(MODAL))) await openResult(task);
    await waitFor(`${MODAL} [aria-label="File Details"] tr[role="row"]`, "the result's rows", 10000);
    const drawn = await session.exec(`return document.querySelectorAll('${MODAL} [aria-label="File Details"] tr[role="row"]').length;`);
    assert.ok(drawn < 200, `${drawn} result rows drawn`);
    await session.settle(10);
    await session.screenshot("scale-result.png");
    assert.deepEqual(await overflowing(`${MODAL} *`), []);

    const closing = Date.now();
    await session.click(`${MODAL} button[aria-label="Close"]`);
    await waitGone(MODAL, "the result view to close", 10000);
    const closed = Date.now() - closing;
    console.log(`result view closed in ${closed} ms`);
    assert.ok(closed < 2000, `the result view took ${closed} ms to close`);

    // Opened again from its row, now that it has been read.
    await openResult(task);
    await session.click(`${MODAL} button[aria-label="Close"]`);
    await waitGone(MODAL, "the result view to close", 10000);
  });

  test("the window's processes stay under 1.5 GB resident", async () => {
    // Back on the home page with the selection still there.
    await session.click('[aria-label="Navigate to Home"]');
    await waitFor('[aria-label="marsh-file.copy_to_folder"]', "the home page with its function bar", 10000);
    await sleep(500);
    assert.ok(peak > 0);
    assert.ok(peak < MEMORY_BOUND, `peak ${(peak / 1024 ** 2).toFixed(0)} MiB`);
  });
});

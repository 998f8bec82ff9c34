// The main road in the real window: files join the selection, the home page
// offers the bundled functions, "Copy to a folder" runs as a task and writes
// the copies; a path that fails is recorded without stopping the others.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll, pageReady } from "../lib/webdriver.mjs";

describe("the home page runs a function on the selection", () => {
  let driver, session, work;

  before(async () => {
    driver = await Driver.start();
    session = await driver.openPage();
    work = join(driver.home.env.HOME, "work");
    mkdirSync(join(work, "pics"), { recursive: true });
    mkdirSync(join(work, "out"));
    writeFileSync(join(work, "a.txt"), "first file\n");
    writeFileSync(join(work, "b.bin"), randomBytes(70000));
    writeFileSync(join(work, "pics", "x.png"), "not really a png");
    // A file where the copies of pics/ would need a folder: those copies fail.
    writeFileSync(join(work, "out", "pics"), "in the way");
  });

  after(async () => {
    await closeAll(session, driver);
  });

  test("the landing shows until something is selected", async () => {
    // The machine's locale may name no language of ours: choose English.
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "en" }) });
    await session.url("app://localhost/");
    await session.waitFor(pageReady, "the page shell");
    await session.waitFor(`return document.getElementById("file-landing")?.textContent.includes("Drop files");`, "the landing");
    // The catalogue loads one second after start; wait until it answers with functions.
    for (let i = 0; ; i++) {
      const reply = await session.invoke("action_call", { action: "path.parse_for_task", params: JSON.stringify({ input_paths: [work] }) });
      if (JSON.parse(reply.ok).content.file_functions.names.length > 0) break;
      assert.ok(i < 100, "no file functions were loaded");
      await sleep(100);
    }
    await session.paintedScreenshot("home-landing.png");
  });

  test("a folder from the dialog and two dropped files show as rows with the functions that apply", async () => {
    await session.exec(`window.__shell.test.answerDialogs([[arguments[0]]]);`, join(work, "pics"));
    await session.click(`[aria-label="button-folder-add"]`);
    await session.waitFor(`return document.querySelectorAll('[aria-label="path-row"]').length === 1;`, "the folder's row");
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, [join(work, "a.txt"), join(work, "b.bin")]);
    await session.waitFor(`return document.querySelectorAll('[aria-label="path-row"]').length === 3;`, "three rows");
    await session.waitFor(`return !!document.querySelector('[aria-label="marsh-file.copy_to_folder"]');`, "the function bar");
    const rows = await session.exec(`return [...document.querySelectorAll('[aria-label="path-row"]')].map((r) => r.textContent);`);
    assert.deepEqual(rows.map((t) => t.replace(/^\d+/, "")), ["a.txt", "b.bin", "pics"]);
    assert.deepEqual(await session.exec(`return window.app.paths.selected;`), [join(work, "pics"), join(work, "a.txt"), join(work, "b.bin")]);
    const offered = await session.exec(
      `return [...document.querySelectorAll('[aria-label="BarMarshs"] button')].map((b) => b.getAttribute("aria-label"));`,
    );
    for (const name of ["file.copy_to_folder", "file.move_to_folder", "file.count.files", "file.rename_by_pattern"]) {
      assert.ok(offered.includes("marsh-" + name), offered.join());
    }
    // Folders are selected: nothing that splits single files is offered.
    assert.ok(!offered.includes("marsh-file.split_file"), offered.join());
    await session.paintedScreenshot("home-selection.png");
  });

  test("the form of copy to a folder takes a folder from the dialog and starts the task", async () => {
    await session.click(`[aria-label="marsh-file.copy_to_folder"]`);
    await session.waitFor(`return !!document.getElementById("file_function-form");`, "the function form");
    await session.exec(`window.__shell.test.answerDialogs([arguments[0]]);`, join(work, "out"));
    await session.click(`[aria-label="button-pick-save-to"]`);
    const chosen = JSON.stringify(join(work, "out"));
    await session.waitFor(`return document.getElementById("input-save-to-path").value === ${chosen};`, "the chosen folder");
    await session.paintedScreenshot("home-variable-form.png");
    await session.click(`[aria-label="button-marsh-run"]`);
    await session.waitFor(`return location.pathname === "/tasks";`, "the tasks page");
  });

  test("the task ends with the copies on disk and the failing path recorded", async () => {
    const result = await session.waitFor(
      `const t = Object.values(window.fileTaskManager.tasks)[0];
       return t && !t.status.running && t.result.displayStatus ? JSON.parse(JSON.stringify(t.result)) : null;`,
      "the task's end",
      20000,
    );
    assert.equal(result.status, "ok", result.message);
    assert.equal(readFileSync(join(work, "out", "a.txt"), "utf8"), "first file\n");
    assert.ok(readFileSync(join(work, "out", "b.bin")).equals(readFileSync(join(work, "b.bin"))));
    const entries = result.path_results.map((r) => [r.status, r.src_path]);
    assert.deepEqual(entries, [
      ["error", join(work, "pics", "x.png")],
      ["ok", join(work, "a.txt")],
      ["ok", join(work, "b.bin")],
    ]);
    assert.notEqual(result.path_results[0].message, "");
    assert.deepEqual(result.path_results[1].dest_paths, [join(work, "out", "a.txt")]);
    assert.equal(result.displayStatus.isOk, true);
    assert.equal(readFileSync(join(work, "out", "pics"), "utf8"), "in the way");
    // The frame is gone once the task has ended.
    assert.equal(await session.exec(`return document.querySelectorAll('[aria-label="function-worker-page"]').length;`), 0);
    await session.paintedScreenshot("tasks-after-copy.png");
  });

  test("the landing in Chinese", async () => {
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "zh" }) });
    await session.url("app://localhost/");
    await session.waitFor(`return document.getElementById("file-landing")?.textContent.includes("拖放");`, "the Chinese landing");
    await session.paintedScreenshot("home-landing-zh.png");
  });
});

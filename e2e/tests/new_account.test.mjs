// What a new Linux account meets, at 800 × 600 and 1280 × 800 in English and
// Chinese: the home page by keyboard and with a function bar that scrolls, a
// task in which one path fails, the creator with no font folder, and a manual
// update check against a release server that is down.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Driver, closeAll, configCall, freePort, openCreator, until } from "../lib/webdriver.mjs";

const DEJAVU = "/usr/share/fonts/truetype/dejavu";
const SIZES = [
  [800, 600],
  [1280, 800],
];
const SQUARE = '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#0a0"/></svg>';

describe("a new account's road", () => {
  let driver, session, work, fontDir;
  const at = (...parts) => join(work, ...parts);
  const waitFor = (css, what, ms) => session.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, what, ms);
  const present = (css) => session.exec(`return !!document.querySelector(arguments[0]);`, css);
  const resize = async (width, height) => {
    await session.cmd("POST", "/window/rect", { width, height });
    await session.waitFor(`return window.innerWidth === ${width} && window.innerHeight === ${height};`, `a ${width} × ${height} window`);
  };
  const open = (lang) => session.loadHome(lang, 20000);

  before(async () => {
    // Folders open in a stub, not in a file manager.
    const opener = join(tmpdir(), `quillmarsh-opener-${process.pid}`);
    writeFileSync(opener, "#!/bin/sh\nexit 0\n", { mode: 0o755 });
    driver = await Driver.start({ QUILLMARSH_RELEASE_SERVER: `http://127.0.0.1:${await freePort()}`, QUILLMARSH_OPENER: opener });
    work = join(driver.home.root, "work");
    mkdirSync(at("out"), { recursive: true });
    writeFileSync(at("icon.svg"), SQUARE);
    writeFileSync(at("broken.svg"), "<svg");
    fontDir = join(driver.home.env.XDG_DATA_HOME, "fonts");
    configCall(driver.home, "ui", "set", { lang: "en", switchAutoUpdate: false });
    session = await driver.openPage();
  });

  after(() => closeAll(session, driver));

  for (const lang of ["en", "zh"]) {
    for (const [width, height] of SIZES) {
      const tag = `${lang}-${width}x${height}`;

      test(`home, form and tasks, ${tag}`, async () => {
        await resize(width, height);
        await open(lang);
        if (await present('[aria-label="button-clear-selected"]')) await session.click('[aria-label="button-clear-selected"]');
        await session.exec(`return window.__shell.test.drop(arguments[0]);`, [at("icon.svg"), at("broken.svg")]);
        await waitFor('[aria-label="marsh-file.svg_to_png"]', "the SVG to PNG button");

        // A row's buttons take the focus and show with it.
        const shown = await session.exec(
          `const button = document.querySelector('[aria-label="path-row"] [aria-label="button-path-info"]');
           button.focus();
           return [button.tabIndex, getComputedStyle(button.closest('[aria-label="path-row-buttons"]')).opacity];`,
        );
        assert.deepEqual(shown, [0, "1"]);
        // A bar that hides functions says at which end.
        const bar = await session.exec(
          `const bar = document.querySelector('[aria-label="BarMarshs"]');
           return [bar.scrollWidth > bar.clientWidth + 1, !!document.querySelector('[aria-label="bar-more-after"]')];`,
        );
        assert.equal(bar[1], bar[0], `the bar overflows: ${bar[0]}, its hint shows: ${bar[1]}`);
        // The view paints only when something asks it to; screenshots do.
        for (let i = 0; i < 4; i++) await session.cmd("GET", "/screenshot");
        await session.paintedScreenshot(`road-home-${tag}.png`);

        await session.click('[aria-label="marsh-file.svg_to_png"]');
        await waitFor('[aria-label="Marsh Modal"]', "the function form");
        await session.paintedScreenshot(`road-form-${tag}.png`);
        // The field's own default arrives first; the dialog's answer replaces it.
        await session.waitFor(`return !!document.getElementById("input-save-to-path")?.value;`, "the default save-to folder");
        await session.exec(`window.__shell.test.answerDialogs([arguments[0]]);`, at("out"));
        await session.click('[aria-label="button-pick-save-to"]');
        await session.waitFor(`return document.getElementById("input-save-to-path")?.value === ${JSON.stringify(at("out"))};`, "the folder");
        const width_field = await session.exec(`return !!document.getElementById("arg-width");`);
        assert.ok(width_field);
        await session.exec(`document.getElementById("arg-width").focus();`);
        const known = await session.exec(`return Object.keys(window.fileTaskManager.tasks);`);
        await session.click('[aria-label="button-marsh-run"]');
        const task = await session.waitFor(
          `const known = ${JSON.stringify(known)};
           const task = Object.values(window.fileTaskManager.tasks).find((t) => !known.includes(t.task_id));
           return task && task.status.running === false && task.result.displayStatus ? task.task_id : null;`,
          "the task's end",
          20000,
        );
        await waitFor(`[aria-label="Task Row"][data-task-id="${task}"] [aria-label="Task Failed Paths"]`, "the failed count");
        const failed = await session.exec(
          `return document.querySelector('[aria-label="Task Row"][data-task-id="${task}"] [aria-label="Task Failed Paths"]').textContent;`,
        );
        assert.equal(failed, "1");

        if (!(await present('[aria-label="Task Result Modal"]')))
          await session.click(`[aria-label="Task Row"][data-task-id="${task}"] [aria-label="Task Result Button"]`);
        await waitFor('[aria-label="Task Result Modal"] [aria-label="File Details"] [data-path-part="name"]', "the result's paths");
        // The failed path comes first; every file name is whole in its cell.
        const cut = await session.exec(
          `return [...document.querySelectorAll('[aria-label="File Details"] [data-path-part="name"]')]
             .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > e.closest("td").getBoundingClientRect().right + 1)
             .map((e) => e.textContent);`,
        );
        assert.deepEqual(cut, []);
        const first = await session.exec(`return document.querySelector('[aria-label="File Details"] tbody tr[role="row"]').className;`);
        assert.match(first, /text-error/);
        await session.paintedScreenshot(`road-result-${tag}.png`);
        await session.exec(`document.querySelector('[aria-label="Task Result Modal"] button[aria-label="Close"]')?.click();`);
        await session.waitFor(`return !document.querySelector('[aria-label="Task Result Modal"]');`, "the result closed");
        await session.paintedScreenshot(`road-tasks-${tag}.png`);
      });

      test(`the creator without a font folder, ${tag}`, async () => {
        await resize(width, height);
        await open(lang);
        if (await present('[aria-label="button-clear-selected"]')) await session.click('[aria-label="button-clear-selected"]');
        await openCreator(session, 20000);
        const notice = await session.waitFor(
          `return document.querySelector('[aria-label="Font Folder"]')?.textContent || null;`,
          "the no-font notice",
          15000,
        );
        assert.equal(notice, fontDir);
        assert.equal(await session.exec(`return window.creator.svg?.text ?? "";`), "");
        await session.paintedScreenshot(`road-creator-${tag}.png`);
      });

      test(`a manual update check with the server down, ${tag}`, async () => {
        await resize(width, height);
        await open(lang);
        await session.click('[aria-label="Navigate to Settings"]');
        await session.click('[aria-label="Check Updates"]');
        await waitFor('[aria-label="Check Failed"]', "the failed check", 15000);
        const state = await session.exec(`return document.querySelector('[aria-label="Version State"]').textContent;`);
        assert.ok(!/up to date|最新/.test(state), state);
        await session.paintedScreenshot(`road-settings-${tag}.png`);
      });
    }
  }

  test("the creator's folder button makes the folder, and a reload takes the fonts put there", async () => {
    await resize(1280, 800);
    await open("en");
    await openCreator(session, 20000);
    await session.click('[aria-label="Open Font Folder"]');
    await until(() => existsSync(fontDir), "the font folder");
    // Once made, the folder is only opened: the button and its name say so before any reload.
    await session.waitFor(
      `const b = document.querySelector('[aria-label="Open Font Folder"]');
       const name = document.getElementById(b?.getAttribute("aria-labelledby") ?? "")?.textContent;
       return b?.textContent === "Open the folder" && name === "Open the folder";`,
      "the button saying it opens the folder",
      10000,
    );
    copyFileSync(join(DEJAVU, "DejaVuSans.ttf"), join(fontDir, "DejaVuSans.ttf"));
    await session.click('[aria-label="Reload Fonts"]');
    await session.waitFor(`return (window.creator.svg?.text ?? "").startsWith("<svg");`, "a render with the new font", 20000);
    assert.equal(await present('[aria-label="No Font Notice"]'), false);
    await session.paintedScreenshot("road-creator-fonts-en-1280x800.png");
  });
});

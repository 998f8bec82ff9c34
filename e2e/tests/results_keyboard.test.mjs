// What only the real window shows: result paths laid out and cut as a person reads
// them, focus after a dialog closes by Esc, a pattern refused by the form, the task
// row's title and the finder's notice at both window sizes, in English and Chinese.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll } from "../lib/webdriver.mjs";

const MODAL = '[aria-label="Task Result Modal"]';
const ESC = "\uE00C";
const TAB = "\uE004";
const ENTER = "\uE007";

describe("results, keyboard and layout", () => {
  let driver, session, home, parts;
  const at = (...p) => join(home, ...p);
  const present = (css) => session.exec(`return !!document.querySelector(arguments[0]);`, css);
  const waitFor = (css, what, ms) => session.waitFor(`return !!document.querySelector(${JSON.stringify(css)});`, what, ms);
  const waitGone = (css, what) => session.waitFor(`return !document.querySelector(${JSON.stringify(css)});`, what);
  const keys = (...values) =>
    session.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }],
    });
  const focusNow = () =>
    session.exec(`const e = document.activeElement;
      if (!e || e === document.body) return "body";
      const r = e.getBoundingClientRect();
      return { label: e.getAttribute("aria-label"), visible: r.width > 2 && r.height > 2 && getComputedStyle(e).opacity !== "0" };`);
  // Replaces a field's text, as typing over a selection of all of it does.
  const typeInto = (css, text) =>
    session.exec(
      `const field = document.querySelector(arguments[0]);
       field.focus();
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, arguments[1]);
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
      css,
      text,
    );
  // The view runs its frames (and so a dialog's focus hand-back) when it paints;
  // a screenshot makes it paint. Answers where the focus is once it has settled.
  async function focused(expected) {
    let now;
    for (let i = 0; i < 20; i++) {
      now = await focusNow();
      if (expected && JSON.stringify(now) === JSON.stringify(expected)) return now;
      await session.cmd("GET", "/screenshot");
      await sleep(100);
    }
    return now;
  }
  // Esc, once more when the first one only closed a tooltip.
  async function escape(css) {
    for (let i = 0; i < 4 && (await present(css)); i++) {
      await keys(ESC);
      for (let j = 0; j < 3; j++) {
        await session.cmd("GET", "/screenshot");
        await sleep(150);
      }
    }
    await waitGone(css, `${css} to close`);
  }
  // Waits until the focus is inside the open dialog.
  const focusInDialog = () =>
    session.waitFor(`return !!document.activeElement?.closest('[role="dialog"]');`, "the focus in the dialog");
  const resize = (width, height) => session.cmd("POST", "/window/rect", { width, height });

  async function shot(name) {
    await session.settle(6, 120);
    await session.screenshot(name);
  }

  async function select(paths) {
    await session.click('[aria-label="Navigate to Home"]');
    await waitFor('[aria-label="Home Page"]', "the home page");
    if (await present('[aria-label="button-clear-selected"]')) await session.click('[aria-label="button-clear-selected"]');
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, paths);
  }

  async function openForm(name) {
    await waitFor(`[aria-label="marsh-${name}"]`, `the ${name} button`);
    // At 800 wide the bar scrolls sideways.
    await session.exec(`document.querySelector('[aria-label="marsh-${name}"]').scrollIntoView({ inline: "center", block: "nearest" });`);
    await session.click(`[aria-label="marsh-${name}"]`);
    await waitFor('[aria-label="Marsh Form"]', "the function form");
  }

  // Runs the open form and waits on the tasks page for the task's end and its relative paths.
  async function run() {
    const known = await session.exec(`return Object.keys(window.fileTaskManager.tasks);`);
    await session.click('[aria-label="button-marsh-run"]');
    return session.waitFor(
      `const known = ${JSON.stringify(known)};
       const task = Object.values(window.fileTaskManager.tasks).find((t) => !known.includes(t.task_id));
       const settled = task && !task.status.running && task.result.displayStatus
         && task.result.path_results.every((e) => !e.dest_paths.length || e.rel_dest_paths);
       return settled && location.pathname === "/tasks" && document.querySelector('[data-task-id="' + task.task_id + '"]') ? task.task_id : null;`,
      "the task's end",
      30000,
    );
  }

  // Opens a task's result from its row's button by the keyboard.
  async function openResultByKeyboard(id) {
    if (await present(MODAL)) await escape(MODAL);
    await session.exec(`document.querySelector('[data-task-id="${id}"] [aria-label="Task Result Button"]').focus();`);
    await keys(ENTER);
    await waitFor(MODAL, "the result view");
    await focusInDialog();
  }

  // The layout of the split's result: one line per part, names whole, folders cut from the start.
  const splitLayout = () =>
    session.exec(`
      const cell = document.querySelector('[aria-label="File Details"] tbody tr[role="row"] td:nth-child(4)');
      const lines = [...cell.querySelectorAll("li")];
      return {
        tops: lines.map((l) => Math.round(l.getBoundingClientRect().top)),
        names: lines.map((l) => l.querySelector('[data-path-part="name"]').textContent),
        cutNames: [...document.querySelectorAll('[aria-label="File Details"] [data-path-part="name"]')]
          .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > e.closest("td").getBoundingClientRect().right + 1)
          .map((e) => e.textContent),
        cutFolders: lines.filter((l) => { const f = l.querySelector('[data-path-part="folder"]'); return f.scrollWidth > f.clientWidth + 1; }).length,
        folderStyle: (() => { const s = getComputedStyle(cell.querySelector('[data-path-part="folder"]')); return [s.direction, s.textOverflow]; })(),
        gaps: lines.map((l) => Math.round(l.querySelector("button").getBoundingClientRect().left - l.querySelector('[data-path-part="name"]').getBoundingClientRect().right)),
        sideways: document.documentElement.scrollWidth > window.innerWidth,
      };`);

  before(async () => {
    driver = await Driver.start();
    home = driver.home.env.HOME;
    mkdirSync(at("in"), { recursive: true });
    mkdirSync(at("logs"), { recursive: true });
    writeFileSync(at("in", "disk.img"), Buffer.alloc(3.5 * 1024 * 1024, 7));
    writeFileSync(at("logs", "a.log"), "x");
    writeFileSync(at("logs", "b.txt"), "y");
    parts = at("out", "a folder with a rather long name that will not fit", "parts");
    mkdirSync(parts, { recursive: true });
    session = await driver.session();
    await resize(800, 600);
  });

  after(async () => {
    await closeAll(session, driver);
  });

  for (const lang of ["en", "zh"]) {
    test(`a split into four parts reads one part per line, at 800 × 600 and 1280 × 800, ${lang}`, async () => {
      await resize(800, 600);
      await session.loadHome(lang);
      await select([at("in", "disk.img")]);
      await openForm("file.split_file");
      // A folder of its own for each run: parts already there would not be overwritten.
      const folder = join(parts, lang);
      mkdirSync(folder, { recursive: true });
      await session.exec(`window.__shell.test.answerDialogs([arguments[0]]);`, folder);
      await session.click('[aria-label="button-pick-save-to"]');
      await session.waitFor(`return document.getElementById("input-save-to-path")?.value === ${JSON.stringify(folder)};`, "the folder");
      await typeInto("#arg-chunk_size", "1");
      await session.waitFor(`return window.fileTaskManager.prepared.args.chunk_size === 1;`, "the part size");
      const id = await run();
      await openResultByKeyboard(id);
      await waitFor(`${MODAL} [aria-label="File Details"] li`, "the target lines");

      for (const [width, height] of [[800, 600], [1280, 800]]) {
        await resize(width, height);
        await sleep(300);
        const layout = await splitLayout();
        assert.ok(layout.names.every((n) => n.startsWith("disk.img")), layout.names.join());
        assert.equal(layout.tops.length, 4);
        assert.equal(new Set(layout.tops).size, 4, `one line per part: ${layout.tops}`);
        assert.deepEqual(layout.cutNames, []);
        assert.deepEqual(layout.folderStyle, ["rtl", "ellipsis"]);
        assert.ok(layout.gaps.every((g) => g >= 4), `the reveal icons keep off the names: ${layout.gaps}`);
        assert.equal(layout.sideways, false);
        if (width === 800) assert.equal(layout.cutFolders, 4, "the long folder is cut at 800 wide");
        await shot(`results-split-${width}-${lang}.png`);
      }

      // Esc closes the result and gives the focus back to the button that opened it;
      // the next Tab goes to something one can see.
      await escape(MODAL);
      assert.deepEqual(await focused({ label: "Task Result Button", visible: true }), { label: "Task Result Button", visible: true });
      await keys(TAB);
      const next = await focused();
      assert.ok(next !== "body" && next.visible, JSON.stringify(next));
    });
  }

  test("a wildcard in Delete by pattern is refused under the field; the preview's row shows its whole title", async () => {
    await resize(1280, 800);
    for (const lang of ["en", "zh"]) {
      await session.loadHome(lang);
      await select([at("logs")]);
      await openForm("file.clear_by_pattern");
      await typeInto("#arg-pattern", "*.log");
      const error = await session.waitFor(
        `const t = document.querySelector('[aria-label="Marsh Form"]').textContent; return /quantifier does not follow/.test(t) ? t : null;`,
        "the reason under the field",
      );
      assert.match(error, lang === "en" ? /Not a regular expression/ : /不是有效的正则表达式/);
      const known = await session.exec(`return Object.keys(window.fileTaskManager.tasks).length;`);
      await session.click('[aria-label="button-marsh-run"]');
      await sleep(500);
      assert.ok(await present('[aria-label="Marsh Form"]'), "the form stays open");
      assert.equal(await session.exec(`return Object.keys(window.fileTaskManager.tasks).length;`), known);
      assert.equal(await session.exec(`return document.activeElement.id;`), "arg-pattern");
      await shot(`pattern-refused-1280-${lang}.png`);
      await resize(800, 600);
      await shot(`pattern-refused-800-${lang}.png`);
      await resize(1280, 800);

      await typeInto("#arg-pattern", "\\.log$");
      await session.waitFor(`return !/quantifier/.test(document.querySelector('[aria-label="Marsh Form"]').textContent);`, "the reason gone");
      const id = await run();
      if (await present(MODAL)) await escape(MODAL);
      const title = await session.exec(
        `const t = document.querySelector('[data-task-id="${id}"] [data-part="title"] span');
         return { text: t.textContent, cut: t.scrollWidth > t.clientWidth + 1 };`,
      );
      assert.equal(title.cut, false, `the title "${title.text}" is whole`);
      await shot(`tasks-row-1280-${lang}.png`);
      await resize(800, 600);
      await shot(`tasks-row-800-${lang}.png`);
      await resize(1280, 800);
    }
  });

  test("Esc on the file information gives the focus back to the row's info button", async () => {
    await resize(800, 600);
    await session.loadHome("en");
    await select([at("in", "disk.img")]);
    await waitFor('[aria-label="path-row"] [aria-label="button-path-info"]', "the row");
    await session.exec(`document.querySelector('[aria-label="button-path-info"]').focus();`);
    await keys(ENTER);
    await waitFor('[aria-label="Modal File Info"]', "the file information");
    await focusInDialog();
    await escape('[aria-label="Modal File Info"]');
    assert.deepEqual(await focused({ label: "button-path-info", visible: true }), { label: "button-path-info", visible: true });
  });

  test("the settings page at both sizes, in both languages", async () => {
    for (const lang of ["en", "zh"]) {
      await session.loadHome(lang);
      await session.click('[aria-label="Navigate to Settings"]');
      await waitFor('[aria-label="Auto Update Switch"]', "the settings page");
      // The switch is named by its row's title, through the page's name texts.
      const name = await session.exec(
        `const ids = document.querySelector('[role="switch"], input[type="checkbox"]')?.getAttribute("aria-labelledby") ?? "";
         return ids.split(" ").map((id) => document.getElementById(id)?.textContent ?? "").join(" ");`,
      );
      assert.equal(name, lang === "en" ? "Automatic updates" : "自动更新");
      for (const [width, height] of [[1280, 800], [800, 600]]) {
        await resize(width, height);
        await shot(`settings-${width}-${lang}.png`);
      }
    }
  });

  for (const lang of ["en", "zh"]) {
    test(`the finder's star notice stays inside the window at 800 × 600, ${lang}`, async () => {
      await resize(800, 600);
      await session.loadHome(lang);
      await select([at("in", "disk.img")]);
      await session.click('[aria-label="button-expand-all-marshs"]');
      await waitFor('[aria-label^="star-"]', "the finder's cards");
      // The last card's star is nearest the right edge.
      const stars = await session.exec(`return [...document.querySelectorAll('[aria-label^="star-"]')].map((s) => s.getAttribute("aria-label"));`);
      const star = stars.at(-1);
      await session.click(`[aria-label="${star}"]`);
      const box = await session.waitFor(
        `const t = document.querySelector('[role="dialog"] [role="status"]');
         if (!t) return null;
         const r = t.getBoundingClientRect();
         return { left: r.left, right: r.right, width: window.innerWidth, sideways: document.documentElement.scrollWidth > window.innerWidth };`,
        "the star's notice",
      );
      assert.ok(box.left >= 0 && box.right <= box.width, JSON.stringify(box));
      assert.equal(box.sideways, false);
      await session.screenshot(`finder-star-800-${lang}.png`);
      // Put the star back as it was; Esc closes a notice before the finder.
      await sleep(900);
      await session.click(`[aria-label="${star}"]`);
      await sleep(900);
      await escape('[aria-label="Marsh Finder"]');
      assert.deepEqual(await focused({ label: "button-expand-all-marshs", visible: true }), { label: "button-expand-all-marshs", visible: true });
    });
  }
});

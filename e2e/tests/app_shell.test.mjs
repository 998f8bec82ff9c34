// The app shell in the real window: the layout and its navigation in the
// stored language, the routes, the back-navigation block, the shell's events,
// and the update work that runs once, five seconds after start, at most every
// twelve hours.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Driver, closeAll, configCall, openCreator, pageReady, readLogs, until } from "../lib/webdriver.mjs";
import { releaseServer } from "../lib/release_server.mjs";

const NAV = `[aria-label="Main Layout"] [aria-label="Left Navigation"]`;
const TIME_KEYS = ["appUpdatesCheckingLastTime", "functionsUpdateLastTime", "i18nUpdateLastTime"];

// [aria label, text, opacity] of each navigation item, in order.
const navItems = `return [...document.querySelectorAll('${NAV} button')].map((b) =>
  [b.getAttribute("aria-label"), b.textContent.trim(), getComputedStyle(b).opacity]);`;

// The page at the path is drawn inside the main layout and its main element holds the text.
function onPage(session, path, text) {
  return session.waitFor(
    `const main = document.querySelector('[aria-label="Main Layout"] > main');
     return location.pathname === ${JSON.stringify(path)} && !!document.querySelector('${NAV}') &&
       !!main && main.textContent.includes(${JSON.stringify(text)});`,
    `${path} showing ${JSON.stringify(text)}`,
  );
}

function placeholderTitle(session) {
  return session.exec(`return document.querySelector('[aria-label="Main Layout"] > main [aria-label="Page Placeholder"] h1')?.textContent ?? null;`);
}

function count(text, pattern) {
  return [...text.matchAll(pattern)].length;
}

async function uiSettings(session) {
  const reply = await session.invoke("config_call", { scope: "ui", action: "get_all", params: "{}" });
  return JSON.parse(reply.ok);
}

describe("the app shell", () => {
  let driver, session, release, work, timeOrigin, firstDelay;

  before(async () => {
    release = await releaseServer({ version: "9.0.0", notes: "Newer build." });
    driver = await Driver.start({ QUILLMARSH_RELEASE_SERVER: release.base });
    // Stored before the window opens, so the first page already reads it.
    configCall(driver.home, "ui", "set", { lang: "en" });
    work = join(driver.home.env.HOME, "work");
    mkdirSync(join(work, "docs"), { recursive: true });
    writeFileSync(join(work, "docs", "a.txt"), "a\n");
    writeFileSync(join(work, "b.txt"), "b\n");
    session = await driver.openPage();
    timeOrigin = await session.exec("return performance.timeOrigin;");
  });

  after(async () => {
    await closeAll(session, driver, release);
  });

  test("the main layout shows its navigation in English", async () => {
    await onPage(session, "/", "Drop files");
    await session.waitFor(`return document.querySelector('${NAV} [aria-label="Navigate to Home"]')?.textContent === "Home";`, "English titles");
    assert.equal(await session.exec("return document.documentElement.lang;"), "en");
    // No task and no visit of the creator yet: neither item is there.
    assert.deepEqual(await session.exec(navItems), [
      ["Navigate to Home", "Home", "1"],
      ["Navigate to Tools", "Tools", "0.65"],
      ["Navigate to Settings", "Settings", "0.65"],
    ]);
    assert.equal(await session.exec(`return document.getElementById("function-worker-container")?.className;`), "hidden");
    await session.paintedScreenshot("app-layout-en.png");
  });

  test("the navigation switches pages; pages not built show their placeholder in the layout", async () => {
    // [item, path, placeholder title or null, a text of the page]
    const cases = [
      ["Navigate to Tools", "/tools", null, "Programs"],
      ["Navigate to Settings", "/settings", null, "Check for updates"],
      ["Navigate to Home", "/", null, "Drop files"],
    ];
    for (const [label, path, title, text] of cases) {
      await session.click(`${NAV} [aria-label="${label}"]`);
      await onPage(session, path, text);
      assert.equal(await placeholderTitle(session), title, path);
      if (title) assert.match(await session.exec(`return document.querySelector("main").textContent;`), /Coming soon/);
      const items = await session.exec(navItems);
      for (const [name, , opacity] of items) assert.equal(opacity, name === label ? "1" : "0.65", `${path}: ${name}`);
      if (path === "/settings") await session.paintedScreenshot("app-placeholder-en.png");
    }

    // The creator is reached from the home page first; from then on the navigation has it.
    await openCreator(session);
    await session.waitFor(`return !!document.querySelector('[aria-label="Main Layout"] [aria-label="creator-page"]');`, "the creator page in the layout");
    const creatorItem = `${NAV} [aria-label="Navigate to Creator - Menu Item"] [aria-label="Navigate to Creator - Button"]`;
    await session.waitFor(`return !!document.querySelector('${creatorItem}');`, "the creator item");
    await session.click(`${NAV} [aria-label="Navigate to Home"]`);
    await onPage(session, "/", "Drop files");
    await session.click(creatorItem);
    await session.waitFor(`return location.pathname === "/creator" && !!document.querySelector('[aria-label="creator-page"]');`, "the creator page again");
  });

  test("a file drop joins the selection and shows the home page; an empty one does nothing", async () => {
    await session.click(`${NAV} [aria-label="Navigate to Settings"]`);
    await onPage(session, "/settings", "Check for updates");
    await session.execAsync(
      `const done = arguments[0];
       window.__e2eDrops = [];
       window.__shell.listen("shell://file-drop", (p) => window.__e2eDrops.push(p)).then(() => done(true));`,
    );
    await session.exec(`return window.__shell.test.drop([]);`);
    // Seen by this listener, so the interface's own listener has had it too; give React a frame.
    await session.waitFor(`return window.__e2eDrops.length === 1;`, "the empty drop");
    await session.execAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
    assert.equal(await session.exec("return location.pathname;"), "/settings");
    assert.deepEqual(await session.exec("return window.app.paths.selected;"), []);

    // A toast left by an earlier page may still be up; only a new one counts.
    const toasts = `return [...document.querySelectorAll('[role="status"]')].map((t) => t.textContent);`;
    const before = await session.exec(toasts);
    const dropped = [join(work, "docs"), join(work, "b.txt")];
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, dropped);
    await onPage(session, "/", "b.txt");
    await session.waitFor(`return document.querySelectorAll('[aria-label="path-row"]').length === 2;`, "two rows");
    assert.deepEqual(await session.exec("return window.app.paths.selected;"), dropped);
    const added = (await session.exec(toasts)).filter((t) => !before.includes(t));
    assert.deepEqual(added, [], "a drop shows no toast");
  });

  test("once a task has started the navigation has the tasks item", async () => {
    await session.click(`[aria-label="marsh-file.count.files"]`);
    await session.waitFor(`return !!document.getElementById("file_function-form");`, "the function form");
    await session.click(`[aria-label="button-marsh-run"]`);
    await session.waitFor(
      `return location.pathname === "/tasks" &&
         Object.values(window.fileTaskManager.tasks).some((t) => !t.status.running && t.result?.displayStatus);`,
      "the task to end on the tasks page", 30000);
    // A task that ends while the tasks page is shown opens its result view.
    const modal = '[aria-label="Task Result Modal"]';
    if (await until(() => session.exec(`return !!document.querySelector('${modal}');`), "the result view", 5000).catch(() => false)) {
      await session.click(`${modal} button[aria-label="Close"]`);
      await session.waitFor(`return !document.querySelector('${modal}');`, "the result view to close");
    }
    await session.click(`${NAV} [aria-label="Navigate to Tools"]`);
    await onPage(session, "/tools", "Programs");
    await session.click(`${NAV} [aria-label="Navigate to Tasks Menu Item"] [aria-label="Navigate to Tasks"]`);
    await onPage(session, "/tasks", "Count files");
    assert.equal(await placeholderTitle(session), null, "the tasks page is the real page");
    const labels = (await session.exec(navItems)).map(([label]) => label);
    assert.deepEqual(labels, ["Navigate to Home", "Navigate to Creator - Button", "Navigate to Tasks", "Navigate to Tools", "Navigate to Settings"]);
  });

  test("moving back through the history is blocked, however it is asked", async () => {
    await session.click(`${NAV} [aria-label="Navigate to Settings"]`);
    await onPage(session, "/settings", "Check for updates");
    const cases = [
      ["the browser's back", () => session.cmd("POST", "/back", {})],
      ["history.go(-3)", () => session.exec("history.go(-3);")],
      ["history.back()", () => session.exec("history.back();")],
    ];
    for (const [what, go] of cases) {
      await session.exec(`window.__e2ePops = []; window.onpopstate = () => window.__e2ePops.push(location.pathname);`);
      await go();
      // The router answers the move with the opposite one: the window ends where it was.
      await session.waitFor(`return window.__e2ePops.length >= 2 && location.pathname === "/settings";`, `${what} to be undone`);
      assert.ok(await session.exec(`return !!document.querySelector('[aria-label="Settings Page"]');`), what);
    }
    await session.exec("window.onpopstate = null;");
  });

  test("notify_user shows a toast of its type unless its scope is dependency", async () => {
    const emit = (scope, data) => session.exec(`return window.__shell.emit("notify_user", arguments[0]);`, { scope, data });
    await emit("dependency", { message: "Hidden {0}", name: "x", type: "success" });
    await emit("tools", { message: "Page error", name: "", type: "error" });
    await emit("tools", { message: "Installing {0}", name: "exiftool", type: "wait" });
    await emit("tools", { message: "Installed {0}", name: "exiftool", type: "success" });
    await emit("tools", { message: "Plain {0}", name: "note", type: "info" });
    const toasts = `return [...document.querySelectorAll('[role="status"]')].map((s) => {
      const bar = s.parentElement;
      return [s.textContent, getComputedStyle(bar).backgroundColor, !!bar.firstElementChild && bar.firstElementChild !== s];
    }).sort();`;
    // Four toasts in and their entry done (the success one leaves after 2 s).
    await session.waitFor(
      `const bars = [...document.querySelectorAll('[role="status"]')].map((s) => getComputedStyle(s.parentElement).opacity);
       return bars.length >= 4 && bars.every((o) => o === "1");`,
      "four toasts",
    );
    // [text, background, with an icon]; the message is looked up flat, "{0}" takes the name.
    assert.deepEqual(await session.exec(toasts), [
      ["Installed exiftool", "rgb(14, 121, 60)", true],
      ["Installing exiftool", "rgb(0, 0, 0)", true],
      ["Plain note", "rgb(0, 0, 0)", false],
      ["Something went wrong on this page", "rgb(163, 8, 29)", true],
    ]);
    await session.paintedScreenshot("app-toasts-en.png");
    // The others time out; the loading toast stays until dismissed.
    const left = await session.waitFor(
      `const t = [...document.querySelectorAll('[role="status"]')].filter((s) => getComputedStyle(s.parentElement).opacity !== "0").map((s) => s.textContent);
       return t.length === 1 ? t : null;`,
      "the timed toasts to go",
      15000,
    );
    assert.deepEqual(left, ["Installing exiftool"]);
  });

  test("the update work ran five seconds after start and stored its times", async () => {
    const stored = await until(async () => {
      const doc = await uiSettings(session);
      return TIME_KEYS.every((k) => typeof doc[k] === "number") ? doc : null;
    }, "the three stored times", 20000);
    const [app, functions, i18n] = TIME_KEYS.map((k) => stored[k]);
    firstDelay = app - timeOrigin;
    assert.ok(firstDelay >= 5000, `the work began ${firstDelay} ms after the page started`);
    assert.ok(app <= functions && functions <= i18n && i18n <= Date.now(), JSON.stringify(stored));
    // The check asked the release server through the shell's updater and recorded the newer release;
    // the refreshes asked for their manifests, which this server does not have.
    assert.deepEqual(release.state.requests, ["/latest/app.json", "/res/functions/for-app-v0.7.json", "/res/i18n/for-app-v0.7.json"]);
    const version = await session.exec("return window.app.version;");
    assert.equal(version.latest, "9.0.0");
    assert.equal(version.newVerInfo, "Newer build.");
    assert.equal(version.checking, false);
    // The two refreshes ran once each; their failures reached the log as front-end errors.
    const log = await until(() => {
      const text = readLogs(driver.home.logDir);
      return /log\.error: .*i18n\.update - error/.test(text) ? text : null;
    }, "the refreshes' log lines");
    assert.equal(count(log, /action route: action: updater\.update_functions,/g), 1);
    assert.equal(count(log, /action route: action: updater\.update_i18n,/g), 1);
    assert.match(log, /log\.error: .*\[FRONTEND\] .*functions\.update - error.*404 Not Found\. URL: .*\/res\/functions\/for-app-v0\.7\.json/);
    assert.match(log, /log\.error: .*\[FRONTEND\] .*i18n\.update - error/);
  });

  test("an unknown path shows the not-found page in the layout", async () => {
    await session.url("app://localhost/x");
    await session.waitFor(pageReady, "the page shell at /x");
    await onPage(session, "/x", "404");
    assert.equal(await session.exec(`return document.querySelector("main h1")?.textContent;`), "404");
    assert.equal((await session.exec(navItems)).length, 3);
    await session.paintedScreenshot("app-not-found.png");
  });

  test("a second start within twelve hours shows Chinese and runs no update work", async () => {
    assert.ok(firstDelay, "needs the first start's update work");
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "zh" }) });
    const times = await uiSettings(session);
    const routes = (text) => count(text, /action route: action: updater\.update_(functions|i18n),/g);
    const loads = (text) => count(text, /action route: action: load\.tools,/g);
    const logBefore = readLogs(driver.home.logDir);
    const requests = release.state.requests.length;

    await session.end();
    session = await driver.openPage();
    await onPage(session, "/", "拖放");
    await session.waitFor(`return document.querySelector('${NAV} [aria-label="Navigate to Home"]')?.textContent === "首页";`, "Chinese titles");
    assert.equal(await session.exec("return document.documentElement.lang;"), "zh");
    assert.deepEqual((await session.exec(navItems)).map(([, text]) => text), ["首页", "工具", "设置"]);
    await session.paintedScreenshot("app-layout-zh.png");
    await session.click(`${NAV} [aria-label="Navigate to Tools"]`);
    await onPage(session, "/tools", "程序");
    assert.equal(await placeholderTitle(session), null);
    await session.click(`${NAV} [aria-label="Navigate to Settings"]`);
    await onPage(session, "/settings", "检查更新");
    assert.equal(await placeholderTitle(session), null);
    await session.paintedScreenshot("app-settings-zh.png");

    // Past the moment the first start's work began, with room to spare.
    const wait = Math.max(firstDelay, 5000) + 3000;
    await session.waitFor(`return performance.now() > ${wait};`, "the second start's update moment", wait + 10000);
    await until(() => loads(readLogs(driver.home.logDir)) > loads(logBefore), "the second start's catalogue load");
    const now = await uiSettings(session);
    for (const k of TIME_KEYS) assert.equal(now[k], times[k], k);
    assert.equal(routes(readLogs(driver.home.logDir)), routes(logBefore));
    assert.equal(release.state.requests.length, requests);
    assert.equal(await session.exec("return window.app.version.latest;"), "");
  });
});

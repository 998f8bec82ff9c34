// The settings page in the real window: the version row against a loopback
// release server, the language switch and back, the contact section reached
// by its fragment, and the data folder handed to the test opener.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll, configCall, pageReady, until } from "../lib/webdriver.mjs";
import { releaseServer } from "../lib/release_server.mjs";

const PAGE = '[aria-label="Settings Page"]';
const NAV = `[aria-label="Main Layout"] [aria-label="Left Navigation"]`;
const GROUP_CODE = `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 8 8">
  <rect width="8" height="8" fill="#fff"/><path d="M0 0h3v3H0zM5 0h3v3H5zM0 5h3v3H0zM4 4h1v1H4zM6 5h2v1H6zM5 7h1v1H5z"/></svg>`;

describe("the settings page", () => {
  let driver, session, release, opener, opened;
  const text = (css) => session.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);
  const present = (css) => session.exec(`return !!document.querySelector(arguments[0]);`, css);
  const waitText = (css, expected) =>
    session.waitFor(`return document.querySelector(${JSON.stringify(css)})?.textContent === ${JSON.stringify(expected)};`, `${css}: ${expected}`);
  // Under Xvfb the view animates only while something paints it.
  async function painted(check, what) {
    for (let i = 0; i < 100; i++) {
      if (await session.exec(check)) return;
      await session.cmd("GET", "/screenshot");
      await sleep(100);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
  async function hover(css) {
    const found = await session.cmd("POST", "/element", { using: "css selector", value: css });
    const origin = { "element-6066-11e4-a52e-4f735466cecf": Object.values(found)[0] };
    await session.cmd("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", duration: 0, origin, x: 0, y: 0 }] }],
    });
  }
  const uiSettings = async () => JSON.parse((await session.invoke("config_call", { scope: "ui", action: "get_all", params: "{}" })).ok);
  const escape = () =>
    session.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }],
    });
  async function chooseLanguage(name) {
    await session.click(`${PAGE} button[aria-label="Language selection"]`);
    const option = `[role="listbox"] [role="option"][data-key="${name}"]`;
    await painted(`return !!document.querySelector('${option}');`, `the option ${name}`);
    await session.click(option);
  }

  before(async () => {
    release = await releaseServer({ version: "99.0.0", notes: "Faster copies." });
    release.state.files = { "/community/wechat-group.svg": { type: "image/svg+xml", body: GROUP_CODE } };
    opener = join(tmpdir(), `quillmarsh-opener-${process.pid}`);
    opened = `${opener}.log`;
    writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(opener, 0o755);
    driver = await Driver.start({
      QUILLMARSH_RELEASE_SERVER: release.base,
      QUILLMARSH_OPENER: opener,
      QUILLMARSH_WECHAT_GROUP_IMAGE: "/community/wechat-group.svg",
      QUILLMARSH_COMMUNITY_GROUP: "610243857",
      // No file manager on the bus: revealing falls back to the opener.
      DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent",
    });
    // No automatic check: the version row waits for the button.
    configCall(driver.home, "ui", "set", { lang: "en", switchAutoUpdate: false });
    session = await driver.openPage();
  });

  after(async () => {
    await closeAll(session, driver, release);
    for (const f of [opener, opened]) if (f) rmSync(f, { force: true });
  });

  test("the version row checks by hand and announces the newer release with its notes", async () => {
    await session.url("app://localhost/settings");
    await session.waitFor(`return !!document.querySelector('${PAGE} [aria-label="Current Version"]') && !!window.app?.translation?.app;`, "the version row");
    const version = await session.invoke("plugin:app|version", {});
    assert.equal(await text(`${PAGE} [aria-label="Current Version"]`), `v${version.ok}`);
    assert.equal(await text(`${PAGE} [aria-label="Version State"]`), " ");
    assert.deepEqual(release.state.requests, []);

    await session.click(`${PAGE} [aria-label="Check Updates"]`);
    await waitText(`${PAGE} [aria-label="New Version"]`, "v99.0.0");
    assert.equal(await text(`${PAGE} [aria-label="Version State"]`), "A new version is available: v99.0.0");
    assert.deepEqual(release.state.requests, ["/latest/app.json"]);
    await hover(`${PAGE} [aria-label="New Version"]`);
    await painted(`return [...document.querySelectorAll('[role="tooltip"]')].some((t) => t.textContent === "Faster copies.");`, "the notes tooltip");
    await session.paintedScreenshot("settings-en.png");
  });

  test("the data-folder button hands the data directory's folder to the opener", async () => {
    await session.click(`${PAGE} [aria-label="Open App Data Folder"]`);
    const lines = await until(() => existsSync(opened) && readFileSync(opened, "utf8"), "the opener's call");
    // Without a file manager the folder holding the data directory is opened.
    assert.equal(lines, `${driver.home.env.XDG_DATA_HOME}\n`);
  });

  test("the language select switches the whole interface to Chinese and back", async () => {
    await chooseLanguage("zh");
    await session.waitFor(`return document.querySelector('${NAV} [aria-label="Navigate to Settings"]')?.textContent === "设置";`, "Chinese navigation");
    assert.equal(await session.exec("return document.documentElement.lang;"), "zh");
    await until(async () => (await uiSettings()).lang === "zh", "the stored language zh");
    assert.equal(await text(`${PAGE} [aria-label="Version State"]`), "发现新版本：v99.0.0");
    // Chinese stored: the community row takes the e-mail row's place.
    assert.equal(await present(`${PAGE} [aria-label="Open Email"]`), false);

    await session.click(`${PAGE} [aria-label="微信群 Code"]`);
    const popover = '[aria-label="微信群 Popover"]';
    await painted(`const img = document.querySelector('${popover} img'); return !!img && img.complete && img.naturalWidth > 0;`, "the group code");
    assert.match(await text(popover), /610243857/);
    await session.paintedScreenshot("settings-zh.png");
    // The QQ image is not on the server: its popover shows the number alone.
    await escape();
    await painted(`return !document.querySelector('${popover}');`, "the WeChat popover to close");
    await session.click(`${PAGE} [aria-label="QQ群 Code"]`);
    await painted(`const p = document.querySelector('[aria-label="QQ群 Popover"]'); return !!p && !p.querySelector("img") && p.textContent.includes("610243857");`, "the QQ popover without its image");

    await escape();
    await painted(`return !document.querySelector('[aria-label="QQ群 Popover"]');`, "the QQ popover to close");
    await chooseLanguage("en");
    await session.waitFor(`return document.querySelector('${NAV} [aria-label="Navigate to Settings"]')?.textContent === "Settings";`, "English navigation");
    assert.equal(await session.exec("return document.documentElement.lang;"), "en");
    await until(async () => (await uiSettings()).lang === "en", "the stored language en");
    await session.waitFor(`return !!document.querySelector('${PAGE} [aria-label="Open Email"]');`, "the e-mail row back");
    assert.match(await text(`${PAGE} [aria-label="Contact Email"]`), /hello@quillmarsh\.app/);
  });

  test("arriving at the contact section lights it up for about a second", async () => {
    // A new load: from the same document a fragment alone would not reload it.
    await session.url("app://localhost/");
    await session.waitFor(pageReady, "the page shell");
    await session.url("app://localhost/settings#section-contact");
    await session.waitFor(pageReady, "the page shell at /settings");
    // Timed in the page from the moment the load began: lit at the first look, dark after a second.
    const [seen, off] = await session.execAsync(
      `const done = arguments[0];
       const lit = () => document.getElementById("section-contact")?.classList.contains("bg-sky-600");
       const start = performance.now();
       const wait = () => (lit() === false ? done([start, performance.now()]) : setTimeout(wait, 20));
       const first = () => (lit() ? wait() : performance.now() > 5000 ? done([null, null]) : setTimeout(first, 20));
       first();`,
    );
    assert.ok(seen !== null, "the contact section was never lit");
    // A busy machine may run the timer late, never early.
    assert.ok(off >= 1000 && off - seen < 4000, `lit from before ${seen} ms to ${off} ms`);
    assert.equal(await text("#section-contact"), "Feedback and contact");
  });
});

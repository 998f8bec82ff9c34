// The home page's file-information view in the real window, for a JPEG with
// EXIF data and an extended attribute: the size line, the metadata tool's
// groups and the attribute.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join } from "node:path";
import { Driver, closeAll, pageReady } from "../lib/webdriver.mjs";

const PLAIN_JPEG = new URL("../../tests/fixtures/exif/plain.jpg", import.meta.url).pathname;

describe("the file-information view", () => {
  let driver, session, dir, photo;

  before(async () => {
    // Extended attributes need a disk file system; /tmp may be tmpfs.
    dir = mkdtempSync("/var/tmp/quillmarsh-e2e-info-");
    photo = join(dir, "photo.jpg");
    copyFileSync(PLAIN_JPEG, photo);
    execFileSync("exiftool", ["-q", "-overwrite_original", "-DateTimeOriginal=2023:12:24 18:30:05", "-Make=Quillcam", photo]);
    execFileSync("python3", ["-c", "import os,sys; os.setxattr(sys.argv[1], 'user.comment', b'holiday')", photo]);
    driver = await Driver.start();
    session = await driver.openPage();
  });

  after(async () => {
    await closeAll(session, driver);
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  test("shows the size, the tool's groups and the attribute", async () => {
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "en" }) });
    await session.url("app://localhost/");
    await session.waitFor(pageReady, "the page shell");
    // The tool catalogue loads one second after start.
    await session.waitFor(`return !!window.app.tools?.items?.["tool.exe.exiftool"];`, "the tool list");
    await session.exec(`return window.__shell.test.drop(arguments[0]);`, [photo]);
    await session.waitFor(`return document.querySelectorAll('[aria-label="path-row"]').length === 1;`, "the row");
    // The row's buttons show while the pointer is over it.
    await session.exec(`document.querySelector('[aria-label="path-row"]').dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));`);
    await session.click(`[aria-label="button-path-info"]`);
    const text = await session.waitFor(
      `const m = document.querySelector('[aria-label="Modal File Info"]');
       return m && m.textContent.includes("Quillcam") ? m.textContent : null;`,
      "the information view with the tool's report",
      20000,
    );
    assert.match(text, /photo\.jpg/);
    assert.match(text, /(\d+) B \(\1 /);
    assert.match(text, /2023:12:24 18:30:05/);
    assert.match(text, /holiday/);
    assert.match(text, /EXIF/);
    // The view fades in; the web view paints when asked.
    for (let i = 0; i < 4; i++) await session.paintedScreenshot("home-file-info.png");
  });
});

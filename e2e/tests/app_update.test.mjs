// Updating the application in the real window: a release made and signed by
// scripts/release with a throw-away key pair, offered by a loopback release
// server; the update work checks, downloads, verifies and installs it into a
// copy of the installed tree. A tampered archive is refused and the tree stays.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
import { arch, tmpdir } from "node:os";
import { dirname, join, relative } from "node:path";
import { BIN, Driver, configCall, pageReady, readLogs, until } from "../lib/webdriver.mjs";
import { releaseServer } from "../lib/release_server.mjs";

const ROOT = new URL("../../", import.meta.url).pathname;
const PLATFORM = `linux-${arch() === "x64" ? "x86_64" : arch() === "arm64" ? "aarch64" : arch()}`;
const NEW_VERSION = "0.8.0";

function files_below(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files_below(p));
    else out.push(p);
  }
  return out;
}

// The installed tree as a release leaves it: the program (a hard link keeps
// /proc/self/exe inside the tree), its resources and release.json.
function installed_tree(root) {
  const tree = join(root, "quillmarsh");
  mkdirSync(tree, { recursive: true });
  try {
    linkSync(BIN, join(tree, "quillmarsh"));
  } catch {
    copyFileSync(BIN, join(tree, "quillmarsh"));
  }
  symlinkSync(join(ROOT, "resources"), join(tree, "resources"));
  writeFileSync(join(tree, "release.json"), JSON.stringify({ platform: PLATFORM, version: "0.7.1" }));
  return tree;
}

describe("updating the application", () => {
  let work, release, archive_path, archive_bytes, pubkey;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "quillmarsh-update-"));
    execFileSync("minisign", ["-G", "-W", "-f", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
    pubkey = readFileSync(join(work, "key.pub")).toString("base64");
    release = await releaseServer();
    const out = join(work, "release");
    execFileSync(
      join(ROOT, "scripts/release"),
      ["--secret-key", join(work, "key.sec"), "--public-key", join(work, "key.pub"), "--out", out, "--base-url", release.base,
        "--no-build", "--build-dir", dirname(BIN), "--version", NEW_VERSION, "--notes", "Installs itself."],
      { stdio: ["ignore", "ignore", "inherit"] },
    );
    release.state.manifest = JSON.parse(readFileSync(join(out, "latest", "app.json"), "utf8"));
    for (const file of files_below(out)) {
      release.state.files[`/${relative(out, file)}`] = { type: "application/octet-stream", body: readFileSync(file) };
    }
    archive_path = new URL(release.state.manifest.platforms[PLATFORM].url).pathname;
    archive_bytes = release.state.files[archive_path].body;
  });

  after(() => {
    release?.server.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  // Starts the tree's own program, lets the update work run, and answers what the page and the log say.
  // The processes running the program at that path.
  const running = (program) =>
    readdirSync("/proc").filter((pid) => {
      try {
        return /^\d+$/.test(pid) && readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    });

  async function run_update(tree, { screenshot } = {}) {
    const driver = await Driver.start({ QUILLMARSH_RELEASE_SERVER: release.base, QUILLMARSH_UPDATER_PUBKEY: pubkey });
    configCall(driver.home, "ui", "set", { lang: "en", switchAutoUpdate: true });
    const session = await driver.session(join(tree, "quillmarsh"));
    try {
      await session.waitFor(pageReady, "the page shell");
      // The update work starts 5 s after the platform is known.
      const ready = () => session.exec(`return window.app?.version?.newAppReady === true;`);
      await until(async () => (await ready()) || readLogs(driver.home.logDir).includes("update.downloadAndInstall - error"), "the update work", 30000).catch((e) => {
        throw new Error(`${e.message}\n${readLogs(driver.home.logDir).split("\n").filter((l) => /ERROR|WARN|updat/.test(l)).slice(-15).join("\n")}`);
      });
      await session.waitFor(`return window.app.version.updating === false;`, "the update to settle");
      const version = await session.exec(`return { ...window.app.version };`);
      if (screenshot) {
        // The settings page offers the restart into the installed release.
        await session.click(`[aria-label="Main Layout"] [aria-label="Left Navigation"] [aria-label="Navigate to Settings"]`);
        await session.waitFor(`return !!document.querySelector('[aria-label="Settings Page"] [aria-label="Restart"]');`, "the restart button");
        await session.paintedScreenshot(screenshot);
        // The restart starts the installed tree's program, outside this process.
        // The window closes with the click, so the click itself may not be answered.
        await session.click(`[aria-label="Settings Page"] [aria-label="Restart"]`).catch(() => {});
        const started = await until(() => running(join(tree, "quillmarsh")).length > 0 && running(join(tree, "quillmarsh")), "the restarted program");
        for (const pid of started) process.kill(Number(pid), "SIGTERM");
      }
      return { version, log: readLogs(driver.home.logDir) };
    } finally {
      await session.end();
      await driver.stop();
    }
  }

  test("a newer signed release is downloaded, verified and installed in place of the tree", async () => {
    const tree = installed_tree(join(work, "good"));
    const old_size = statSync(join(tree, "quillmarsh")).size;
    const { version, log } = await run_update(tree, { screenshot: "app-update-ready.png" });
    assert.equal(version.newAppReady, true, log.split("\n").filter((l) => /ERROR|app_update/.test(l)).join("\n"));
    assert.equal(version.latest, NEW_VERSION);
    assert.equal(version.updating, false);
    assert.deepEqual(JSON.parse(readFileSync(join(tree, "release.json"), "utf8")), { platform: PLATFORM, version: NEW_VERSION });
    // The release's own program, stripped, and real resources instead of the link.
    assert.notEqual(statSync(join(tree, "quillmarsh")).size, old_size);
    assert.ok(existsSync(join(tree, "resources", "functions", "version.txt")));
    assert.ok(!existsSync(`${tree}.old`) && !existsSync(`${tree}.new`));
    assert.ok(release.state.requests.includes(archive_path));
    assert.match(log, /installed the release 0\.8\.0/);
  });

  test("a tampered archive is refused and the installed tree is left as it was", async () => {
    const tampered = Buffer.from(archive_bytes);
    tampered[tampered.length >> 1] ^= 1;
    release.state.files[archive_path] = { type: "application/octet-stream", body: tampered };
    const tree = installed_tree(join(work, "tampered"));
    const { version, log } = await run_update(tree);
    assert.equal(version.newAppReady, false);
    assert.equal(version.updating, false);
    // The entry as the log writes it, its quotes escaped.
    assert.ok(log.includes(String.raw`[FRONTEND] {\"update.downloadAndInstall - error\":\"Release signature is not valid\"}`), log);
    assert.deepEqual(JSON.parse(readFileSync(join(tree, "release.json"), "utf8")), { platform: PLATFORM, version: "0.7.1" });
    assert.equal(readFileSync(join(tree, "resources", "functions", "version.txt"), "utf8"), readFileSync(join(ROOT, "resources/functions/version.txt"), "utf8"));
    assert.ok(!existsSync(`${tree}.old`) && !existsSync(`${tree}.new`));
  });
});

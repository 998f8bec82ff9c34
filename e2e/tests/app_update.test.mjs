// Updating the application in the real window: a release made and signed by
// scripts/release with a throw-away key pair, offered by a loopback release
// server. A tampered archive is refused by the update work and the tree stays;
// then the check from the settings page downloads, verifies and installs the
// good one into the copy of the installed tree, and the restart starts it.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, linkSync, mkdirSync, lstatSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, symlinkSync, writeFileSync } from "node:fs";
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
  let work, release, archive_path, archive_bytes, driver, session, tree;
  const log = () => readLogs(driver.home.logDir);
  const tree_version = () => JSON.parse(readFileSync(join(tree, "release.json"), "utf8")).version;
  const version = () => session.exec(`return { ...window.app.version };`);
  const serve_archive = (body) => (release.state.files[archive_path] = { type: "application/octet-stream", body });
  // The processes running the program at that path.
  const running = (program) =>
    readdirSync("/proc").filter((pid) => {
      try {
        return /^\d+$/.test(pid) && readlinkSync(`/proc/${pid}/exe`) === program;
      } catch {
        return false;
      }
    });

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "quillmarsh-update-"));
    execFileSync("minisign", ["-G", "-W", "-f", "-p", join(work, "key.pub"), "-s", join(work, "key.sec")], { stdio: "ignore" });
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
    const tampered = Buffer.from(archive_bytes);
    tampered[tampered.length >> 1] ^= 1;
    serve_archive(tampered);

    tree = installed_tree(join(work, "installed"));
    driver = await Driver.start({
      QUILLMARSH_RELEASE_SERVER: release.base,
      QUILLMARSH_UPDATER_PUBKEY: readFileSync(join(work, "key.pub")).toString("base64"),
      QUILLMARSH_HTTP_STALL_SECONDS: "2",
    });
    configCall(driver.home, "ui", "set", { lang: "en", switchAutoUpdate: true });
    session = await driver.session(join(tree, "quillmarsh"));
    await session.waitFor(pageReady, "the page shell");
  });

  after(async () => {
    await session?.end();
    // The restarted program writes into the same home: it has to be gone first.
    const left = tree ? running(join(tree, "quillmarsh")) : [];
    for (const pid of left) process.kill(Number(pid), "SIGTERM");
    await until(() => tree && running(join(tree, "quillmarsh")).length === 0, "the restarted program to end").catch(() => {});
    await driver?.stop();
    release?.server.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  test("the update work refuses a tampered archive and leaves the installed tree as it was", async () => {
    // The update work starts 5 s after the platform is known.
    const entry = String.raw`[FRONTEND] {\"update.downloadAndInstall - error\":\"Release signature is not valid\"}`;
    await until(() => log().includes(entry), "the refused update", 30000);
    await session.waitFor(`return window.app.version.updating === false;`, "the update to settle");
    assert.deepEqual(await version().then(({ latest, newAppReady }) => ({ latest, newAppReady })), { latest: NEW_VERSION, newAppReady: false });
    assert.equal(tree_version(), "0.7.1");
    assert.ok(readFileSync(join(tree, "resources", "functions", "version.txt")));
    assert.ok(!existsSync(`${tree}.old`) && !existsSync(`${tree}.new`));
    // The settings page says why, in the version row, as bright as the texts beside it.
    await session.click(`[aria-label="Main Layout"] [aria-label="Left Navigation"] [aria-label="Navigate to Settings"]`);
    const failed = await session.waitFor(
      `return document.querySelector('[aria-label="Settings Page"] [aria-label="Update Failed"]')?.textContent || null;`,
      "the refusal in the version row",
    );
    assert.equal(failed, "The new version could not be installed — Release signature is not valid");
    const look = await session.exec(
      `const e = document.querySelector('[aria-label="Settings Page"] [aria-label="Update Failed"]');
       return [getComputedStyle(e).color, getComputedStyle(e).opacity, getComputedStyle(e.parentElement).opacity];`,
    );
    assert.deepEqual(look, ["rgb(248, 113, 113)", "1", "1"]);
    await session.paintedScreenshot("app-update-refused.png");
  });

  test("a download that stalls fails and leaves nothing in the downloads folder; the next check runs", async () => {
    // The headers and 1,000,000 of 4,809,221 bytes, then nothing.
    release.state.files[archive_path] = { type: "application/octet-stream", body: Buffer.alloc(1_000_000, "x"), length: 4_809_221 };
    await session.click(`[aria-label="Main Layout"] [aria-label="Left Navigation"] [aria-label="Navigate to Settings"]`);
    await session.click(`[aria-label="Settings Page"] [aria-label="Check Updates"]`);
    const entry = String.raw`[FRONTEND] {\"update.downloadAndInstall - error\":\"Failed to download the release: The transfer stalled: less than 1024 bytes a second arrived for 2 seconds (1000000 of 4809221 bytes received)\"}`;
    await until(() => log().includes(entry), "the stalled update to fail", 30000);
    await session.waitFor(`return window.app.version.updating === false;`, "the update to settle");
    const downloads = join(driver.home.env.XDG_DATA_HOME, "Quillmarsh", "downloads");
    assert.deepEqual(readdirSync(downloads).filter((name) => name.startsWith("quillmarsh-update")), []);
    assert.equal(tree_version(), "0.7.1");
    // Had this update not ended, the next test's check would be refused as already running.
  });

  test("a check from the settings page installs the signed release in place of the tree; the restart starts it", async () => {
    serve_archive(archive_bytes);
    const old_size = statSync(join(tree, "quillmarsh")).size;
    await session.click(`[aria-label="Main Layout"] [aria-label="Left Navigation"] [aria-label="Navigate to Settings"]`);
    await session.click(`[aria-label="Settings Page"] [aria-label="Check Updates"]`);
    await session.waitFor(`return window.app.version.newAppReady === true && !window.app.version.updating;`, "the installed update", 20000)
      .catch((e) => {
        throw new Error(`${e.message}\n${log().split("\n").filter((l) => /ERROR|app_update/.test(l)).slice(-10).join("\n")}`);
      });
    assert.equal(tree_version(), NEW_VERSION);
    // The release's own program, stripped, and real resources instead of the link.
    assert.notEqual(statSync(join(tree, "quillmarsh")).size, old_size);
    assert.ok(!lstatSync(join(tree, "resources")).isSymbolicLink());
    assert.ok(existsSync(join(tree, "resources", "functions", "version.txt")));
    assert.ok(!existsSync(`${tree}.old`) && !existsSync(`${tree}.new`));
    assert.match(log(), /installed the release 0\.8\.0/);
    await session.waitFor(`return !!document.querySelector('[aria-label="Settings Page"] [aria-label="Restart"]');`, "the restart button");
    await session.paintedScreenshot("app-update-ready.png");

    // The window closes with the click, so the click itself may not be answered.
    await session.click(`[aria-label="Settings Page"] [aria-label="Restart"]`).catch(() => {});
    await until(() => running(join(tree, "quillmarsh")).length > 0, "the restarted program");
  });
});

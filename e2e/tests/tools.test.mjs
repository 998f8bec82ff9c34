// The tools page in the real window: the bundled metadata program found on
// PATH, a program out of its required range, one installed by hand (its link
// opened through the test opener) and the model file installed from a
// loopback release server.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll, pageReady } from "../lib/webdriver.mjs";
import { isUpdateCheck } from "../lib/release_server.mjs";

const RESOURCES = new URL("../../resources/functions", import.meta.url).pathname;
const MODEL_BYTES = Buffer.from("a small stand-in for the model file\n".repeat(2000));

function tool(name, bin, extra = {}) {
  return {
    type: "tool.exe",
    profile: { title: { en: name, zh: name + "（中）" }, summary: { en: "A fixture tool", zh: "测试工具" }, website: "" },
    matches: { platforms: ["linux"] },
    bin: { path: { "*": bin }, version_arguments: ["--version"], ...extra },
  };
}

function write_tool(functions, id, config) {
  const dir = join(functions, "executables", id);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "config.json"), JSON.stringify(config));
  writeFileSync(
    join(dir, "worker.js"),
    `async function main({ action, task }) {
       await run_tool_action(action, task, { get_version: () => probe_version(task, "tool.exe.${id}", ["--version"]) });
     }\n`,
  );
}

function model_server() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    if (req.url !== "/res/models/briaai_rmbg/model.onnx") return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "application/octet-stream", "content-length": MODEL_BYTES.length });
    res.end(MODEL_BYTES);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ server, requests, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

const row_text = (id) => `return document.querySelector('[aria-label="Tool Row ${id}"]')?.textContent ?? "";`;

describe("the tools page", () => {
  let driver, session, server, app_data, opener_dir, opened;

  before(async () => {
    server = await model_server();
    // The test opener records what "url.open" hands it instead of starting a browser.
    opener_dir = mkdtempSync(join(tmpdir(), "quillmarsh-opener-"));
    opened = join(opener_dir, "opened.txt");
    writeFileSync(join(opener_dir, "opener"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
    chmodSync(join(opener_dir, "opener"), 0o755);
    driver = await Driver.start({ QUILLMARSH_RELEASE_SERVER: server.base, QUILLMARSH_OPENER: join(opener_dir, "opener") });
    app_data = join(driver.home.env.XDG_DATA_HOME, "Quillmarsh");
    // The bundled package plus two fixture tools, as the versioned copy in use.
    const functions = join(app_data, "functions", "v0.7");
    cpSync(RESOURCES, functions, { recursive: true });
    mkdirSync(join(app_data, "bin"), { recursive: true });
    writeFileSync(join(app_data, "bin", "old-tool"), "#!/bin/sh\necho 'old-tool version 1.2.0'\n");
    chmodSync(join(app_data, "bin", "old-tool"), 0o755);
    write_tool(functions, "old", tool("Old tool", "bin/old-tool", { required_version: { min: "2.0", max: "" } }));
    const links = (text) => ({ links: [{ url: "https://example.org/handmade", text }] });
    write_tool(
      functions,
      "handmade",
      tool("Handmade tool", "bin/handmade", {
        installation: { auto: false, manual: { en: links("Handmade guide"), zh: links("手工安装说明") } },
      }),
    );
    session = await driver.openPage();
  });

  after(async () => {
    await closeAll(session, driver, server);
    if (opener_dir) rmSync(opener_dir, { recursive: true, force: true });
  });

  test("shows each tool's state", async () => {
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "en" }) });
    await session.url("app://localhost/tools");
    await session.waitFor(pageReady, "the page shell");
    await session.waitFor(`return !!document.querySelector('[aria-label="Tool Row tool.exe.exiftool"]');`, "the tool rows");

    const version = await session.waitFor(
      `return document.querySelector('[aria-label="Tool Row tool.exe.exiftool"] [aria-label="Tool Version"]')?.textContent;`,
      "the metadata program's version",
    );
    assert.match(version, /^v\d+\.\d+/);
    await session.waitFor(`return !!document.querySelector('[aria-label="Tool Row tool.exe.exiftool"] [aria-label="Tool Available"]');`, "available");
    const exiftool = await session.exec(row_text("tool.exe.exiftool"));
    assert.ok(!exiftool.includes("too low") && !exiftool.includes("too high"), exiftool);

    await session.waitFor(`return document.querySelector('[aria-label="Tool Row tool.exe.old"] [aria-label="Tool Error"]')?.textContent;`, "the range error");
    assert.match(await session.exec(row_text("tool.exe.old")), /The installed version is too low: 1\.2\.0, at least 2\.0 is required/);

    await session.waitFor(`return !!document.querySelector('[aria-label="Tool Row tool.exe.handmade"] [aria-label="Manual Install Hint"]');`, "the hint");
    assert.match(await session.exec(row_text("tool.exe.handmade")), /Please install it manually\.You can refer toHandmade guide/);

    await session.waitFor(`return !!document.querySelector('[aria-label="install-button-tool.model.briaai_rmbg"]');`, "the model's install button");
    await session.paintedScreenshot("tools-en.png");
  });

  test("a link of the hint opens through url.open", async () => {
    await session.click(`[aria-label="Tool Row tool.exe.handmade"] [aria-label="Manual Install Hint"] button`);
    const deadline = Date.now() + 10000;
    while (!existsSync(opened) && Date.now() < deadline) await sleep(100);
    assert.match(readFileSync(opened, "utf8"), /^https:\/\/example\.org\/handmade\?referrer=/);
  });

  test("installs the model from the release server", async () => {
    await session.click(`[aria-label="install-button-tool.model.briaai_rmbg"]`);
    await session.waitFor(
      `return !!document.querySelector('[aria-label="Tool Row tool.model.briaai_rmbg"] [aria-label="Tool Available"]');`,
      "the model available",
      20000,
    );
    const file = join(app_data, "models", "briaai_rmbg", "model.onnx");
    assert.ok(existsSync(file));
    assert.deepEqual(readFileSync(file), MODEL_BYTES);
    // The start-up's update check may ask the same server for the latest release and manifests.
    assert.deepEqual(server.requests.filter((u) => !isUpdateCheck(u)), ["/res/models/briaai_rmbg/model.onnx"]);
    await session.paintedScreenshot("tools-model-installed.png");
  });

  test("the page in Chinese", async () => {
    await session.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang: "zh" }) });
    await session.url("app://localhost/tools");
    await session.waitFor(pageReady, "the page shell");
    await session.waitFor(`return document.querySelector('[aria-label="Tool Row tool.exe.handmade"]')?.textContent.includes("手工安装说明");`, "the Chinese hint");
    await session.waitFor(`return !!document.querySelector('[aria-label="Tool Row tool.exe.exiftool"] [aria-label="Tool Version"]');`, "the version again");
    await session.paintedScreenshot("tools-zh.png");
  });
});

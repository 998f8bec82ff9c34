// The real application in the real web view, driven through WebKitWebDriver.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll, pageReady, readLogs } from "../lib/webdriver.mjs";
import { isUpdateCheck, releaseServer } from "../lib/release_server.mjs";

describe("the window", () => {
  let driver, session, release;

  before(async () => {
    release = await releaseServer();
    driver = await Driver.start({ QUILLMARSH_RELEASE_SERVER: release.base });
    session = await driver.openPage();
  });

  after(async () => {
    await closeAll(session, driver, release);
  });

  test("loads the page from the asset table", async () => {
    assert.equal(await session.url(), "app://localhost/");
    assert.equal(await session.exec("return document.title"), "Quillmarsh");
    // The script that rendered #root and the stylesheets came from the table too.
    const loaded = await session.exec(
      `return [...document.scripts].map((s) => s.src)
         .concat([...document.styleSheets].filter((s) => s.cssRules.length > 0).map((s) => s.href));`,
    );
    assert.ok(loaded.some((n) => /^app:\/\/localhost\/assets\/.*\.js$/.test(n)), loaded.join());
    assert.ok(loaded.some((n) => /^app:\/\/localhost\/assets\/.*\.css$/.test(n)), loaded.join());
    assert.ok(loaded.includes("app://localhost/basic.css"), loaded.join());
    await session.screenshot("home.png");
  });

  test("writes the start-up lines in their order before it answers a call", async () => {
    // The login shell and the OS version tool run while the window is built.
    const log = readLogs(driver.home.logDir);
    const at = [
      "INFO project: main start\n",
      "INFO project: Platform: linux ",
      "INFO project::config::caller: USER_UI_CONFIG loaded\n",
      "INFO project::config::caller: USER_MARSH_CONFIG loaded\n",
      "INFO project: App version: ",
      "INFO project::app::actions: action route: ",
    ].map((needle) => [needle, log.indexOf(needle)]);
    for (const [needle, i] of at) assert.ok(i >= 0, `${needle} missing from\n${log}`);
    const order = at.map(([, i]) => i);
    assert.deepEqual([...order].sort((a, b) => a - b), order, log);
  });

  test("answers a client-side route with the page shell", async () => {
    const same = await session.execAsync(
      `const done = arguments[0];
       Promise.all(["/tasks", "/index.html"].map((p) => fetch(p).then((r) => r.text())))
         .then(([a, b]) => done(a === b && a.includes('id="root"')), (e) => done(String(e)));`,
    );
    assert.equal(same, true);
    await session.url("app://localhost/tasks");
    await session.waitFor(pageReady, "the page shell at /tasks");
    assert.equal(await session.url(), "app://localhost/tasks");
    await session.screenshot("tasks.png");
    await session.url("app://localhost/");
    await session.waitFor(pageReady, "the page shell");
  });

  test("round-trips the three IPC commands", async () => {
    const cases = [
      [["action_call", { action: "is.dev", params: "{}" }], { ok: "false" }],
      [["action_call", { action: "log.info", params: '{"msg":"from e2e"}' }], { ok: "{}" }],
      [["action_call", { action: "is.dev", params: "{" }], /^Failed to unpack action_params: /],
      [["action_call", { action: "no.such.action", params: "{}" }], { err: "Unknown command: no.such.action" }],
      [["action_call", { action: "is.dev" }], /params/],
      [["action_call", { action: "is.dev", params: {} }], /params/],
      // The interface writes the "ui" document itself some seconds after start; it leaves this one alone.
      [["config_call", { scope: "file_function", action: "get_all", params: "{}" }], { ok: "{}" }],
      [["config_call", { scope: "ui", action: "get_all" }], /params/],
      [["file_function_command_invoke", { command: "", params: "{}" }], /./],
      [["file_function_command_invoke", { command: "no.such.command", params: "{}" }], { err: "Unknown command: no.such.command" }],
      [["config_call ", { scope: "ui", action: "get_all", params: "{}" }], { err: "command config_call  not found" }],
    ];
    for (const [[command, args], want] of cases) {
      const got = await session.invoke(command, args);
      const label = `${command} ${JSON.stringify(args)} -> ${JSON.stringify(got)}`;
      if (want instanceof RegExp) {
        assert.equal(typeof got.err, "string", label);
        assert.match(got.err, want, label);
      } else {
        assert.deepEqual(got, want, label);
      }
    }
    assert.match(readLogs(driver.home.logDir), /INFO project::app::actions: log\.info: .*from e2e/);
  });

  test("takes a message longer than a piece whole, surrogate pairs and all", async () => {
    // Shifted by one unit, one of the two texts has a pair across a piece's end.
    const got = await session.execAsync(
      `const done = arguments[0];
       const texts = ["\u{1F600}".repeat(700000), "x" + "\u{1F600}".repeat(700000) + "é"];
       Promise.all(texts.map((text) =>
         window.__shell.invoke("action_call", { action: "text.regex.find_all", params: JSON.stringify({ text, pattern: "(?s).+" }) })
           .then((reply) => JSON.parse(reply).content[0] === text)))
         .then(done, (e) => done(String(e)));`,
    );
    assert.deepEqual(got, [true, true]);
    // Every frame of the app's own origin has a bridge of its own: long messages of two at once keep apart.
    const both = await session.execAsync(
      `const done = arguments[0];
       const call = (shell, text) => shell.invoke("action_call", { action: "text.regex.find_all", params: JSON.stringify({ text, pattern: "(?s).+" }) })
         .then((reply) => JSON.parse(reply).content[0] === text, (e) => String(e));
       const frame = () => new Promise((loaded) => {
         const f = document.createElement("iframe");
         f.srcdoc = "<p>frame</p>";
         f.onload = () => loaded(f);
         document.body.appendChild(f);
       });
       Promise.all([frame(), frame()]).then((frames) =>
         Promise.all(frames.map((f, i) => call(f.contentWindow.__shell, "ab"[i].repeat(3000000)))).then((got) => {
           for (const f of frames) f.remove();
           done(got);
         }));`,
    );
    assert.deepEqual(both, [true, true]);
    // Pieces need the run's token and their fields, as whole messages do.
    const refused = await session.execAsync(
      `const done = arguments[0];
       const post = (m) => window.webkit.messageHandlers.shell.postMessage(m).then((r) => JSON.parse(r).err);
       Promise.all([post({ token: "wrong", piece: 1, at: 0, last: true, text: "{}" }), post({ piece: 1 }), post([1, 2])]).then(done);`,
    );
    assert.deepEqual(refused, [
      "the shell answers only the application's own pages",
      "a message piece needs its token, message, place, last mark and text",
      "the shell answers only the application's own pages",
    ]);
  });

  test("answers allowed plugin commands and refuses the rest", async () => {
    const cases = [
      ["plugin:app|name", { ok: "Quillmarsh" }],
      ["plugin:app|version", { ok: "0.7.1" }],
      ["plugin:os|platform", { ok: "linux" }],
      ["plugin:os|family", { ok: "unix" }],
      ["plugin:os|exe_extension", { ok: "" }],
      ["plugin:clipboard|write_text", { err: "command plugin:clipboard|write_text not allowed" }],
      ["plugin:webview|create_webview", { err: "command plugin:webview|create_webview not allowed" }],
      ["plugin:window|set_title", { err: "command plugin:window|set_title not allowed" }],
      ["plugin:menu|append", { err: "command plugin:menu|append not found" }],
      ["plugin_app|name", { err: "command plugin_app|name not found" }],
    ];
    for (const [command, want] of cases) assert.deepEqual(await session.invoke(command, {}), want, command);
    const shellVersion = await session.invoke("plugin:app|shell_version", {});
    assert.match(shellVersion.ok, /^\d+\.\d+\.\d+$/);
    const arch = await session.invoke("plugin:os|arch", {});
    assert.equal(typeof arch.ok, "string");
    assert.ok(arch.ok.length > 0);
    const clip = await session.invoke("plugin:clipboard|read_text", {});
    assert.equal(typeof clip.ok, "string");
  });

  test("delivers dropped files and events to listeners", async () => {
    const got = await session.execAsync(
      `const done = arguments[0];
       const seen = [];
       Promise.all([
         window.__shell.listen("shell://file-drop", (p) => seen.push(["drop", p])),
         window.__shell.listen("notify_user", (p) => seen.push(["notify", p])),
       ]).then(async ([u1, u2]) => {
         await window.__shell.test.drop(["/tmp/a b.txt", "/tmp/ü.png"]);
         await window.__shell.emit("notify_user", { scope: "x", message: "hi" });
         setTimeout(() => { u1(); u2(); done(seen); }, 200);
       }, (e) => done(String(e)));`,
    );
    assert.deepEqual(got, [
      ["drop", { paths: ["/tmp/a b.txt", "/tmp/ü.png"] }],
      ["notify", { scope: "x", message: "hi" }],
    ]);
    // The view stayed on its page.
    assert.equal(await session.url(), "app://localhost/");
  });

  const dragSource = process.env.QUILLMARSH_E2E_DRAG_SOURCE;
  const realDrop = dragSource && process.env.QUILLMARSH_E2E_OWN_DISPLAY === "1";
  test("takes a real drop of files without navigating", { skip: realDrop ? false : "needs the suite's own display" }, async () => {
    await session.execAsync(
      `const done = arguments[0];
       window.__drops = [];
       window.__shell.listen("shell://file-drop", (p) => window.__drops.push(p)).then(() => done(true));`,
    );
    const source = spawn(dragSource, ["900", "100", "file:///tmp/drop%20me.txt", "file:///tmp/%C3%BC.png"], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    try {
      await new Promise((ok, bad) => {
        source.stdout.once("data", ok);
        source.once("exit", (code) => bad(new Error(`drag source exited (${code})`)));
      });
      const pointer = (...args) => execFileSync("xdotool", args);
      pointer("mousemove", "950", "150");
      await sleep(150);
      pointer("mousedown", "1");
      await sleep(150);
      for (let i = 0; i <= 12; i++) {
        pointer("mousemove", String(940 - i * 45), String(150 + i * 15));
        await sleep(60);
      }
      await sleep(300);
      pointer("mouseup", "1");
      const drops = await session.waitFor(`return window.__drops.length ? window.__drops : null;`, "the drop", 5000);
      assert.deepEqual(drops, [{ paths: ["/tmp/drop me.txt", "/tmp/ü.png"] }]);
      assert.equal(await session.url(), "app://localhost/");
    } finally {
      source.kill();
    }
  });

  test("answers native dialogs from the test queue", async () => {
    await session.exec(`window.__shell.test.answerDialogs(["/tmp/one.txt", ["/tmp/a", "/tmp/b"], null]);`);
    assert.deepEqual(await session.invoke("plugin:dialog|open", { title: "Pick", filters: [{ name: "Text", extensions: ["txt"] }] }), { ok: "/tmp/one.txt" });
    assert.deepEqual(await session.invoke("plugin:dialog|open", { multiple: true }), { ok: ["/tmp/a", "/tmp/b"] });
    assert.deepEqual(await session.invoke("plugin:dialog|save", { defaultPath: "/tmp/out.png" }), { ok: null });
    assert.deepEqual(await session.invoke("plugin:dialog|open", { multiple: "yes" }), { err: "`multiple` must be a boolean" });
  });

  test("stays on its own pages and answers only them", async () => {
    // Requests other than the start-up's update check.
    const pages = () => release.state.requests.filter((u) => !isUpdateCheck(u));
    const before = pages().length;
    await session.exec(`location.href = arguments[0] + "/elsewhere";`, release.base);
    await session.exec(`location.href = "file:///etc/hostname";`);
    const opened = await session.exec(`return window.open(arguments[0] + "/popup") === null;`, release.base);
    await sleep(300);
    assert.equal(await session.url(), "app://localhost/");
    assert.equal(opened, true);
    assert.equal(pages().length, before, release.state.requests.join());
    // A frame of another origin gets no bridge, and the raw handler refuses it.
    const foreign = await session.execAsync(
      `const done = arguments[0];
       const frame = document.createElement("iframe");
       frame.sandbox = "allow-scripts";
       frame.srcdoc = "<script>" +
         "const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;" +
         "const say = (m) => parent.postMessage(Object.assign({ bridge: !!window.__shell }, m), '*');" +
         "if (!h) say({ handler: false }); else h.postMessage(JSON.stringify({ command: 'plugin:app|name', args: {} }))" +
         ".then((r) => say({ reply: JSON.parse(r) }), (e) => say({ rejected: String(e) }));" +
         "<\/script>";
       addEventListener("message", (e) => { frame.remove(); done(e.data); }, { once: true });
       document.body.appendChild(frame);`,
    );
    assert.equal(foreign.bridge, false);
    if (foreign.handler !== false)
      assert.deepEqual(foreign.reply, { err: "the shell answers only the application's own pages" }, JSON.stringify(foreign));
    // A frame of the app's own origin (as the function runtime uses) has it.
    const own = await session.execAsync(
      `const done = arguments[0];
       const frame = document.createElement("iframe");
       frame.srcdoc = "<script>window.__shell.invoke('plugin:app|name').then((name) => parent.postMessage({ name }, '*'));<\/script>";
       addEventListener("message", (e) => { frame.remove(); done(e.data); }, { once: true });
       document.body.appendChild(frame);`,
    );
    assert.deepEqual(own, { name: "Quillmarsh" });
  });

  test("checks the release server for a newer version", async () => {
    release.state.manifest = { version: "9.1.0", notes: "Faster.", pub_date: "2026-01-02T03:04:05Z", platforms: {} };
    assert.deepEqual(await session.invoke("plugin:updater|check", {}), {
      ok: { version: "9.1.0", currentVersion: "0.7.1", notes: "Faster.", date: "2026-01-02T03:04:05Z" },
    });
    release.state.manifest = { version: "0.7.1", notes: "Same." };
    assert.deepEqual(await session.invoke("plugin:updater|check", {}), { ok: null });
    release.state.manifest = { version: "not a version" };
    assert.match((await session.invoke("plugin:updater|check", {})).err, /invalid version/);
    release.state.status = 500;
    assert.match((await session.invoke("plugin:updater|check", {})).err, /HTTP 500/);
    release.state.status = 200;
    // The update work also asks for the content manifests; the checks ask only for the app manifest.
    assert.ok(release.state.requests.every((u) => u === "/latest/app.json" || u.startsWith("/res/")));
  });
});

describe("closing the window", () => {
  let driver;
  before(async () => (driver = await Driver.start()));
  after(async () => driver?.stop());

  test("kills the running children and logs the shut-down", async () => {
    const session = await driver.openPage();
    await session.screenshot("before-close.png");
    await session.closeWindow().catch(() => {});
    let log = "";
    for (let i = 0; i < 50 && !log.includes("Killed child process"); i++) {
      await sleep(100);
      log = readLogs(driver.home.logDir);
    }
    await session.end();
    assert.match(log, /INFO project: Closing app, kill all child processes\.\.\./);
    const self = Number(/INFO project: Current process id: (\d+)/.exec(log)?.[1]);
    assert.ok(self > 0, log);
    const killed = [...log.matchAll(/INFO project: Killed child process: (\d+), (.*)/g)].map((m) => [Number(m[1]), m[2]]);
    // The web view's own processes are children of the application.
    assert.ok(killed.some(([, name]) => name.startsWith("WebKitWebProces")), JSON.stringify(killed));
    for (let i = 0; i < 50 && [self, ...killed.map(([p]) => p)].some((p) => existsSync(`/proc/${p}`)); i++) await sleep(100);
    for (const [pid] of killed) assert.ok(!existsSync(`/proc/${pid}`), `child ${pid} still runs`);
    assert.ok(!existsSync(`/proc/${self}`), "the application still runs");
  });
});

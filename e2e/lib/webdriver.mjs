// A small WebDriver client over plain fetch, and the harness that starts
// WebKitWebDriver with a fresh HOME and XDG directories.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const BIN = resolve(process.env.QUILLMARSH_BIN || new URL("../../build/quillmarsh", import.meta.url).pathname);
export const OUT = new URL("../out/", import.meta.url).pathname;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The page has loaded with its bridge and React has drawn into #root.
export const pageReady = `return document.readyState === "complete" && !!window.__shell && !!document.querySelector("#root > *");`;

// A loopback port nothing listens on once this returns.
export async function freePort() {
  return new Promise((ok, bad) => {
    const s = createServer();
    s.once("error", bad);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// A fresh home: HOME and the XDG directories inside one temporary directory.
export function freshHome() {
  const root = mkdtempSync(join(tmpdir(), "quillmarsh-e2e-"));
  const dirs = { HOME: "home", XDG_DATA_HOME: "data", XDG_CONFIG_HOME: "config", XDG_CACHE_HOME: "cache", XDG_RUNTIME_DIR: "run" };
  const env = {};
  for (const [name, sub] of Object.entries(dirs)) {
    const p = join(root, sub);
    mkdirSync(p, { recursive: true });
    env[name] = p;
  }
  chmodSync(env.XDG_RUNTIME_DIR, 0o700);
  return { root, env, logDir: join(env.XDG_DATA_HOME, "Quillmarsh", "logs") };
}

export function readLogs(logDir) {
  let text = "";
  for (const name of readdirSync(logDir).sort()) text += readFileSync(join(logDir, name), "utf8");
  return text;
}

// One "config_call" through quillmarsh-ipc in a home, for settings stored
// before the window opens; answers the parsed reply.
export function configCall(home, scope, action, params) {
  const ipc = join(dirname(BIN), "quillmarsh-ipc");
  const line = JSON.stringify({ id: 1, command: "config_call", args: { scope, action, params: JSON.stringify(params) } });
  const out = execFileSync(ipc, [], { input: line + "\n", env: { ...process.env, ...home.env }, stdio: ["pipe", "pipe", "ignore"] });
  const reply = JSON.parse(String(out).trim());
  if (reply.err !== undefined) throw new Error(`config_call ${scope} ${action}: ${reply.err}`);
  return JSON.parse(reply.ok);
}

// Polls check() until it answers something true, and answers that.
export async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// From the home page's template entry to the creator page. A press while
// the entry still slides open may miss, so the button is pressed again
// until the page shows.
export async function openCreator(session, ms = 30000) {
  await session.click('[aria-label="template entry section"] button');
  await until(async () => {
    if (await session.exec(`return location.pathname === "/creator" && !!document.querySelector('[aria-label="creator-page"]');`)) return true;
    if (await session.exec(`return location.pathname === "/";`)) await session.click('[aria-label="button-html-to-image"]').catch(() => {});
    await sleep(1000);
  }, "the creator page", ms);
}

export class Driver {
  static async start(extraEnv = {}) {
    const home = freshHome();
    const port = await freePort();
    // Under Xvfb there is no GPU: Skia's GPU painting then runs on Mesa's
    // software GL, whose painting threads have crashed the web process here.
    const env = {
      ...process.env,
      ...home.env,
      WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1",
      ...extraEnv,
      QUILLMARSH_AUTOMATION: "1",
      NO_AT_BRIDGE: "1",
    };
    const child = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    child.stdout.on("data", (d) => (output += d));
    child.stderr.on("data", (d) => (output += d));
    const driver = new Driver(child, `http://127.0.0.1:${port}`, home, () => output);
    for (let i = 0; i < 100; i++) {
      try {
        const r = await fetch(`${driver.base}/status`);
        if (r.ok) return driver;
      } catch {}
      if (child.exitCode !== null) break;
      await sleep(100);
    }
    child.kill("SIGKILL");
    throw new Error(`WebKitWebDriver did not start: ${output}`);
  }

  constructor(child, base, home, output) {
    this.child = child;
    this.base = base;
    this.home = home;
    this.output = output;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value ?? json)}`);
    return json.value;
  }

  // binary: another copy of the application (an installed tree, say).
  async session(binary = BIN) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    });
    return new Session(this, value.sessionId);
  }

  // A session whose first page has drawn.
  async openPage() {
    const session = await this.session();
    await session.waitFor(pageReady, "the page shell");
    return session;
  }

  async stop() {
    if (this.child.exitCode === null) {
      const gone = new Promise((ok) => this.child.once("exit", ok));
      this.child.kill("SIGTERM");
      await Promise.race([gone, sleep(3000)]);
      if (this.child.exitCode === null) this.child.kill("SIGKILL");
    }
    rmSync(this.home.root, { recursive: true, force: true });
  }
}

// Ends a test's session, its application and its loopback servers.
export async function closeAll(session, driver, ...servers) {
  await session?.end();
  await driver?.stop();
  for (const s of servers) s?.server.close();
}

export class Session {
  constructor(driver, id) {
    this.driver = driver;
    this.id = id;
  }
  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }
  url(to) {
    return to === undefined ? this.cmd("GET", "/url") : this.cmd("POST", "/url", { url: to });
  }
  exec(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  execAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  // window.__shell.invoke in the page: {ok: value} or {err: rejection}.
  invoke(command, args) {
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__shell.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err }));`,
      command,
      args,
    );
  }
  waitFor(script, what, ms = 10000) {
    return until(() => this.exec(script), what, ms);
  }
  // A real pointer click on the element the selector names, once it is there
  // and can take it (an element still sliding or fading in cannot).
  async click(selector, ms = 10000) {
    await this.waitFor(`return !!document.querySelector(${JSON.stringify(selector)});`, selector, ms);
    const end = Date.now() + ms;
    for (;;) {
      try {
        const found = await this.cmd("POST", "/element", { using: "css selector", value: selector });
        return await this.cmd("POST", `/element/${found[ELEMENT]}/click`, {});
      } catch (e) {
        if (!/not interactable|click intercepted|stale element/.test(e.message) || Date.now() > end) throw e;
      }
      await sleep(100);
    }
  }
  // Under Xvfb the view paints, and so runs its animations and frames, only
  // when something asks it to; a screenshot does. Takes `rounds` of them.
  async settle(rounds = 6, pause = 100) {
    for (let i = 0; i < rounds; i++) {
      await this.cmd("GET", "/screenshot");
      await sleep(pause);
    }
  }
  // The home page in a fixed language, whatever the machine's locale, once
  // its translation and functions are loaded.
  async loadHome(lang, ms) {
    await this.invoke("config_call", { scope: "ui", action: "set", params: JSON.stringify({ lang }) });
    await this.url("app://localhost/");
    await this.waitFor(
      `return document.readyState === "complete" && !!window.app?.translation?.app
         && window.app.isLoading.fileFunctions === false && !!document.querySelector('[aria-label="Home Page"]');`,
      "the home page with its translation and functions",
      ms,
    );
  }
  // The view paints what it has just laid out a moment later.
  async paintedScreenshot(name) {
    await sleep(400);
    return this.screenshot(name);
  }
  async screenshot(name) {
    const png = await this.cmd("GET", "/screenshot");
    mkdirSync(OUT, { recursive: true });
    writeFileSync(join(OUT, name), Buffer.from(png, "base64"));
    return png;
  }
  closeWindow() {
    return this.cmd("DELETE", "/window");
  }
  end() {
    return this.driver.request("DELETE", `/session/${this.id}`).catch(() => {});
  }
}

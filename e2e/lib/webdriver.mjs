// A small WebDriver client over plain fetch, and the harness that starts
// WebKitWebDriver with a fresh HOME and XDG directories.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, chmodSync, writeFileSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const BIN = resolve(process.env.QUILLMARSH_BIN || new URL("../../build/quillmarsh", import.meta.url).pathname);
export const OUT = new URL("../out/", import.meta.url).pathname;

async function freePort() {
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

export class Driver {
  static async start(extraEnv = {}) {
    const home = freshHome();
    const port = await freePort();
    const env = { ...process.env, ...home.env, ...extraEnv, QUILLMARSH_AUTOMATION: "1", NO_AT_BRIDGE: "1" };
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

  async session() {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: BIN, args: [] } } },
    });
    return new Session(this, value.sessionId);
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
  async waitFor(script, what, ms = 10000) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await this.exec(script);
      if (v) return v;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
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

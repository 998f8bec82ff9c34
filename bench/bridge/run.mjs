// "text.regex.find_all" on a 20 MB text called from the page of the real
// window (window.__shell.invoke, timed in the page with performance.now()
// from the invoke to the reply) beside the same call through quillmarsh-ipc
// (timed from the request's write to the reply line), and the latency of
// "is.dev" calls made one after another while the long call runs.
// Alternating rounds, medians; CPU-seconds of the native process beside
// the wall time. Run under Xvfb (started here when there is no display).
// Beside them, the view's message channel alone: the same text handed over
// in slices, each refused once read, which no build can beat.
//   node bench/bridge/run.mjs [rounds] [MB]
//   BEFORE=<dir holding quillmarsh and quillmarsh-ipc> adds an earlier build.
// Warm-up: before the rounds, each road of each build (the window and the
// console) answers one untimed call on the full-size text, so no row is a
// first call and all are warmed alike; WARM=none leaves every road cold.
// How this could flatter us: the page builds its parameter text once outside
// the timing.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { Driver, pageReady } from "../../e2e/lib/webdriver.mjs";

const here = dirname(new URL(import.meta.url).pathname);
const rounds = Number(process.argv[2] || 5);
const mb = Number(process.argv[3] || 20);
const builds = { after: resolve(here, "../../build") };
if (process.env.BEFORE) builds.before = resolve(process.env.BEFORE);
const PATTERN = "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}";

// The same text in node and in the page: 72-column lines of words, numbers
// and a few addresses, from a seeded generator.
const makeText = `(size) => {
  let seed = 7;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const words = "the a of and to in file folder report draft invoice meeting über café naïve project quarterly final version archive photo music notes list".split(" ");
  const pick = () => words[Math.floor(rnd() * words.length)];
  const out = [];
  let n = 0, col = 0;
  while (n < size) {
    const r = rnd();
    const w = r < 0.01 ? pick() + "." + pick() + Math.floor(rnd() * 99) + "@example" + Math.floor(rnd() * 9) + ".com"
      : r < 0.08 ? String(Math.floor(rnd() * 10 ** (1 + Math.floor(rnd() * 7)))) : pick();
    if (col > 72) { out.push("\\n"); col = 0; } else if (col) out.push(" ");
    out.push(w);
    col += w.length + 1;
    n += w.length + 1;
  }
  return out.join("") + "\\n";
}`;

async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((ok, bad) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) ok(text.trim());
    });
    xvfb.once("exit", (code) => bad(new Error(`Xvfb exited (${code})`)));
  });
  process.env.DISPLAY = `:${display}`;
  return xvfb;
}

// utime + stime of a process and its children that were waited for, in seconds.
const TICK = 100;
function cpu(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(f[11]) + Number(f[12])) / TICK;
}
function childPid(parent, name) {
  const out = readFileSync(`/proc/${parent}/task/${parent}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
  for (const pid of out) {
    if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() === name) return Number(pid);
    const deeper = childPid(pid, name);
    if (deeper) return deeper;
  }
  return 0;
}

class Console {
  constructor(bin) {
    this.proc = spawn(bin, [], { stdio: ["pipe", "pipe", "ignore"], env: { ...process.env, SPDLOG_LEVEL: "warn" } });
    this.buf = "";
    this.waiting = null;
    this.proc.stdout.setEncoding("utf8");
    this.proc.stdout.on("data", (d) => {
      this.buf += d;
      const nl = this.buf.indexOf("\n");
      if (nl >= 0 && this.waiting) {
        const line = this.buf.slice(0, nl);
        this.buf = this.buf.slice(nl + 1);
        const w = this.waiting;
        this.waiting = null;
        w(line);
      }
    });
  }
  async call(line) {
    const before = cpu(this.proc.pid);
    const got = new Promise((ok) => (this.waiting = ok));
    const start = process.hrtime.bigint();
    this.proc.stdin.write(line);
    const reply = await got;
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (!JSON.parse(reply).ok) throw new Error(`console: ${reply.slice(0, 200)}`);
    return { ms, cpu: cpu(this.proc.pid) - before };
  }
  stop() {
    this.proc.stdin.end();
  }
}

// The long call from the page, with "is.dev" calls one after another while it runs.
const pageCall = `const done = arguments[arguments.length - 1];
  const params = window.__benchParams;
  const small = [];
  let running = true;
  const t0 = performance.now();
  const big = window.__shell.invoke("action_call", { action: "text.regex.find_all", params }).then((r) => {
    running = false;
    return performance.now() - t0;
  });
  (async () => {
    await new Promise((ok) => setTimeout(ok, 5));
    while (running) {
      const s = performance.now();
      await window.__shell.invoke("action_call", { action: "is.dev", params: "{}" });
      if (running) small.push(performance.now() - s);
    }
  })();
  big.then((ms) => done({ ms, small }), (e) => done({ err: String(e) }));`;

// The view's message channel alone: the same message text handed over in
// slices of a million units, one after another, each refused once read (it
// is no message of its own). No build can take the text faster than this.
const channelCall = `const done = arguments[arguments.length - 1];
  const text = JSON.stringify({ token: "-", command: "action_call", args: { action: "text.regex.find_all", params: window.__benchParams } });
  const post = window.webkit.messageHandlers.shell.postMessage.bind(window.webkit.messageHandlers.shell);
  const t0 = performance.now();
  (async () => {
    for (let at = 0; at < text.length; at += 1 << 20) await post(text.slice(at, at + (1 << 20)));
    done(performance.now() - t0);
  })();`;

async function openWindow(dir) {
  const driver = await Driver.start({ SPDLOG_LEVEL: "warn" });
  const session = await driver.session(join(dir, "quillmarsh"));
  await session.waitFor(pageReady, "the page shell", 30000);
  await session.exec(`window.__benchParams = JSON.stringify({ text: (${makeText})(arguments[0]), pattern: arguments[1] }); return true;`, mb * 1e6, PATTERN);
  const pid = childPid(driver.child.pid, "quillmarsh");
  return { driver, session, pid };
}

async function windowCall(w) {
  const before = cpu(w.pid);
  const r = await w.session.execAsync(pageCall);
  if (r.err) throw new Error(`window: ${r.err}`);
  return { ms: r.ms, cpu: cpu(w.pid) - before, small: r.small };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? (s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2) : NaN;
};

const xvfb = process.env.DISPLAY ? null : await startXvfb();
const text = new Function(`return ${makeText}`)()(mb * 1e6);
const line = JSON.stringify({ id: 1, command: "action_call", args: { action: "text.regex.find_all", params: JSON.stringify({ text, pattern: PATTERN }) } }) + "\n";
const warm = process.env.WARM !== "none";
// Its start-up is over, as the window's page is ready before its first call.
const ready = JSON.stringify({ id: 0, command: "action_call", args: { action: "is.dev", params: "{}" } }) + "\n";
const sides = {};
try {
  for (const [name, dir] of Object.entries(builds)) {
    const c = new Console(join(dir, "quillmarsh-ipc"));
    await c.call(ready);
    sides[name] = { console: c, window: await openWindow(dir), times: { window: [], console: [], cpuW: [], cpuC: [], small: [], smallMax: [], channel: [] } };
    if (warm) {
      await c.call(line);
      await windowCall(sides[name].window);
    }
  }
  const names = Object.keys(sides);
  for (let r = 0; r < rounds; r++) {
    for (const name of r % 2 ? [...names].reverse() : names) {
      const s = sides[name];
      const order = r % 2 ? ["console", "window"] : ["window", "console"];
      for (const road of order) {
        if (road === "window") {
          const got = await windowCall(s.window);
          s.times.window.push(got.ms);
          s.times.cpuW.push(got.cpu);
          s.times.small.push(median(got.small));
          s.times.smallMax.push(Math.max(0, ...got.small));
          s.times.channel.push(await s.window.session.execAsync(channelCall));
        } else {
          const got = await s.console.call(line);
          s.times.console.push(got.ms);
          s.times.cpuC.push(got.cpu);
        }
      }
    }
  }
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`text.regex.find_all, ${mb} MB text, ${rounds} rounds, medians; load average ${load}`);
  console.log(warm ? "warmed: the window and the console of each build answered one untimed full-size call before the rounds"
    : "not warmed: the first round is the first long call of every window and console");
  for (const name of names) {
    const t = sides[name].times;
    const w = median(t.window), c = median(t.console);
    console.log(
      `${name.padEnd(6)} window ${w.toFixed(0)} ms (${median(t.cpuW).toFixed(2)} CPU-s)  console ${c.toFixed(0)} ms (${median(t.cpuC).toFixed(2)} CPU-s)  ` +
        `window/console ${(w / c).toFixed(2)}  is.dev during it: median ${median(t.small).toFixed(1)} ms, worst ${median(t.smallMax).toFixed(1)} ms (median of the rounds' worst)  ` +
        `the view's channel alone ${median(t.channel).toFixed(0)} ms (channel/console ${(median(t.channel) / c).toFixed(2)})`,
    );
  }
  if (sides.before) {
    const a = sides.after.times, b = sides.before.times;
    console.log(`after/before: window ${(median(a.window) / median(b.window)).toFixed(2)}, console ${(median(a.console) / median(b.console)).toFixed(2)}, ` +
      `is.dev worst ${(median(a.smallMax) / median(b.smallMax)).toFixed(2)}`);
  }
} finally {
  for (const s of Object.values(sides)) {
    s.console.stop();
    await s.window.session.end();
    await s.window.driver.stop();
  }
  xvfb?.kill("SIGTERM");
}

// Runs the end-to-end suite: starts Xvfb when there is no display, then
// node's test runner over e2e/tests (or the test files named).
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";

const here = new URL(".", import.meta.url).pathname;
const env = { ...process.env };
let xvfb;

async function startXvfb() {
  // -displayfd writes the display number it chose to fd 3.
  xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let err = "";
  xvfb.stderr.on("data", (d) => (err += d));
  const display = await new Promise((ok, bad) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) ok(text.trim());
    });
    xvfb.once("exit", (code) => bad(new Error(`Xvfb exited (${code}): ${err}`)));
  });
  return `:${display}`;
}

if (!env.DISPLAY) {
  env.DISPLAY = await startXvfb();
  // Only on a display of its own may the suite move the pointer.
  env.QUILLMARSH_E2E_OWN_DISPLAY = "1";
}
// Test files named on the command line, else every one.
const named = process.argv.slice(2);
const tests = named.length
  ? named
  : readdirSync(join(here, "tests"))
      .filter((f) => f.endsWith(".test.mjs"))
      .map((f) => join(here, "tests", f));
const child = spawn(process.execPath, ["--test", "--test-concurrency=1", ...tests], { env, stdio: "inherit" });
const code = await new Promise((ok) => child.once("exit", (c, s) => ok(c ?? (s ? 1 : 0))));
if (xvfb) xvfb.kill("SIGTERM");
process.exit(code);

// A renderer in the middle of a long drawing ends when the window closes.
import { after, before, describe, test } from "node:test";
import { readFileSync, readdirSync } from "node:fs";
import { Driver, closeAll, until } from "../lib/webdriver.mjs";

// The pids of the processes whose parent is `parent` and whose name is `name`.
function children(parent, name) {
  const out = [];
  for (const pid of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
      const ppid = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1];
      if (comm === name && ppid === String(parent)) out.push(Number(pid));
    } catch {}
  }
  return out;
}

// Gone, or ended and waiting to be reaped.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}

describe("the SVG renderers", () => {
  let driver, session;
  let renderers = [];

  before(async () => {
    driver = await Driver.start();
    session = await driver.openPage();
  });

  after(async () => {
    await closeAll(session, driver);
    // One that outlived the window would draw on for a minute.
    for (const pid of renderers.filter((p) => !ended(p))) process.kill(pid, "SIGKILL");
  });

  test("a renderer drawing a long document ends with the window", async () => {
    const side = 6000;
    const svg =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${side}" height="${side}">` +
      `<filter id="f" x="0" y="0" width="1" height="1"><feTurbulence baseFrequency="0.01"/></filter>` +
      `<rect width="${side}" height="${side}" filter="url(#f)"/></svg>`;
    // Not awaited: the drawing takes far longer than the test.
    await session.exec(
      `window.__shell.invoke("action_call", {action: "image.svg_to_png", params: arguments[0]}); return true;`,
      JSON.stringify({ svg }),
    );
    await until(() => {
      const [app] = children(driver.child.pid, "quillmarsh");
      renderers = app ? children(app, "quillmarsh-svg") : [];
      return renderers.length === 1;
    }, "the renderer", 20000);
    await session.cmd("DELETE", "/window");
    await until(() => ended(renderers[0]), "the renderer's end after the window closed", 10000);
  });
});

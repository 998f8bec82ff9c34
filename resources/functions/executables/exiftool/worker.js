// The metadata program, found by its name on PATH. It is installed by hand
// (on Debian: apt install libimage-exiftool-perl).
const TOOL_ID = "tool.exe.exiftool";

async function main({ action, task }) {
  await run_tool_action(action, task, {
    get_version: () => probe_version(task, TOOL_ID, ["-ver"]),
    install: () => {
      throw new Error("Please install it manually.");
    },
  });
}

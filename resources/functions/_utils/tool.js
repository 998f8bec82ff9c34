// Shared helpers of the tool scripts (under "executables" and "models"). This
// text and a tool's worker.js run as one classic script in the task's hidden
// frame; the worker defines `main` with the actions "get_version" and "install".

// One command through "action_call"; a reply whose status is not "ok" counts as a failure.
async function tool_command(task, name, params) {
  const reply = await task.methods.invoke(name, params || {});
  if (!reply || reply.status !== "ok") {
    throw new Error((reply && reply.message) || name + " failed");
  }
  return reply;
}

function tool_error_message(e) {
  if (e && typeof e === "object" && typeof e.message === "string" && e.message) return e.message;
  return String(e);
}

// The first version number (major.minor or major.minor.patch) in a program's output.
function find_version(text) {
  const found = /(\d+)\.(\d+)(?:\.(\d+))?/.exec(String(text || ""));
  return found ? found[0] : "";
}

// Runs the installed tool with its version arguments and answers the version it
// prints, or "" when it cannot be run (not installed, not on PATH).
async function probe_version(task, tool_id, args) {
  try {
    const reply = await tool_command(task, tool_id, { arguments: args || ["--version"] });
    return typeof reply.content === "string" ? find_version(reply.content) || reply.content : "";
  } catch (e) {
    console.error(tool_id, tool_error_message(e));
    return "";
  }
}

// The entry every tool worker's `main` hands its actions to; "get_version" results
// carry the version in `output.version`.
async function run_tool_action(action, task, actions) {
  const handler = actions[action.name];
  if (typeof handler !== "function") throw new Error("Unknown action: " + action.name);
  const answer = await handler(action.parameters || {}, task);
  if (action.name === "get_version") {
    task.result.output = { version: typeof answer === "string" ? answer : "" };
  } else if (answer !== undefined) {
    task.result.output = answer;
  }
}

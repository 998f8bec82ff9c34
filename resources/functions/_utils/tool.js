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

// Fetches a file from the release server (base address + `server_path`) to the
// tool's own path, reporting progress before and after the download.
async function download_tool_file(task, tool_id, server_path, downloading_message, done_message) {
  await task.methods.progress(0, downloading_message);
  const base = (await tool_command(task, "tool_data.get_release_server", {})).content;
  const target = (await tool_command(task, "tool_data.get_bin_path", { tool_name: tool_id })).content;
  if (typeof base !== "string" || !base) throw new Error("No release server address");
  if (typeof target !== "string" || !target) throw new Error("No file path for " + tool_id);
  await task.methods.progress(10, downloading_message);
  await tool_command(task, "http.download_file", { url: base + server_path, output_file: target });
  await task.methods.progress(100, done_message);
}

// The entry every tool worker's `main` hands its actions to. "get_version"
// always ends with `output.version` ("" when the tool is not installed) and
// never as an error, which would hide the offer to install. Any other action
// that fails ends with status "error" and the failure's text as the message.
async function run_tool_action(action, task, actions) {
  const handler = actions[action.name];
  if (typeof handler !== "function") throw new Error("Unknown action: " + action.name);
  if (action.name === "get_version") {
    let version = "";
    try {
      const answer = await handler(action.parameters || {}, task);
      if (typeof answer === "string") version = answer;
    } catch (e) {
      console.error(action.name, tool_error_message(e));
    }
    task.result.output = { version };
    return;
  }
  try {
    const answer = await handler(action.parameters || {}, task);
    if (answer !== undefined) task.result.output = answer;
  } catch (e) {
    task.result.status = "error";
    task.result.message = tool_error_message(e);
  }
}

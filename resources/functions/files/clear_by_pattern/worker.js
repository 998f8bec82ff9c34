// Moves to the trash the files under the selection whose name (or path) matches
// a regular expression. A preview lists them and touches nothing.
async function main({ action, task }) {
  return run_action(action, task, { main: clear_by_pattern });
}

async function clear_by_pattern(params, task) {
  const pattern = text_param(params, "pattern");
  const on_path = params.match_on === "path";
  const preview = params.dry_run !== false;
  task.result.dry_run = preview;
  // The native engine decides what matches; a bad pattern stops before any path is touched.
  try {
    await command(task, "text.regex.match", { text: "", pattern });
  } catch (e) {
    throw new Error("Invalid regular expression " + JSON.stringify(pattern) + ": " + error_message(e));
  }

  await each_path(task, params.input_paths, -1, async (file) => {
    const tested = on_path ? file : path_name(file);
    const matched = (await command(task, "text.regex.match", { text: tested, pattern })).content === true;
    if (!matched) return null;
    if (preview) return { message: "Would be moved to the trash" };
    const reply = await command(task, "path.delete", { input_paths: [file] });
    return reply.content === 1 ? { message: "Moved to the trash" } : { status: "ignored", message: "Path does not exist" };
  });
}

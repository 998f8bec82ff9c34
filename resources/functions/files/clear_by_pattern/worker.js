// Deletes, permanently, the files under the selection whose name (or path)
// matches a regular expression. A preview lists them and deletes nothing.
async function main({ action, task }) {
  return run_action(action, task, { main: clear_by_pattern });
}

async function clear_by_pattern(params, task) {
  const pattern = text_param(params, "pattern");
  const on_path = params.match_on === "path";
  const preview = params.dry_run !== false;
  task.result.dry_run = preview;
  // The native engine decides what matches, here and when deleting; a bad pattern stops before anything.
  await command(task, "text.regex.match", { text: "", pattern });

  await each_path(task, params.input_paths, -1, async (file) => {
    const tested = on_path ? file : path_name(file);
    const matched = (await command(task, "text.regex.match", { text: tested, pattern })).content === true;
    if (!matched) return null;
    if (preview) return { message: "Would be deleted" };
    const includes = on_path ? { path_patterns: [pattern] } : { name_patterns: [pattern] };
    const reply = await command(task, "files.clear", { input_paths: [file], includes });
    return reply.content === 1 ? { message: "Deleted" } : { status: "ignored", message: "Path does not exist" };
  });
}

// Renames files by replacing a text, or what a regular expression matches, in
// their names. Folders keep their names.
async function main({ action, task }) {
  return run_action(action, task, { main: rename_by_pattern });
}

function name_pattern(text) {
  try {
    return new RegExp(text, "gu");
  } catch (e) {
    // The engine's text repeats the heading and the pattern: keep only its reason.
    const why = error_message(e).replace(/^Invalid regular expression: \/.*\/[a-z]*: /, "");
    throw new Error("Invalid regular expression " + JSON.stringify(text) + ": " + why);
  }
}

async function rename_by_pattern(params, task) {
  const find = text_param(params, "find");
  const replacement = typeof params.replace_with === "string" ? params.replace_with : "";
  const pattern = params.mode === "regex" ? name_pattern(find) : null;
  const whole_name = params.apply_to === "name";

  const replace = async (text) => {
    if (pattern) return text.replace(pattern, replacement);
    const reply = await command(task, "text.replace", { text, map: { [find]: replacement } });
    return reply.content;
  };

  // Without sub-folders: the selected files and the files directly inside the selected folders.
  const depth = params.include_subfolders === true ? -1 : 2;
  await each_path(task, params.input_paths, depth, async (src) => {
    const name = path_name(src);
    const { stem, ext } = split_name(name);
    const renamed = whole_name ? await replace(name) : join_name(await replace(stem), ext);
    if (renamed === name) return { status: "ignored", message: "Name unchanged" };
    if (renamed === "" || renamed === "." || renamed === ".." || renamed.includes("/") || renamed.includes("\0")) {
      return { status: "error", message: "Invalid new name" };
    }
    const dest = path_join(path_parent(src), renamed);
    // Never replace another file.
    if (await path_exists(task, dest)) return { status: "error", message: "A file with the new name already exists" };
    await command(task, "file.rename", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Renamed" };
  });
}

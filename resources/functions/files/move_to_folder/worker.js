// Moves each selected file or folder, whole, into one folder.
async function main({ action, task }) {
  return run_action(action, task, { main: move_to_folder });
}

async function move_to_folder(params, task) {
  const folder = text_param(params, "output_dir");
  await each_path(task, params.input_paths, 1, async (src) => {
    const info = (await command(task, "path.read", { path: src })).content;
    const kind = info.is_dir ? "dir" : "file";
    if (!info.is_exists) return { status: "ignored", message: "Path does not exist", kind };
    if (is_inside(folder, src)) return { status: "error", message: "A folder cannot be moved into itself", kind };
    const wanted = path_join(folder, path_name(src));
    if (wanted === src) return { status: "ignored", message: "Already in the destination folder", kind };
    const dest = await settle_conflict(task, wanted, params.on_conflict);
    if (dest === null) return { status: "ignored", message: "A file with this name already exists", kind };
    await command(task, "file.rename", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Moved", kind };
  });
}

// Copies the selected files, and the files inside the selected folders with
// their sub-folders, into one folder.
async function main({ action, task }) {
  return run_action(action, task, { main: copy_to_folder });
}

async function copy_to_folder(params, task) {
  const folder = text_param(params, "output_dir");
  const roots = params.input_paths;
  const policy = params.on_conflict || "rename";
  await each_path(task, roots, -1, async (src) => {
    const root = root_of(roots, src) || src;
    // Copies made by this task, when the folder lies inside a selected one.
    if (src !== root && is_inside(src, place_under(folder, roots, root))) {
      return { status: "ignored", message: "Already inside the destination folder" };
    }
    const wanted = place_under(folder, roots, src);
    if (wanted === src && policy !== "rename") {
      return { status: "ignored", message: "The destination is the source" };
    }
    const dest = await settle_conflict(task, wanted, policy);
    if (dest === null) return { status: "ignored", message: "A file with this name already exists" };
    await command(task, "file.copy", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Copied" };
  });
}

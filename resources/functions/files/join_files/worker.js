// Puts the parts name.ext.001, name.ext.002, … back together as name.ext.
async function main({ action, task }) {
  return run_action(action, task, { main: join_files });
}

async function join_files(params, task) {
  const folder = text_param(params, "output_dir");
  await each_path(task, params.input_paths, 1, async (src) => {
    const name = path_name(src);
    if (!name.endsWith(".001")) return { status: "ignored", message: "Not the first part (.001)" };
    const joined = name.replace(/(\.001)+$/, "");
    if (!joined) return { status: "error", message: "Invalid new name" };
    // An existing file of that name is kept; the joined one gets a free name.
    const dest = await unused_path(task, path_join(folder, joined));
    await command(task, "file.binary.join", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Joined" };
  });
}

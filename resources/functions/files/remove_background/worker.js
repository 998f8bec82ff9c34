// Cuts out the background of each selected image into name.png in the chosen
// folder (a free name when taken, so a source is never replaced). The model
// is the tool "tool.model.briaai_rmbg"; without it each path records the
// native side's "not available" text.
async function main({ action, task }) {
  return run_action(action, task, { main: remove_background });
}

async function remove_background(params, task) {
  const folder = text_param(params, "output_dir");
  await each_path(task, params.input_paths, 1, async (src) => {
    const dest = await unused_path(task, path_join(folder, split_name(path_name(src)).stem + ".png"));
    const reply = await command(task, "file.image.remove_background", { input_file: src, output_file: dest });
    return { dest_paths: reply.output_paths, message: "Background removed" };
  });
}

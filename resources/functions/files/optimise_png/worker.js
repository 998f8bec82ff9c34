// Re-encodes each selected PNG file losslessly: over itself, or as a copy of
// the same name in a chosen folder.
async function main({ action, task }) {
  return run_action(action, task, { main: optimise_png });
}

async function optimise_png(params, task) {
  const in_place = (params.save_mode || "in_place") === "in_place";
  const folder = in_place ? null : text_param(params, "output_dir");
  await each_path(task, params.input_paths, -1, async (src) => {
    const { ext } = split_name(path_name(src));
    if (ext === null || ext.toLowerCase() !== "png") return { status: "ignored", message: "Not a PNG file" };
    const dest = in_place ? src : await unused_path(task, path_join(folder, path_name(src)));
    const reply = await command(task, "file.image.png_optimize", { input_file: src, output_file: dest });
    // A message in the reply: re-encoding would not have made the file smaller.
    if (reply.message) {
      return {
        dest_paths: reply.output_paths,
        message: in_place ? "Already as small as it gets: left unchanged" : "Already as small as it gets: copied unchanged",
      };
    }
    return { dest_paths: reply.output_paths, message: in_place ? "Optimised in place" : "Optimised" };
  });
}

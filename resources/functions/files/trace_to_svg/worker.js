// Traces each selected image into name.svg in the chosen folder (a free name when taken).
async function main({ action, task }) {
  return run_action(action, task, { main: trace_to_svg });
}

async function trace_to_svg(params, task) {
  const folder = text_param(params, "output_dir");
  const colourful = params.color_colorful === true;
  await each_path(task, params.input_paths, 1, async (src) => {
    const dest = await unused_path(task, path_join(folder, split_name(path_name(src)).stem + ".svg"));
    const reply = await command(task, "file.image_to_svg", { input_file: src, output_file: dest, color_colorful: colourful });
    if (reply.status === "ignored") return { status: "ignored", message: reply.message };
    return { dest_paths: reply.output_paths, message: "Traced" };
  });
}

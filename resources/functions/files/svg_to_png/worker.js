// Draws each selected SVG file into a PNG file: one chosen file for a single
// image, or a folder where each image keeps its name with the extension png.
async function main({ action, task }) {
  return run_action(action, task, { main: svg_to_png });
}

function size_param(params, name) {
  const value = Number(params[name] || 0);
  if (!Number.isInteger(value) || value < 0 || value > 16384) {
    throw new Error("The " + name + " must be a whole number from 0 to 16384");
  }
  return value;
}

async function svg_to_png(params, task) {
  const width = size_param(params, "width");
  const height = size_param(params, "height");
  const file = typeof params.output_file === "string" && params.output_file !== "" ? params.output_file : null;
  const folder = file === null ? text_param(params, "output_dir") : null;
  let written = 0;
  await each_path(task, params.input_paths, -1, async (src) => {
    const { stem, ext } = split_name(path_name(src));
    if (ext === null || ext.toLowerCase() !== "svg") return { status: "ignored", message: "Not an SVG file" };
    // One chosen file takes the first image only; a second would overwrite it.
    if (file !== null && written > 0) return { status: "ignored", message: "Only one image can be written to one file" };
    const dest = file !== null ? file : await unused_path(task, path_join(folder, stem + ".png"));
    written++;
    await command(task, "file.svg_to_png", { input_file: src, output_file: dest, width, height });
    return { dest_paths: [dest], message: "Converted" };
  });
}

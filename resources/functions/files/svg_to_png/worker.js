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

const CSS_PX = { "": 1, px: 1, in: 96, cm: 96 / 2.54, mm: 96 / 25.4, pt: 96 / 72, pc: 16 };

// A length of the root element in pixels; null for units that need a context
// (%, em) or for a value that is not a positive length.
function own_length(text) {
  const found = /^\s*([+]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)\s*([a-z]*)\s*$/i.exec(text || "");
  if (!found) return null;
  const scale = CSS_PX[found[2].toLowerCase()];
  const value = Number(found[1]) * (scale || 0);
  return value > 0 && Number.isFinite(value) ? value : null;
}

// The image's own size as the renderer takes it: the view box, else the root's
// width and height; null when the text alone does not tell.
function declared_size(svg_text) {
  const doc = new DOMParser().parseFromString(svg_text, "image/svg+xml");
  const root = doc.documentElement;
  if (!root || root.localName !== "svg" || doc.getElementsByTagName("parsererror").length > 0) return null;
  const box = (root.getAttribute("viewBox") || "").trim().split(/[\s,]+/).map(Number);
  if (box.length === 4 && box.every(Number.isFinite) && box[2] > 0 && box[3] > 0) {
    return { width: box[2], height: box[3] };
  }
  const has_width = root.hasAttribute("width");
  const has_height = root.hasAttribute("height");
  if (!has_width && !has_height) return { width: 100, height: 100 };
  const width = own_length(root.getAttribute("width"));
  const height = own_length(root.getAttribute("height"));
  return width !== null && height !== null ? { width, height } : null;
}

// Width and height to ask for: a side given as 0 follows the other side in the
// image's own proportions, so the drawing is never stretched.
async function output_size(task, src, width, height) {
  if ((width === 0) === (height === 0)) return { width, height };
  const text = (await command(task, "file.read", { input_file: src, format: "text" })).content;
  let own = declared_size(text);
  if (own === null) {
    // The renderer's own reading of the size, at its own scale.
    const drawn = (await command(task, "image.svg_to_png", { svg: text, width: 0, height: 0 })).content;
    own = { width: drawn.width, height: drawn.height };
  }
  const side = width === 0 ? Math.max(1, Math.round((height * own.width) / own.height)) : Math.max(1, Math.round((width * own.height) / own.width));
  if (side > 16384) throw new Error("The image's proportions give a side above 16384 pixels");
  return width === 0 ? { width: side, height } : { width, height: side };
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
    const size = await output_size(task, src, width, height);
    const dest = file !== null ? file : await unused_path(task, path_join(folder, stem + ".png"));
    written++;
    await command(task, "file.svg_to_png", { input_file: src, output_file: dest, width: size.width, height: size.height });
    return { dest_paths: [dest], message: "Converted" };
  });
}

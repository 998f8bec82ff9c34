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
    const missing = await missing_part(task, src);
    if (missing) return { status: "error", message: "Part " + missing + " is missing" };
    // An existing file of that name is kept; the joined one gets a free name.
    const dest = await unused_path(task, path_join(folder, joined));
    await command(task, "file.binary.join", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Joined" };
  });
}

// The first part number absent below the highest one beside `first` (name.001):
// joining would stop there and leave the later parts out.
async function missing_part(task, first) {
  const base = path_name(first).slice(0, -".001".length);
  const reply = await command(task, "dir.list", { input_dir: path_parent(first), ignore_dir: true });
  const numbers = new Set();
  for (const entry of Array.isArray(reply.content) ? reply.content : []) {
    const suffix = entry.startsWith(base + ".") ? entry.slice(base.length + 1) : "";
    if (/^[0-9]{3,}$/.test(suffix)) numbers.add(Number(suffix));
  }
  const highest = Math.max(0, ...numbers);
  for (let n = 1; n < highest; n++) {
    if (!numbers.has(n)) return base + "." + String(n).padStart(3, "0");
  }
  return null;
}

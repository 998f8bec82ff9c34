// Cuts each selected file into numbered parts of a chosen size (name.ext.001, …).
async function main({ action, task }) {
  return run_action(action, task, { main: split_file });
}

const MIB = 1048576;

async function split_file(params, task) {
  const folder = text_param(params, "output_dir");
  const size = Number(params.chunk_size);
  if (!Number.isInteger(size) || size < 1 || size > 2047) throw new Error("The part size must be a whole number from 1 to 2047 MiB");
  await each_path(task, params.input_paths, 1, async (src) => {
    const first = path_join(folder, path_name(src) + ".001");
    // Parts are written over whatever has their names: refuse rather than lose a file.
    if (await path_exists(task, first)) return { status: "error", message: "Parts with this name already exist in the folder" };
    const reply = await command(task, "file.binary.split", { input_file: src, output_dir: folder, chunk_size: size * MIB });
    return { dest_paths: reply.output_paths, message: "Split" };
  });
}

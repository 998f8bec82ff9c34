// Counts the folders, files and bytes under each selected path, by extension.
async function main({ action, task }) {
  return run_action(action, task, { main: count_files });
}

function add_counts(total, counted) {
  total.dir_quantity += counted.dir_quantity || 0;
  total.file_quantity += counted.file_quantity || 0;
  total.file_size_sum += counted.file_size_sum || 0;
  for (const [ext, n] of Object.entries(counted.file_quantity_of_types || {})) {
    total.file_quantity_of_types[ext] = (total.file_quantity_of_types[ext] || 0) + n;
  }
  for (const [ext, n] of Object.entries(counted.file_size_of_types || {})) {
    total.file_size_of_types[ext] = (total.file_size_of_types[ext] || 0) + n;
  }
  total.file_type_quantity = Object.keys(total.file_quantity_of_types).length;
}

async function count_files(params, task) {
  const total = {
    dir_quantity: 0,
    file_quantity: 0,
    file_type_quantity: 0,
    file_size_sum: 0,
    file_size_of_types: {},
    file_quantity_of_types: {},
  };
  const per_path = {};
  // One request per path, so that a path that cannot be counted fails alone.
  await each_path(task, params.input_paths, 1, async (path) => {
    const content = (await command(task, "file.count_files", { input_paths: [path] })).content;
    const counted = content.total;
    const shown = Object.keys(content).find((k) => k !== "total") || path;
    per_path[shown] = {
      dir_quantity: counted.dir_quantity,
      file_quantity: counted.file_quantity,
      file_size_sum: counted.file_size_sum,
    };
    add_counts(total, counted);
    return { message: "Counted", output: counted, kind: counted.dir_quantity > 0 ? "dir" : "file" };
  });
  task.result.output = Object.assign({ total }, per_path);
}

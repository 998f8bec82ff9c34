// Copies the selected files, and the files inside the selected folders with
// their sub-folders, into one folder.
async function main({ action, task }) {
  return run_action(action, task, { main: copy_to_folder });
}

// Copies at work together: small files go as fast as the calls can be answered.
const COPIES_AT_ONCE = 64;

async function copy_to_folder(params, task) {
  const folder = text_param(params, "output_dir");
  const roots = params.input_paths;
  const policy = params.on_conflict || "rename";
  const root_of = roots_finder(roots);
  const claim = name_claims(task, policy);
  const copy = async (src, done) => {
    const root = root_of(src) || src;
    // Copies made by this task, when the folder lies inside a selected one.
    if (src !== root && is_inside(src, place_under(folder, root, root))) {
      return { status: "ignored", message: "Already inside the destination folder" };
    }
    const wanted = place_under(folder, root, src);
    if (wanted === src && policy !== "rename") {
      return { status: "ignored", message: "The destination is the source" };
    }
    const dest = await claim(wanted, done);
    if (dest === null) return { status: "ignored", message: "A file with this name already exists" };
    await command(task, "file.copy", { input_file: src, output_file: dest });
    return { dest_paths: [dest], message: "Copied" };
  };
  await each_path(
    task,
    roots,
    -1,
    async (src) => {
      let release;
      const done = new Promise((ok) => (release = ok));
      try {
        return await copy(src, done);
      } finally {
        release();
      }
    },
    "file",
    COPIES_AT_ONCE,
  );
}

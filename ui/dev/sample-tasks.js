// Development only: with ?fake_tasks in the address, fills window.fileTaskManager with
// sample task records shaped like the function runtime's, so the tasks page can be
// looked at without running functions. ?fake_open=N then opens the result of the
// N-th row (1 = top) once the page is drawn. Served only by dev/serve.mjs.
(function () {
  const query = new URLSearchParams(window.location.search);
  if (!query.has("fake_tasks")) return;

  const home = "/home/ann";
  const fn = (name, en, zh) => ({ name, profile: { title: { en, zh } } });
  const file_result = (extra) => ({
    status: "ok",
    message: "",
    output: null,
    path_results: [],
    counter: { path_not_exist: 0, dir: 0, file: 0, dir_ok: 0, file_ok: 0, dir_error: 0, file_error: 0, file_ignored: 0 },
    ...extra,
  });
  const rel = (p) => (p.startsWith(home) ? "~" + p.slice(home.length) : p);
  const entry = (status, src_path, dest_paths, message = "") => ({
    status,
    src_path,
    dest_paths,
    output: null,
    message,
    rel_src_path: rel(src_path),
    rel_dest_paths: dest_paths.map(rel),
  });
  const display = (isError, errorMessage = "") => ({ isError, isOk: !isError, errorMessage });

  let n = 0;
  function record(the_function, start_time, fields) {
    n += 1;
    const task_id = String(Date.now() + n) + Math.random().toString(16).slice(2);
    return {
      task_id,
      task_type: "file",
      function_name: the_function.name,
      the_function,
      status: { running: false, result_read_times: 0, result_read: false },
      progress: {},
      start_time,
      action: { name: "main", parameters: {} },
      counter: { walk: { path_index: 0, path_total: 0 } },
      methods: {},
      ...fields,
    };
  }

  const samples = [
    record(fn("file.count.files", "Count files", "统计文件"), "09:12:05", {
      status: { running: false, result_read_times: 2, result_read: true },
      result: file_result({
        output: {
          "~/Pictures/holiday": { dir_quantity: 3, file_quantity: 214, file_size_sum: 1873201554 },
          "~/Documents/report.pdf": { dir_quantity: 0, file_quantity: 1, file_size_sum: 482113 },
          total: {
            dir_quantity: 3,
            file_quantity: 215,
            file_type_quantity: 4,
            file_size_sum: 1873683667,
            file_size_of_types: { JPG: 1620000000, mp4: 252700000, pdf: 482113, "": 501554 },
            file_quantity_of_types: { JPG: 180, mp4: 6, pdf: 1, "": 28 },
          },
        },
        path_results: [
          entry("ok", home + "/Pictures/holiday", []),
          entry("ok", home + "/Documents/report.pdf", []),
        ],
        displayStatus: display(false),
      }),
    }),
    record(fn("file.svg_to_png", "SVG to PNG", "SVG 转 PNG"), "09:14:40", {
      result: file_result({
        path_results: [
          entry("ok", home + "/Design/logo.svg", [home + "/Design/logo.png"]),
          entry("error", home + "/Design/broken.svg", [], "Failed to parse SVG: unexpected end of file"),
          entry("ignored", home + "/Design/missing.svg", [], "Path does not exist"),
        ],
        displayStatus: display(false),
      }),
    }),
    record(fn("file.image_to_svg", "Image to SVG", "图片转 SVG"), "09:20:13", {
      result: file_result({
        status: "error",
        message: "main failed: TypeError: Cannot read properties of undefined\n    at trace (worker.js:41:17)\n    at main (worker.js:12:5)",
        displayStatus: display(
          true,
          "main failed: TypeError: Cannot read properties of undefined\n    at trace (worker.js:41:17)\n    at main (worker.js:12:5)",
        ),
      }),
    }),
    record(fn("file.png_optimize", "Optimise PNG", "PNG 压缩"), "09:25:51", {
      status: { running: true, result_read_times: 0, result_read: false },
      progress: { value: 42, message: "Optimising" },
      result: file_result(),
    }),
    record(fn("file.bg_remove", "Remove background", "去除背景"), "09:26:02", {
      status: { running: true, result_read_times: 0, result_read: false },
      result: file_result(),
    }),
  ];

  document.addEventListener("DOMContentLoaded", () => {
    for (const task of samples) window.fileTaskManager.tasks[task.task_id] = task;
    const open = Number(query.get("fake_open"));
    if (!open) return;
    const click = (tries) => {
      const rows = document.querySelectorAll('[aria-label="Task Row"]');
      const button = rows[open - 1]?.querySelector('[aria-label="Task Result Button"]');
      if (button) button.click();
      else if (tries > 0) setTimeout(() => click(tries - 1), 100);
    };
    click(50);
  });
})();

// Development stand-in for the native shell's bridge: canned replies for the
// interface's requests. Served only by dev/serve.mjs, never part of the build.
(function () {
  const I18N = window.__FAKE_I18N || { languages: [], langs: {} };
  const FUNCTIONS = window.__FAKE_FUNCTIONS || {};
  const HOME = "/home/ann";
  const query = new URLSearchParams(window.location.search);
  const settings = {
    ui: query.has("fake_lang") ? { lang: query.get("fake_lang") } : {},
    file_function: {},
  };
  const listeners = {};

  const result = (content, message = "") =>
    JSON.stringify({ content, message, output_paths: [], status: "ok" });

  function config_call({ scope, action, params }) {
    const doc = (settings[scope] = settings[scope] || {});
    const p = JSON.parse(params);
    switch (action) {
      case "get_all":
        return JSON.stringify(doc);
      case "get":
        return JSON.stringify(Object.fromEntries((p.keys || []).map((k) => [k, doc[k] ?? null])));
      case "set":
        Object.assign(doc, p);
        return JSON.stringify(p);
      case "set_all":
        settings[scope] = p;
        return JSON.stringify({ all: "ok" });
      default:
        throw `Unknown config action: ${action}`;
    }
  }

  function action_call({ action, params }) {
    if (typeof params !== "string") throw "invalid args `params` for command `action_call`";
    const p = JSON.parse(params);
    switch (action) {
      case "is.dev":
        return "false";
      case "log.info":
      case "log.error":
        console.log(`[fake shell] ${action}:`, p);
        return "{}";
      case "load.tools":
      case "load.file.functions":
        return JSON.stringify("ok");
      case "env.is_debug":
        return result(false);
      case "env.platform":
        return result("linux");
      case "tool_data.get_all_tools":
        return result({ items: {}, exe_names: [], model_names: [] });
      case "i18n.load.languages":
        return result(I18N.languages);
      case "i18n.load.translation":
        return result(I18N.langs[p.lang_code] || {});
      case "updater.update_functions":
      case "updater.update_i18n":
        throw `Unknown command: ${action}`;
      case "url.open":
        return result(p.url);
      case "path.locate":
        return result(null);
      case "path.parse_for_task":
        return result(parse_for_task(p.input_paths || []));
      case "path.make_unused_path":
        return result(p.input_file.replace(/\.[^./]*$/, "") + "-1." + (p.ext || "out"));
      case "path.read":
        return result({ is_exists: true, is_file: /\.[^/]+$/.test(p.path), is_dir: !/\.[^/]+$/.test(p.path), parent_dir: p.path.replace(/\/[^/]*$/, "") });
      case "file.info.basic":
        return result({ PathName: p.input_file.split("/").pop(), PathType: "FILE", FileSize: "52341", FileModifyDate: "2026-03-09 14:05:33 +08:00", FileCreateDate: "2026-03-01 09:12:00 +08:00" });
      case "file.info.metadata":
        return result({ "Extended file attributes": { "user.xdg.origin.url": "https://example.org/a.png" }, File: { FileType: "PNG", MIMEType: "image/png" }, PNG: { ImageWidth: 640, ImageHeight: 480 } });
      default:
        throw `Unknown command: ${action}`;
    }
  }

  // Path items, extensions and the functions that apply (all of them, simply).
  function parse_for_task(paths) {
    const items = paths.map((full) => {
      const name = full.split("/").pop();
      const at = name.lastIndexOf(".");
      const is_file = at > 0;
      return {
        full,
        rel_full: full.startsWith(HOME) ? "~" + full.slice(HOME.length) : full,
        dir: full.slice(0, full.length - name.length - 1) || "/",
        stem: is_file ? name.slice(0, at) : name,
        ext: is_file ? name.slice(at + 1) : "",
        is_dir: !is_file,
        is_file,
        is_exist: true,
      };
    });
    const exts = [...new Set(items.filter((i) => i.is_file).map((i) => i.ext.toLowerCase()))];
    const files = items.filter((i) => i.is_file).length;
    const dirs = items.length - files;
    if (items.length > 1) exts.push("/paths");
    if (files) exts.push(files > 1 ? "/files" : "/file");
    if (dirs) exts.push(dirs > 1 ? "/dirs" : "/dir");
    const names = Object.keys(FUNCTIONS).sort();
    return {
      paths: items.sort((a, b) => (a.full < b.full ? -1 : 1)),
      file_exts: exts,
      file_functions: { names, items: FUNCTIONS },
      is_multiple_files: files > 1,
      is_multiple_dirs: dirs > 1,
    };
  }

  async function invoke(command, args = {}) {
    await new Promise((r) => setTimeout(r, 5));
    switch (command) {
      case "config_call":
        return config_call(args);
      case "action_call":
        return action_call(args);
      case "file_function_command_invoke":
        throw `Unknown command: ${args.command}`;
      case "plugin:app|name":
        return "Quillmarsh";
      case "plugin:app|version":
        return "0.7.1";
      case "plugin:updater|check":
        return null;
      case "plugin:dialog|open":
        return args.directory ? HOME + "/Pictures/out" : [HOME + "/Pictures/cat.png"];
      default:
        throw `command ${command} not found`;
    }
  }

  async function listen(event, handler) {
    (listeners[event] = listeners[event] || []).push(handler);
    // ?fake_notify=wait|error|success|info shows one "notify_user" toast once the page listens.
    if (event === "notify_user" && query.has("fake_notify")) {
      setTimeout(() => {
        handler({ scope: "app", data: { type: query.get("fake_notify"), name: "exiftool", message: "Installing {0}..." } });
      }, 100);
    }
    // ?fake_paths=a,b drops those paths once the page listens; ?fake_click=label1,label2
    // then presses the elements with those aria labels, one every 700 ms.
    if (event === "shell://file-drop" && query.has("fake_paths")) {
      setTimeout(() => {
        handler({ paths: query.get("fake_paths").split(",").filter(Boolean) });
        const labels = (query.get("fake_click") || "").split(",").filter(Boolean);
        labels.forEach((label, i) =>
          setTimeout(() => document.querySelector(`[aria-label="${label}"]`)?.click(), Number(query.get("fake_click_ms") || 700) * (i + 1)),
        );
      }, 300);
    }
    return () => {
      listeners[event] = listeners[event].filter((h) => h !== handler);
    };
  }

  async function emit(event, payload) {
    (listeners[event] || []).forEach((h) => h(payload));
  }

  window.__shell = {
    invoke,
    listen,
    emit,
    test: {
      drop: (paths) => emit("shell://file-drop", { paths }),
    },
  };

})();

// Development stand-in for the native shell's bridge: canned replies for the
// interface's requests. Served only by dev/serve.mjs, never part of the build.
(function () {
  const I18N = window.__FAKE_I18N || { languages: [], langs: {} };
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
      default:
        throw `Unknown command: ${action}`;
    }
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
        return null;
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

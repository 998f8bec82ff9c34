import { get_config_all, invoke_action, text_of } from "../bridge/ipc";
import { app_changed } from "../bridge/globals";
import { I18nClient } from "../i18n";
import type { JsonObject, MarshConfig, UiConfig } from "../bridge/types";

// Settings documents are objects; anything else counts as an empty one.
function as_object<T extends object>(value: unknown): T {
  return (value && typeof value === "object" && !Array.isArray(value) ? value : {}) as T;
}

function load_languages(): Promise<void> {
  return invoke_action("i18n.load.languages", {}).then(
    (reply) => {
      window.app.languages = Array.isArray(reply?.content) ? reply.content : [];
      // The list is drawn with the settings it chooses from.
      app_changed("config");
    },
    (e) => {
      window.app.languages.error = "Failed to load languages: " + text_of(e);
    },
  );
}

function load_translation(): Promise<void> {
  const lang = I18nClient.get_lang();
  return invoke_action<JsonObject>("i18n.load.translation", { lang_code: lang }).then(
    (reply) => {
      I18nClient.set_lang(lang);
      I18nClient.set_translation(reply?.content ?? {});
    },
    (e) => console.error("i18n.load.translation failed:", e),
  );
}

// The requests sent at start-up; nothing waits on them before the first render.
export function start_requests(): Promise<unknown> {
  const ui = get_config_all("ui")
    .then((doc) => {
      const config = as_object<UiConfig>(doc);
      if (config.switchAutoUpdate === undefined) config.switchAutoUpdate = true;
      window.app.config.ui = config;
      app_changed("config");
      return Promise.all([load_languages(), load_translation()]);
    })
    .catch((e) => console.error("ui settings failed:", e));
  const marshs = get_config_all("file_function")
    .then((doc) => {
      window.app.config.marshs = as_object<MarshConfig>(doc);
      app_changed("config");
    })
    .catch((e) => console.error("file_function settings failed:", e));
  return Promise.all([ui, marshs]);
}

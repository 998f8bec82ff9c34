import { app_changed } from "../bridge/globals";
import { set_config_items } from "../bridge/ipc";
import type { MarshConfig, UiConfig } from "../bridge/types";

// Overlays items on the "ui" settings in memory at once and saves them without waiting.
export function store_ui_items(items: UiConfig): void {
  window.app.config.ui = { ...window.app.config.ui, ...items };
  app_changed("config");
  void set_config_items("ui", items);
}

export function store_marsh_items(items: MarshConfig): void {
  window.app.config.marshs = { ...window.app.config.marshs, ...items };
  app_changed("config");
  void set_config_items("file_function", items);
}

// The automatic update work is on unless the user turned it off: a missing
// setting counts as on, for the update client and the settings page alike.
export function auto_update_enabled(config: UiConfig | null | undefined): boolean {
  return config?.switchAutoUpdate !== false;
}

import { ReactNode, useEffect, useState } from "react";
import { app_changed } from "../bridge/globals";
import { invoke_action } from "../bridge/ipc";
import type { ToolCatalogue, ToolRecord } from "../bridge/types";
import { Stores, StoresContext } from "./context";
import { useStore } from "./store";
import { CreatorProvider } from "./creator";
import { create_selection_store, reparse_selection, selection_setters } from "./selection";
import { create_settings_store } from "./settings";
import { create_tasks_store } from "./tasks";
import { create_updater_store, run_update_work } from "./updater";

const CATALOGUE_DELAY_MS = 1000;
const UPDATE_DELAY_MS = 5000;

function load_tools(): void {
  const loading = window.app.isLoading;
  if (loading.toolFunctions) return;
  loading.toolFunctions = true;
  invoke_action("load.tools", {})
    .then(() => {
      if (window.app.tools !== null) return;
      return invoke_action<ToolCatalogue>("tool_data.get_all_tools", {}).then((reply) => {
        const content = reply?.content ?? {};
        for (const item of Object.values<Partial<ToolRecord> | null>(content.items ?? {})) {
          if (item && typeof item === "object") {
            item.available = null;
            item.version = null;
            item.installing = false;
          }
        }
        window.app.tools = content;
        app_changed("tools");
      });
    })
    .catch((e) => console.error("load.tools failed:", e))
    .finally(() => {
      loading.toolFunctions = false;
    });
}

function load_file_functions(on_loaded: () => void): void {
  const loading = window.app.isLoading;
  if (loading.fileFunctions) return;
  loading.fileFunctions = true;
  invoke_action("load.file.functions", {})
    .then(on_loaded)
    .catch((e) => console.error("load.file.functions failed:", e))
    .finally(() => {
      loading.fileFunctions = false;
    });
}

function block_context_menu(event: Event): void {
  event.preventDefault();
  event.stopPropagation();
}

function create_stores(): Stores {
  const tasks = create_tasks_store();
  return { tasks, selection: create_selection_store(tasks), settings: create_settings_store(), updater: create_updater_store() };
}

// What the update work needs of the slices, as they are when it runs.
function update_state_of(stores: Stores) {
  const settings = stores.settings.get();
  return { ...stores.updater.get(), updateUiConfigItems: settings.updateUiConfigItems, platform: settings.platform };
}

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [stores] = useState(create_stores);
  const { isDebug, platform } = useStore(stores.settings);

  useEffect(() => {
    const loading = window.app.isLoading;
    const { setIsDebug, setPlatform } = stores.settings.get();
    if (!loading.isDebug) {
      loading.isDebug = true;
      invoke_action("env.is_debug", {})
        .then((reply) => setIsDebug(Boolean(reply?.content)))
        .catch((e) => {
          console.error("env.is_debug failed:", e);
          setIsDebug(false);
        });
    }
    if (!loading.platform) {
      loading.platform = true;
      invoke_action<string>("env.platform", {})
        .then((reply) => setPlatform(reply?.content ?? null))
        .catch((e) => console.error("env.platform failed:", e));
    }
    const reparse = () => reparse_selection(selection_setters(stores.selection, stores.tasks));
    const timers = [setTimeout(load_tools, CATALOGUE_DELAY_MS), setTimeout(() => load_file_functions(reparse), CATALOGUE_DELAY_MS)];
    return () => timers.forEach(clearTimeout);
  }, [stores]);

  useEffect(() => {
    if (isDebug !== false) return;
    const bounds = window.app.event_bounds;
    if (bounds.disable_context_menu) return;
    bounds.disable_context_menu = true;
    window.addEventListener("contextmenu", block_context_menu);
  }, [isDebug]);

  useEffect(() => {
    if (platform === null) return;
    const timer = setTimeout(() => {
      run_update_work(update_state_of(stores)).catch((e) => console.error("update work failed:", e));
    }, UPDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [platform, stores]);

  return (
    <StoresContext.Provider value={stores}>
      <CreatorProvider>{children}</CreatorProvider>
    </StoresContext.Provider>
  );
}

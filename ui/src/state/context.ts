// The slices of the interface's state and the hooks that read them. Each hook
// draws its component again only when its own slice changes.

import { createContext, useContext } from "react";
import { useAppPart, useStore, type Store } from "./store";
import type { SelectionState } from "./selection";
import type { SettingsState, SettingsStore } from "./settings";
import type { TasksState } from "./tasks";
import type { UpdaterState, UpdaterStore } from "./updater";

export type { PathsChange, SelectionState } from "./selection";
export type { SettingsState } from "./settings";
export type { TasksState } from "./tasks";
export type { UpdaterState } from "./updater";
export { useCreator } from "./creator";
export type { CreatorState } from "./creator";

export type Stores = {
  selection: Store<SelectionState>;
  tasks: Store<TasksState>;
  settings: Store<SettingsStore>;
  updater: Store<UpdaterStore>;
};

// Made once per provider; the value never changes, so it redraws nothing itself.
export const StoresContext = createContext<Stores | null>(null);

export function useStores(): Stores {
  const stores = useContext(StoresContext);
  if (!stores) throw new Error("the state hooks must be used inside AppStateProvider");
  return stores;
}

export function useSelection(): SelectionState {
  return useStore(useStores().selection);
}

export function useTasks(): TasksState {
  return useStore(useStores().tasks);
}

export function useSettings(): SettingsState {
  const settings = useStore(useStores().settings);
  const uiConfig = useAppPart("config", () => window.app.config.ui);
  return { ...settings, uiConfig };
}

export function useUpdater(): UpdaterState {
  const updater = useStore(useStores().updater);
  const appVersion = useAppPart("version", () => window.app.version);
  return { ...updater, appVersion };
}

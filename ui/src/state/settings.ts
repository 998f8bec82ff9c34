import type { MarshConfig, UiConfig } from "../bridge/types";
import type { Setter } from "./setter";
import { Store, create_store, member_setter } from "./store";
import { store_marsh_items, store_ui_items } from "./ui_config";

// What the native side says about the run, whether the creator has been opened,
// and the writers of the settings documents. The documents themselves stay in
// window.app.config; useSettings reads them from there.
export type SettingsStore = {
  isDebug: boolean | null;
  setIsDebug: Setter<boolean | null>;
  platform: string | null;
  setPlatform: Setter<string | null>;
  showCreatorPage: boolean;
  setShowCreatorPage: Setter<boolean>;
  updateUiConfigItems: (items: UiConfig) => void;
  updateMarshConfigItems: (items: MarshConfig) => void;
};

export type SettingsState = SettingsStore & { uiConfig: UiConfig };

export function create_settings_store(): Store<SettingsStore> {
  const store: Store<SettingsStore> = create_store<SettingsStore>({
    isDebug: null,
    setIsDebug: member_setter(() => store, "isDebug"),
    platform: null,
    setPlatform: member_setter(() => store, "platform"),
    showCreatorPage: false,
    setShowCreatorPage: member_setter(() => store, "showCreatorPage"),
    updateUiConfigItems: store_ui_items,
    updateMarshConfigItems: store_marsh_items,
  });
  return store;
}

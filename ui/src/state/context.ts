import type { CreatorState } from "./creator";
import { createContext, useContext } from "react";
import type { check_app_updates, auto_update_functions, auto_update_i18n } from "./updater";
import type { locate_paths, make_unused_file_path, open_link } from "./links";
import type { DialogOptions, SelectionAction } from "./selection";
import type {
  AppVersion,
  FileInfo,
  MarshConfig,
  PathItem,
  SupportedFileFunctions,
  UiConfig,
} from "../bridge/types";
import type { Setter } from "./setter";

export type PathsChange = { action?: SelectionAction | string; paths: Iterable<string> };

// The shared state that every page reads through `useAppState`: the members with
// their setters, then the shared actions.
export type PassingProps = CreatorState & {
  T: (key: string, args?: unknown[], nested?: boolean) => string;
  get_lang: () => string;

  isDebug: boolean | null;
  platform: string | null;
  uiConfig: UiConfig;
  setUiConfig: Setter<UiConfig>;
  parsedPaths: PathItem[];
  setParsedPaths: Setter<PathItem[]>;
  isNoticeInstallNewApp: boolean;
  setIsNoticeInstallNewApp: Setter<boolean>;
  fileInfos: Record<string, FileInfo>;
  setFileInfos: Setter<Record<string, FileInfo>>;
  curFileInfoPath: string;
  setCurFileInfoPath: Setter<string>;
  selectedTaskId: string | null;
  setSelectedTaskId: Setter<string | null>;
  showTaskResult: boolean;
  setShowTaskResult: Setter<boolean>;
  showModalMarsh: boolean;
  setShowModalMarsh: Setter<boolean>;
  showModalMarshFinder: boolean;
  setShowModalMarshFinder: Setter<boolean>;
  showModelFileMetadata: boolean;
  setShowModalFileMetadata: Setter<boolean>;
  selectedFileFunctionName: string;
  setSelectedFileFunctionName: Setter<string>;
  supportedFileFunctions: SupportedFileFunctions;
  setSupportedFileFunctions: Setter<SupportedFileFunctions>;
  appVersion: AppVersion;
  showCreatorPage: boolean;
  setShowCreatorPage: Setter<boolean>;

  updateAppVersion: <K extends keyof AppVersion>(key: K, value: AppVersion[K]) => void;
  updateUiConfigItems: (items: UiConfig) => void;
  updateMarshConfigItems: (items: MarshConfig) => void;
  check_app_updates: typeof check_app_updates;
  auto_update_functions: typeof auto_update_functions;
  auto_update_i18n: typeof auto_update_i18n;
  open_link: typeof open_link;
  locate_paths: typeof locate_paths;
  make_unused_file_path: typeof make_unused_file_path;
  on_paths_change: (change: PathsChange) => Promise<void>;
  // For callbacks that outlive the render that made them (a task that ends later).
  latest_state: () => PassingProps;
  openFileDialogForTaskSource: (options?: DialogOptions) => Promise<void>;
};

export const AppStateContext = createContext<{ passingProps: PassingProps } | null>(null);

export function useAppState(): PassingProps {
  const value = useContext(AppStateContext);
  if (!value) throw new Error("useAppState must be used inside AppStateProvider");
  return value.passingProps;
}

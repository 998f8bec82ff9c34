import { ReactNode, useCallback, useEffect, useReducer, useRef, useState } from "react";
import { invoke_action } from "../bridge/ipc";
import { I18nClient, get_lang, translate } from "../i18n/index";
import { AppStateContext, PassingProps, PathsChange } from "./context";
import type { AppVersion, FileInfo, MarshConfig, PathItem, SupportedFileFunctions, ToolRecord, UiConfig } from "../bridge/types";
import { store_marsh_items, store_ui_items } from "./ui_config";
import { auto_update_functions, auto_update_i18n, check_app_updates, run_update_work } from "./updater";
import { locate_paths, make_unused_file_path, open_link } from "./links";
import { DialogOptions, open_file_dialog_for_task_source, reparse_selection, update_selected_paths } from "./selection";
import { useCreatorState } from "./creator";

const CATALOGUE_DELAY_MS = 1000;
const UPDATE_DELAY_MS = 5000;

function load_tools(): void {
  const loading = window.app.isLoading;
  if (loading.toolFunctions) return;
  loading.toolFunctions = true;
  invoke_action("load.tools", {})
    .then(() => {
      if (window.app.tools !== null) return;
      return invoke_action("tool_data.get_all_tools", {}).then((reply) => {
        const content = reply?.content ?? {};
        for (const item of Object.values<Partial<ToolRecord> | null>(content.items ?? {})) {
          if (item && typeof item === "object") {
            item.available = null;
            item.version = null;
            item.installing = false;
          }
        }
        window.app.tools = content;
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

export function AppStateProvider({ children }: { children: ReactNode }) {
  const [isDebug, setIsDebug] = useState<boolean | null>(null);
  const [platform, setPlatform] = useState<string | null>(null);
  const [uiConfig, setUiConfig] = useState<UiConfig>(() => ({ ...window.app.config.ui }));
  const [parsedPaths, setParsedPaths] = useState<PathItem[]>([]);
  const [isNoticeInstallNewApp, setIsNoticeInstallNewApp] = useState(false);
  const [fileInfos, setFileInfos] = useState<Record<string, FileInfo>>({});
  const [curFileInfoPath, setCurFileInfoPath] = useState("");
  const [selectedTaskId, setSelectedTaskId] = useState<string | null>(null);
  const [showTaskResult, setShowTaskResult] = useState(false);
  const [showModalMarsh, setShowModalMarsh] = useState(false);
  const [showModalMarshFinder, setShowModalMarshFinder] = useState(false);
  const [showModelFileMetadata, setShowModalFileMetadata] = useState(false);
  const [selectedFileFunctionName, setSelectedFileFunctionName] = useState("");
  const [supportedFileFunctions, setSupportedFileFunctions] = useState<SupportedFileFunctions>({});
  const [appVersion, setAppVersion] = useState(() => ({ ...window.app.version }));
  const [showCreatorPage, setShowCreatorPage] = useState(false);
  const creator = useCreatorState();
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  // The "ui" document can be replaced outside React (start-up, update work): pick it up on render.
  const seenUiConfig = useRef(window.app.config.ui);
  if (seenUiConfig.current !== window.app.config.ui) {
    seenUiConfig.current = window.app.config.ui;
    setUiConfig({ ...window.app.config.ui });
  }

  useEffect(() => I18nClient.subscribe(redraw), []);

  const updateAppVersion = useCallback(<K extends keyof AppVersion>(key: K, value: AppVersion[K]) => {
    window.app.version[key] = value;
    setAppVersion({ ...window.app.version });
  }, []);

  const updateUiConfigItems = useCallback((items: UiConfig) => {
    store_ui_items(items);
    seenUiConfig.current = window.app.config.ui;
    setUiConfig({ ...window.app.config.ui });
  }, []);

  const updateMarshConfigItems = useCallback((items: MarshConfig) => {
    store_marsh_items(items);
    redraw();
  }, []);

  // Timers, shell events and late replies act on the state of the latest render.
  const latest = useRef({} as PassingProps);

  const passingProps: PassingProps = {
    T: translate,
    get_lang,
    isDebug,
    platform,
    uiConfig,
    setUiConfig,
    parsedPaths,
    setParsedPaths,
    isNoticeInstallNewApp,
    setIsNoticeInstallNewApp,
    fileInfos,
    setFileInfos,
    curFileInfoPath,
    setCurFileInfoPath,
    selectedTaskId,
    setSelectedTaskId,
    showTaskResult,
    setShowTaskResult,
    showModalMarsh,
    setShowModalMarsh,
    showModalMarshFinder,
    setShowModalMarshFinder,
    showModelFileMetadata,
    setShowModalFileMetadata,
    selectedFileFunctionName,
    setSelectedFileFunctionName,
    supportedFileFunctions,
    setSupportedFileFunctions,
    appVersion,
    showCreatorPage,
    setShowCreatorPage,
    ...creator,
    updateAppVersion,
    updateUiConfigItems,
    updateMarshConfigItems,
    check_app_updates,
    auto_update_functions,
    auto_update_i18n,
    open_link,
    locate_paths,
    make_unused_file_path,
    on_paths_change: ({ action = "append", paths }: PathsChange) =>
      update_selected_paths({ action, paths, stateProps: latest.current }),
    // For callbacks that outlive the render that made them (a task that ends later).
    latest_state: () => latest.current,
    openFileDialogForTaskSource: (options: DialogOptions = {}) =>
      open_file_dialog_for_task_source(options, latest.current).catch((e) => console.error("open dialog failed:", e)),
  };
  latest.current = passingProps;

  useEffect(() => {
    const loading = window.app.isLoading;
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
      invoke_action("env.platform", {})
        .then((reply) => setPlatform(reply?.content ?? null))
        .catch((e) => console.error("env.platform failed:", e));
    }
    const timers = [setTimeout(load_tools, CATALOGUE_DELAY_MS), setTimeout(() => load_file_functions(() => reparse_selection(latest.current)), CATALOGUE_DELAY_MS)];
    return () => timers.forEach(clearTimeout);
  }, []);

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
      run_update_work(latest.current).catch((e) => console.error("update work failed:", e));
    }, UPDATE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [platform]);

  return <AppStateContext.Provider value={{ passingProps }}>{children}</AppStateContext.Provider>;
}

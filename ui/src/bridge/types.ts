// The data that crosses the bridge and that the window globals hold. Records that
// come from the native side keep an open tail: a package may carry keys of its own.

import type { Root } from "react-dom/client";

// A parsed reply of an action. Every action has its own content; a caller names
// the shape it reads (invoke_action<Shape>) and checks what it relies on.
export type Reply<C = unknown> = {
  content?: C;
  message?: string;
  status?: string;
  output_paths?: string[];
  [key: string]: unknown;
} | null;

export type JsonObject = { [key: string]: unknown };

// A text given once, or per language code.
export type LocalizedText = string | { [lang: string]: string };

export type FunctionProfile = {
  title?: LocalizedText;
  summary?: LocalizedText;
  [key: string]: unknown;
};

// One file function of the catalogue, as the matcher hands it over.
export type FileFunctionDefinition = {
  name: string;
  profile?: FunctionProfile;
  matches?: JsonObject;
  variables?: unknown;
  worker_file?: string;
  worker_utils_file?: string;
  [key: string]: unknown;
};

export type SupportedFileFunctions = {
  names?: string[];
  items?: { [name: string]: FileFunctionDefinition };
};

// One selected path as "path.parse_for_task" describes it.
export type PathItem = {
  full: string;
  rel_full: string;
  dir: string;
  stem: string;
  ext: string;
  is_dir: boolean;
  is_file: boolean;
  is_exist: boolean;
};

export type ParsedSelection = {
  file_exts?: string[];
  file_functions?: SupportedFileFunctions;
  is_multiple_dirs?: boolean;
  is_multiple_files?: boolean;
  paths?: PathItem[];
};

// "file.info.basic": what the file-information view shows first.
export type BasicFileInfo = {
  PathName?: string;
  PathType?: string;
  LinkTarget?: string;
  FileSize?: number;
  FileCreateDate?: string;
  FileModifyDate?: string;
  FileAccessDate?: string;
  [key: string]: unknown;
};

export type FileInfo = { isLoadingBasic: boolean; basic: BasicFileInfo; isLoadingMetadata: boolean; metadata: JsonObject };

// The "ui" settings document; the keys below are the interface's own.
export type UiConfig = {
  lang?: string;
  switchAutoUpdate?: boolean;
  appUpdatesCheckingLastTime?: number;
  functionsUpdateLastTime?: number;
  i18nUpdateLastTime?: number;
  [key: string]: unknown;
};

// The "file_function" settings document: per function name.
export type MarshConfig = { [name: string]: { star?: boolean; [key: string]: unknown } };

export type AppVersion = {
  current: string;
  latest: string;
  checking: boolean;
  updating: boolean;
  newAppReady: boolean;
  newVerInfo: LocalizedText | JsonObject;
  newAppDownloaded?: boolean;
  installerPath?: string;
  // Why the last check failed; empty or absent when it did not.
  checkError?: string;
  // Why the release found could not be downloaded or installed; empty or absent when nothing failed.
  updateError?: string;
};

// How a tool is installed: by its worker ("auto", the default) or by hand,
// with links per language code.
export type ToolInstallation = {
  auto?: boolean;
  manual?: { [lang: string]: { links?: unknown } | undefined };
  [key: string]: unknown;
};

export type ToolRecord = {
  name: string;
  func_type: string;
  profile: FunctionProfile;
  matches: JsonObject;
  worker_file: string;
  worker_utils_file: string;
  bin_path: string;
  bin_version_args: string[];
  required_bin_version: { min: string; max: string };
  installation: ToolInstallation | null;
  // Filled by the tools page: null until asked.
  available: boolean | null;
  version: string | null;
  installing: boolean;
  [key: string]: unknown;
};

export type ToolCatalogue = {
  items?: { [name: string]: ToolRecord };
  exe_names?: string[];
  model_names?: string[];
  [key: string]: unknown;
};

export type Language = { [key: string]: unknown };

// Task records, as window.fileTaskManager.tasks and window.toolTasks hold them for
// the pages and the function scripts.

export type TaskType = "file" | "tool";

export type PathResult = {
  status: "ok" | "error" | "ignored";
  src_path: string;
  dest_paths: string[];
  output: unknown;
  message: string;
  rel_src_path?: string;
  rel_dest_paths?: string[];
};

export type DisplayStatus = { isError: boolean; isOk: boolean; errorMessage: string };

export type TaskResult = {
  status: "ok" | "error";
  message: string;
  output: unknown;
  path_results?: PathResult[];
  counter?: Record<string, number>;
  displayStatus?: DisplayStatus;
  // Scripts may add members of their own.
  [member: string]: unknown;
};

// The function or tool definition that a task runs.
export type TaskFunction = {
  name: string;
  profile?: FunctionProfile;
  matches?: unknown;
  worker_file?: string;
  worker_utils_file?: string;
  [key: string]: unknown;
};

// The script's callback takes one path, or the whole list when the depth is 0.
// Which one depends on the depth the script asks for, so a callback of either
// form is accepted here; the walk hands it what the depth gives.
export type WalkProcess = (paths: never) => unknown;

// What a function script calls on its task.
export type TaskMethods = {
  invoke: (command: string, params?: unknown) => Promise<Reply>;
  get_language: () => string;
  translate: (key: string, args?: unknown[]) => string;
  progress: (value: unknown, message: unknown) => Promise<void>;
  walk_path: (task_id: string, input_paths: string[], depth: number, process: WalkProcess) => Promise<unknown>;
};

export type TaskWorker = {
  code: string;
  utils_code: string;
  containerId: string;
  root: Root;
  unmount: () => void;
  on_error: (task_id: string, message: string) => void;
  on_done: (task_id: string) => void;
};

export type TaskRecord = {
  task_id: string;
  task_type: TaskType;
  function_name: string;
  the_function: TaskFunction;
  status: { running: boolean; result_read_times: number; result_read: boolean };
  progress: JsonObject;
  start_time: string;
  action: { name: string; parameters: JsonObject };
  result: TaskResult;
  counter: { walk: { path_index: number; path_total: number } };
  methods: TaskMethods;
  worker?: TaskWorker;
  update_task_status?: (patch: JsonObject) => void;
  update_task_progress?: (patch: JsonObject) => void;
};

// The data that the shared state and the window globals hold. Records that come
// from the native side keep an open tail: a package may carry keys of its own.

import type { Dispatch, SetStateAction } from "react";

export type Setter<T> = Dispatch<SetStateAction<T>>;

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
  installation: unknown;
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

// Page-wide state objects, shared by every page and by the function scripts.

import type {
  AppVersion,
  FileInfo,
  JsonObject,
  Language,
  MarshConfig,
  ParsedSelection,
  TaskRecord,
  ToolCatalogue,
  UiConfig,
} from "./types";

// The function being prepared on the home page: its name, where it saves, its arguments.
export type Prepared = { file_function_name: string; save_to: { [key: string]: string }; args: JsonObject };

export type FileTaskManager = {
  tasks: Record<string, TaskRecord>;
  prepared: Prepared;
  init_prepared: () => void;
};

export type AppGlobal = {
  languages: Language[] & { error?: string };
  isLoading: Record<string, boolean>;
  isUpdating: Record<string, boolean>;
  version: AppVersion;
  config: { ui: UiConfig; marshs: MarshConfig };
  event_bounds: Record<string, boolean>;
  tools: ToolCatalogue | null;
  // `parsed` is the last "path.parse_for_task" reply; an empty list before the first one.
  paths: { selected: string[]; parsed: ParsedSelection; infos: Record<string, FileInfo> };
  translation?: JsonObject;
};

// What a creator picture is made from. A result carries the inputs it was made from
// and is shown or saved only while they are the page's inputs.
export type RenderInputs = { template: string; text: string; width: number; height: number; fonts: number; emoji: string };

export type CreatorGlobal = {
  curEditor: string;
  curPreview: string;
  // The font records of the user's font folder by key, their home directory and the bytes read.
  fonts: { system?: Record<string, { path: string; full_name?: string; family_name?: string; local_name?: string }>; home_dir?: string; dataCache?: Record<string, Uint8Array>; failed?: string; dir?: string; dirExists?: boolean };
  // The last results kept for saving; `final` marks the PNG that saving takes for its inputs.
  png: { data?: number[]; blob?: Blob; inputs?: RenderInputs; final?: boolean };
  svg: { text?: string; inputs?: RenderInputs };
};

// What the bridge script of the shell puts on the window.
export type ShellBridge = {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  emit: (event: string, payload?: unknown) => Promise<void>;
  // Page addresses fixed for the run (settings page); absent outside the shell.
  links?: Readonly<Record<string, unknown>>;
};

declare global {
  interface Window {
    fileTaskManager: FileTaskManager;
    toolTasks: Record<string, TaskRecord>;
    app: AppGlobal;
    creator: CreatorGlobal;
    __shell?: ShellBridge;
  }
}

export const NO_PARSED_SELECTION = [] as ParsedSelection;

export function create_globals(): void {
  const manager: FileTaskManager = {
    tasks: {},
    prepared: { file_function_name: "", save_to: {}, args: {} },
    init_prepared() {
      manager.prepared = { file_function_name: "", save_to: {}, args: {} };
    },
  };
  manager.init_prepared();
  window.fileTaskManager = manager;
  window.toolTasks = {};
  window.app = {
    languages: [],
    isLoading: {},
    isUpdating: {},
    version: {
      current: "",
      latest: "",
      checking: false,
      updating: false,
      newAppReady: false,
      newVerInfo: {},
    },
    config: { ui: {}, marshs: {} },
    event_bounds: {},
    tools: null,
    paths: { selected: [], parsed: NO_PARSED_SELECTION, infos: {} },
  };
  window.creator = { curEditor: "dom", curPreview: "svg", fonts: {}, png: {}, svg: {} };
}

// Parts of window.app that the interface draws from. Whoever replaces or changes
// one calls app_changed, and what is drawn from it follows.
export type AppPart = "config" | "version" | "tools";

const part_listeners: Record<AppPart, Set<() => void>> = { config: new Set(), version: new Set(), tools: new Set() };
const part_revisions: Record<AppPart, number> = { config: 0, version: 0, tools: 0 };

export function app_changed(part: AppPart): void {
  part_revisions[part] += 1;
  part_listeners[part].forEach((listener) => listener());
}

// Counts the changes of a part; a reader compares it to know whether to draw again.
export function app_revision(part: AppPart): number {
  return part_revisions[part];
}

export function subscribe_app(part: AppPart, listener: () => void): () => void {
  part_listeners[part].add(listener);
  return () => {
    part_listeners[part].delete(listener);
  };
}

// Page-wide state objects, shared by every page and by the function scripts.

export type Prepared = { file_function_name: string; save_to: Record<string, any>; args: Record<string, any> };

export type FileTaskManager = {
  tasks: Record<string, any>;
  prepared: Prepared;
  init_prepared: () => void;
};

export type AppVersion = {
  current: string;
  latest: string;
  checking: boolean;
  updating: boolean;
  newAppReady: boolean;
  newVerInfo: any;
  newAppDownloaded?: boolean;
  installerPath?: string;
};

export type AppGlobal = {
  languages: any[] & { error?: string };
  isLoading: Record<string, boolean>;
  isUpdating: Record<string, boolean>;
  version: AppVersion;
  config: { ui: Record<string, any>; marshs: Record<string, any> };
  event_bounds: Record<string, boolean>;
  tools: any;
  paths: { selected: string[]; parsed: any; infos: Record<string, any> };
  translation?: any;
};

export type CreatorGlobal = {
  curEditor: string;
  curPreview: string;
  fonts: Record<string, any>;
  png: Record<string, any>;
  svg: Record<string, any>;
};

declare global {
  interface Window {
    fileTaskManager: FileTaskManager;
    toolTasks: Record<string, any>;
    app: AppGlobal;
    creator: CreatorGlobal;
  }
}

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
    paths: { selected: [], parsed: [], infos: {} },
  };
  window.creator = { curEditor: "dom", curPreview: "svg", fonts: {}, png: {}, svg: {} };
}

import { invoke_action } from "../bridge/ipc";
import { shell_invoke } from "../bridge/shell";
import { NO_PARSED_SELECTION } from "../bridge/globals";
import type { FileInfo, ParsedSelection, PathItem, SupportedFileFunctions } from "../bridge/types";
import type { Setter } from "./setter";
import { Store, create_store, member_setter } from "./store";
import type { TasksState } from "./tasks";

// The shared state's setters that a selection change drives.
export type SelectionStateProps = {
  setSelectedTaskId: Setter<string | null>;
  setSelectedFileFunctionName: Setter<string>;
  setSupportedFileFunctions: Setter<SupportedFileFunctions>;
  setParsedPaths: Setter<PathItem[]>;
  setFileInfos: Setter<Record<string, FileInfo>>;
};

export type SelectionAction = "append" | "replace" | "remove" | "clear";

export function select_file_function({ value, stateProps }: { value?: string; stateProps: SelectionStateProps }): void {
  const name = value ?? "";
  window.fileTaskManager.prepared.file_function_name = name;
  stateProps.setSelectedFileFunctionName(name);
}

// Parse requests in flight; the home page shows that it is busy while there are any.
let parses_running = 0;
const busy_listeners = new Set<() => void>();

function set_parses_running(n: number): void {
  parses_running = n;
  busy_listeners.forEach((listener) => listener());
}

export function is_parsing_selection(): boolean {
  return parses_running > 0;
}

export function subscribe_parsing(listener: () => void): () => void {
  busy_listeners.add(listener);
  return () => busy_listeners.delete(listener);
}

// Each parse request takes a number; a reply for an older selection than the
// latest request is dropped, so it cannot replace the newer one's functions.
let parse_sequence = 0;

export async function parse_paths_for_task({ stateProps }: { stateProps: SelectionStateProps }): Promise<ParsedSelection | undefined> {
  const selected = window.app.paths.selected;
  if (selected.length === 0) return undefined;
  const sequence = ++parse_sequence;
  set_parses_running(parses_running + 1);
  try {
    const reply = await invoke_action("path.parse_for_task", { input_paths: selected }).finally(() =>
      set_parses_running(parses_running - 1),
    );
    if (sequence !== parse_sequence) return undefined;
    const content: ParsedSelection = reply?.content ?? {};
    window.app.paths.parsed = content;
    stateProps.setParsedPaths(content.paths ?? []);
    stateProps.setSupportedFileFunctions(content.file_functions ?? {});
    return content;
  } catch (e) {
    console.error("path.parse_for_task failed:", e);
    return undefined;
  }
}

// A selection made before the function catalogue had loaded matched nothing: parse it again.
export async function reparse_selection(stateProps: SelectionStateProps): Promise<void> {
  if (window.app.paths.selected.length === 0) return;
  const content = await parse_paths_for_task({ stateProps });
  if (content) window.fileTaskManager.prepared.args["@from_format"] = content.file_exts;
}

// After a task: the selection is parsed again, so that paths the task moved,
// renamed or deleted leave it and the functions shown follow what is left.
export async function refresh_selection_after_task(stateProps: SelectionStateProps): Promise<void> {
  if (window.app.paths.selected.length === 0) return;
  const content = await parse_paths_for_task({ stateProps });
  if (!content) return;
  const gone = new Set((content.paths ?? []).filter((item) => item && item.is_exist === false).map((item) => item.full));
  const still = window.app.paths.selected.filter((path) => gone.has(path));
  if (still.length > 0) {
    // The task whose result may be opening stays selected.
    await update_selected_paths({ action: "remove", paths: still, stateProps, keep_task: true });
    return;
  }
  window.fileTaskManager.prepared.args["@from_format"] = content.file_exts;
}

type SelectionChange = {
  action?: SelectionAction | string;
  paths?: Iterable<string>;
  stateProps: SelectionStateProps;
  keep_task?: boolean;
};

export async function update_selected_paths({ action = "append", paths = [], stateProps, keep_task = false }: SelectionChange): Promise<void> {
  const given = Array.from(paths);
  window.fileTaskManager.init_prepared();
  if (!keep_task) stateProps.setSelectedTaskId(null);

  const current = window.app.paths;
  let selected = current.selected;
  switch (action) {
    case "clear":
      selected = [];
      current.parsed = NO_PARSED_SELECTION;
      current.infos = {};
      break;
    case "replace":
      selected = given;
      break;
    case "append":
      selected = [...selected, ...given];
      break;
    case "remove":
      selected = selected.filter((p) => !given.includes(p));
      break;
    default:
      console.error("update_selected_paths: unknown action", action);
  }
  current.selected = Array.from(new Set(selected));

  select_file_function({ value: "", stateProps });
  current.parsed = NO_PARSED_SELECTION;
  stateProps.setSupportedFileFunctions({});

  if (current.selected.length > 0) {
    const content = await parse_paths_for_task({ stateProps });
    if (content) window.fileTaskManager.prepared.args["@from_format"] = content.file_exts;
  } else {
    parse_sequence += 1;
    stateProps.setParsedPaths([]);
  }

  const infos: Record<string, FileInfo> = {};
  for (const path of current.selected) {
    if (path in current.infos) infos[path] = current.infos[path];
  }
  current.infos = infos;
  stateProps.setFileInfos(infos);
}

export type DialogOptions = { isMultiple?: boolean; isDirectory?: boolean };

export async function open_file_dialog_for_task_source(
  { isMultiple = true, isDirectory = false }: DialogOptions,
  stateProps: SelectionStateProps,
): Promise<void> {
  const picked = await shell_invoke("plugin:dialog|open", { multiple: isMultiple, directory: isDirectory });
  if (!picked) return;
  const list = Array.isArray(picked) ? picked : [picked];
  const paths = list
    .map((item: unknown) => (typeof item === "string" ? item : (item as { path?: unknown } | null)?.path))
    .filter((p: unknown): p is string => typeof p === "string" && p !== "");
  if (paths.length === 0) return;
  await update_selected_paths({ action: "append", paths, stateProps });
}

export type PathsChange = { action?: SelectionAction | string; paths: Iterable<string> };

// The selected paths as parsed, what can run on them, and the home page's dialogs over them.
export type SelectionState = {
  parsedPaths: PathItem[];
  setParsedPaths: Setter<PathItem[]>;
  fileInfos: Record<string, FileInfo>;
  setFileInfos: Setter<Record<string, FileInfo>>;
  curFileInfoPath: string;
  setCurFileInfoPath: Setter<string>;
  selectedFileFunctionName: string;
  setSelectedFileFunctionName: Setter<string>;
  supportedFileFunctions: SupportedFileFunctions;
  setSupportedFileFunctions: Setter<SupportedFileFunctions>;
  showModalMarsh: boolean;
  setShowModalMarsh: Setter<boolean>;
  showModalMarshFinder: boolean;
  setShowModalMarshFinder: Setter<boolean>;
  showModelFileMetadata: boolean;
  setShowModalFileMetadata: Setter<boolean>;
  on_paths_change: (change: PathsChange) => Promise<void>;
  openFileDialogForTaskSource: (options?: DialogOptions) => Promise<void>;
  // When a task ends: the paths it took away leave the selection.
  refresh_after_task: () => Promise<void>;
};

// A change of the selection also clears the tasks page's chosen task.
export function create_selection_store(tasks: Store<TasksState>): Store<SelectionState> {
  const setters = () => selection_setters(store, tasks);
  const store: Store<SelectionState> = create_store<SelectionState>({
    parsedPaths: [],
    setParsedPaths: member_setter(() => store, "parsedPaths"),
    fileInfos: {},
    setFileInfos: member_setter(() => store, "fileInfos"),
    curFileInfoPath: "",
    setCurFileInfoPath: member_setter(() => store, "curFileInfoPath"),
    selectedFileFunctionName: "",
    setSelectedFileFunctionName: member_setter(() => store, "selectedFileFunctionName"),
    supportedFileFunctions: {},
    setSupportedFileFunctions: member_setter(() => store, "supportedFileFunctions"),
    showModalMarsh: false,
    setShowModalMarsh: member_setter(() => store, "showModalMarsh"),
    showModalMarshFinder: false,
    setShowModalMarshFinder: member_setter(() => store, "showModalMarshFinder"),
    showModelFileMetadata: false,
    setShowModalFileMetadata: member_setter(() => store, "showModelFileMetadata"),
    on_paths_change: ({ action = "append", paths }) => update_selected_paths({ action, paths, stateProps: setters() }),
    openFileDialogForTaskSource: (options = {}) =>
      open_file_dialog_for_task_source(options, setters()).catch((e) => console.error("open dialog failed:", e)),
    refresh_after_task: () => refresh_selection_after_task(setters()),
  });
  return store;
}

// For the catalogue's late load: the setters a re-parse drives.
export function selection_setters(store: Store<SelectionState>, tasks: Store<TasksState>): SelectionStateProps {
  return { ...store.get(), setSelectedTaskId: tasks.get().setSelectedTaskId };
}

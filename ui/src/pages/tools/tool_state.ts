// Version checks, installations and availability of the tools page. Every
// change goes to the shared record in window.app.tools.items, through the
// row's setter when a row is drawn.
import toast from "react-hot-toast";
import { text_of } from "../../bridge/ipc";
import { translate } from "../../i18n";
import { localized_text } from "../../i18n/text";
import { start_function_task } from "../../runtime";
import { compare_versions } from "../../shared/compare_versions";
import type { ToolRecord as CatalogueTool } from "../../bridge/types";
import type { TaskRecord } from "../../runtime/records";

// A catalogue record with what the page adds to it.
export type ToolRecord = Partial<CatalogueTool> & {
  name: string;
  func_type: string;
  available?: boolean | null;
  version?: string | null;
  checking?: boolean;
  installing?: boolean;
  installProgress?: { value: unknown; message: unknown } | null;
  checked?: boolean;
  error?: string | null;
  update_tool_states?: (patch: ToolPatch) => void;
};

export type ToolPatch = Partial<ToolRecord>;

export const VERSION_ERROR = "Failed to get tool version: ";
export const TOO_LOW = "The installed version is too low: {0}, at least {1} is required";
export const TOO_HIGH = "The installed version is too high: {0}, at most {1} is required";

export function update_tool(tool: ToolRecord, patch: ToolPatch): void {
  if (typeof tool.update_tool_states === "function") tool.update_tool_states(patch);
  else Object.assign(tool, patch);
}

// What the worker's "get_version" reported, kept as given.
function reported_version(record: TaskRecord): string | undefined {
  return (record.result?.output as { version?: string } | null | undefined)?.version;
}

// Starts the worker's "get_version"; resolves once the worker has started.
export function check_tool_version(tool: ToolRecord): Promise<void> {
  if (tool.available === true || tool.checking || tool.installing || tool.version) return Promise.resolve();
  update_tool(tool, { checking: true });
  const failed = (record: TaskRecord) =>
    update_tool(tool, { checking: false, error: VERSION_ERROR + (record?.result?.message ?? "") });
  return start_function_task({
    task_type: "tool",
    the_function: tool,
    action_name: "get_version",
    action_params: {},
    on_task_error: failed,
    on_task_done: (record) => {
      if (record.result.status === "error") failed(record);
      else update_tool(tool, { checking: false, version: reported_version(record) ?? "" });
    },
  });
}

// The availability rule; runs when the version changes and no task is running.
export function availability_patch(tool: ToolRecord): ToolPatch | null {
  const version = tool.version;
  if (version === null || version === undefined || tool.checking || tool.installing) return null;
  if (version === "") return { available: false };
  const required = tool.required_bin_version;
  if (!required) return { available: true };
  const patch: ToolPatch = { available: true, checking: false, error: null };
  if (required.min && compare_versions(version, required.min) === -1)
    patch.error = translate(TOO_LOW, [version, required.min]);
  if (required.max && compare_versions(version, required.max) === 1)
    patch.error = translate(TOO_HIGH, [version, required.max]);
  return patch;
}

function install_failed(tool: ToolRecord, title: string, message: unknown): void {
  const detail = typeof message === "string" && message ? " " + translate(message) : "";
  toast.error(translate("Failed to install {0}.", [title]) + detail, { duration: 4000 });
  update_tool(tool, { installing: false });
}

// "install", then "get_version"; a success needs the new check to find a version.
export async function install_tool(tool: ToolRecord): Promise<void> {
  if (tool.installing || tool.checking) return;
  const title = localized_text(tool.profile?.title);
  const failed = (message: unknown) => install_failed(tool, title, message);
  update_tool(tool, { installing: true, installProgress: null });

  const recheck = () =>
    start_function_task({
      task_type: "tool",
      the_function: tool,
      action_name: "get_version",
      action_params: {},
      on_task_error: (record) => failed(record.result.message),
      on_task_done: (record) => {
        const version = reported_version(record);
        if (record.result.status === "error" || typeof version !== "string" || version === "") {
          failed(record.result.message);
          return;
        }
        update_tool(tool, { installing: false, version });
        toast.success(translate("app.tools.install-success", [title]), { duration: 3000 });
      },
    }).catch((e) => failed(text_of(e)));

  try {
    await start_function_task({
      task_type: "tool",
      the_function: tool,
      action_name: "install",
      action_params: {},
      on_task_started: () => update_tool(tool, { installing: true, installProgress: { value: 0, message: "" } }),
      on_task_progress: ({ value, message }) => update_tool(tool, { installProgress: { value, message } }),
      on_task_error: (record) => failed(record.result.message),
      on_task_done: (record) => {
        if (record.result.status === "error") failed(record.result.message);
        else recheck();
      },
    });
  } catch (e) {
    failed(text_of(e));
  }
}

// Links from a definition open only when they are web or mail addresses.
export function is_openable_link(url: unknown): url is string {
  if (typeof url !== "string") return false;
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(url).protocol);
  } catch {
    return false;
  }
}

// The manual-installation links for a language, or [].
export function manual_links(tool: ToolRecord, lang: string): { url: string; text: string }[] {
  const links = tool.installation?.manual?.[lang]?.links;
  return Array.isArray(links) ? links.filter((l) => l && typeof l === "object") : [];
}

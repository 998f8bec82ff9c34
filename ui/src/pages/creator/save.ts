import toast from "react-hot-toast";
import { invoke_action } from "../../bridge/ipc";
import { shell_invoke } from "../../bridge/shell";

export type SaveDeps = {
  T: (key: string) => string;
  locate_paths: (paths: string[]) => Promise<void>;
  success: (path: string) => void;
};

const text_of = (e: unknown) => (e instanceof Error ? e.message : String(e));

// What saving would write: nothing while a render runs or after it failed.
export function save_content(kind: "svg" | "png"): { format: string; content: unknown } | null {
  if (kind === "png") {
    const data = window.creator.png?.data as number[] | undefined;
    return data && data.length > 0 ? { format: "bytes", content: data } : null;
  }
  const text = window.creator.svg?.text as string | undefined;
  return text ? { format: "text", content: text } : null;
}

export async function save_image(deps: SaveDeps, kind: "svg" | "png"): Promise<void> {
  const { T } = deps;
  const ext = kind === "png" ? "png" : "svg";
  const content = save_content(kind);
  // An empty file is never written: the same failure as the native refusal of no content.
  if (!content) {
    toast.error(T("app.file.save_failed") + ": " + T("content is required"));
    return;
  }
  const path = await shell_invoke("plugin:dialog|save", {
    title: T("app.file.save"),
    filters: [{ name: T("app.file.image"), extensions: [ext] }],
  });
  if (!path || typeof path !== "string") return;
  try {
    await invoke_action("file.write", { output_file: path, format: content.format, content: content.content });
    deps.success(path);
  } catch (e) {
    toast.error(T("app.file.save_failed") + ": " + T(text_of(e)));
  }
}

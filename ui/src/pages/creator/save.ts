import toast from "react-hot-toast";
import { invoke_action } from "../../bridge/ipc";
import { shell_invoke } from "../../bridge/shell";
import type { RenderInputs } from "../../state/creator";
import { png_for, svg_for } from "./made";

export type SaveDeps = {
  T: (key: string) => string;
  locate_paths: (paths: string[]) => Promise<void>;
  success: (path: string) => void;
};

const text_of = (e: unknown) => (e instanceof Error ? e.message : String(e));

// What saving writes for these inputs: a result made from exactly them, rendered now when none is kept.
export async function save_content(kind: "svg" | "png", inputs: RenderInputs): Promise<{ format: string; content: unknown } | { error: string }> {
  if (kind === "png") {
    const png = await png_for(inputs);
    return "error" in png ? png : { format: "bytes", content: png.data };
  }
  const svg = await svg_for(inputs);
  return "error" in svg ? svg : { format: "text", content: svg.svg };
}

// The inputs are taken at the press: whatever renders later, the file holds the picture of those.
export async function save_image(deps: SaveDeps, kind: "svg" | "png", inputs: RenderInputs): Promise<void> {
  const { T } = deps;
  const ext = kind === "png" ? "png" : "svg";
  const made = await save_content(kind, inputs).catch((e) => ({ error: text_of(e) }));
  // An empty file is never written, and no place is asked for a picture that cannot be made.
  if ("error" in made) {
    toast.error(T("app.file.save_failed") + ": " + T(made.error));
    return;
  }
  const path = await shell_invoke("plugin:dialog|save", {
    title: T("app.file.save"),
    filters: [{ name: T("app.file.image"), extensions: [ext] }],
  });
  if (!path || typeof path !== "string") return;
  try {
    await invoke_action("file.write", { output_file: path, format: made.format, content: made.content });
    deps.success(path);
  } catch (e) {
    toast.error(T("app.file.save_failed") + ": " + T(text_of(e)));
  }
}

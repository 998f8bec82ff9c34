import toast from "react-hot-toast";
import { invoke_action } from "../../bridge/ipc";
import { translate } from "../../i18n/index";

export type FontRecord = { path: string; full_name?: string; family_name?: string; local_name?: string; names?: unknown };

// A key without commas, unique per full name: Base64 of the name's UTF-8 bytes.
export function font_key(full_name: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(full_name)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

export function system_fonts(): Record<string, FontRecord> | undefined {
  return window.creator.fonts.system;
}

export function fonts_loaded(): boolean {
  return system_fonts() !== undefined;
}

export async function load_system_fonts(): Promise<void> {
  const reply = await invoke_action("font.list_system_fonts", { exts: ["ttf", "woff", "otf"] });
  const system: Record<string, FontRecord> = {};
  window.creator.fonts.system = system;
  for (const font of reply?.content?.fonts ?? []) {
    if (font && typeof font === "object") system[font_key(String(font.full_name ?? font.path ?? ""))] = font;
  }
  window.creator.fonts.home_dir = reply?.content?.home_dir;
}

export function font_display_name(font: FontRecord): string {
  if (font.local_name) return font.local_name;
  if (font.full_name) return font.full_name;
  if (font.family_name) return font.family_name;
  const home = window.creator.fonts.home_dir;
  if (home && font.path?.startsWith(home)) return "~" + font.path.slice(home.length);
  return font.path ?? "";
}

export async function read_font_bytes(full_name: string): Promise<Uint8Array | undefined> {
  if (!full_name) throw new Error("fontFullName is required.");
  const system = system_fonts();
  if (!system || Object.keys(system).length === 0) throw new Error("fonts.system is not ready.");
  const cache: Record<string, Uint8Array> = (window.creator.fonts.dataCache ??= {});
  if (cache[full_name]) return cache[full_name];
  const font = Object.values(system).find((f) => f.full_name === full_name);
  if (!font) throw new Error("No font path found for font full name: " + full_name);
  try {
    const reply = await invoke_action("file.read", { input_file: font.path, format: "bytes" });
    const bytes = new Uint8Array(reply?.content ?? []);
    cache[full_name] = bytes;
    return bytes;
  } catch (e) {
    console.error(e);
    toast.error(translate("Failed to read font file:") + font.path);
    return undefined;
  }
}

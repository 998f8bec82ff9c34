import toast from "react-hot-toast";
import { invoke_action, text_of } from "../../bridge/ipc";
import { translate } from "../../i18n";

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

// At least one font has loaded: only then can a render draw any text.
export function usable_fonts(): boolean {
  const system = system_fonts();
  return system !== undefined && Object.keys(system).length > 0;
}

// The page must say that it has no font: the list failed (a new account has
// no font folder) or the folder holds no usable font.
export function fonts_missing(): boolean {
  return window.creator.fonts.failed !== undefined || (fonts_loaded() && !usable_fonts());
}

const listeners = new Set<() => void>();
let version = 0;

function fonts_changed(): void {
  version += 1;
  listeners.forEach((listener) => listener());
}

export function subscribe_fonts(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function fonts_version(): number {
  return version;
}

async function learn_font_dir(): Promise<void> {
  try {
    const reply = await invoke_action<string>("font.user_font_dir", {});
    if (typeof reply?.content !== "string") return;
    window.creator.fonts.dir = reply.content;
    const exists = await invoke_action<boolean>("path.exists", { path: reply.content });
    window.creator.fonts.dirExists = exists?.content === true;
  } catch (e) {
    console.error("font.user_font_dir failed:", e);
  }
}

// Looks again whether a missing font folder has been made meanwhile (by the
// user, outside the app), so the button stops offering to create it.
export async function recheck_font_dir(): Promise<void> {
  const dir = window.creator.fonts.dir;
  if (!dir || window.creator.fonts.dirExists) return;
  try {
    const exists = await invoke_action<boolean>("path.exists", { path: dir });
    if (exists?.content === true && !window.creator.fonts.dirExists) {
      window.creator.fonts.dirExists = true;
      fonts_changed();
    }
  } catch (e) {
    console.error("path.exists failed:", e);
  }
}

// Asks for the font list; a later call takes fonts added since, without a restart.
export async function load_system_fonts(): Promise<void> {
  let reply;
  try {
    reply = await invoke_action<{ fonts?: FontRecord[]; home_dir?: string }>("font.list_system_fonts", { exts: ["ttf", "woff", "otf"] });
  } catch (e) {
    window.creator.fonts.failed = text_of(e);
    await learn_font_dir();
    fonts_changed();
    throw e;
  }
  const system: Record<string, FontRecord> = {};
  for (const font of reply?.content?.fonts ?? []) {
    if (font && typeof font === "object") system[font_key(String(font.full_name ?? font.path ?? ""))] = font;
  }
  window.creator.fonts.system = system;
  window.creator.fonts.home_dir = reply?.content?.home_dir;
  window.creator.fonts.failed = undefined;
  if (Object.keys(system).length === 0) await learn_font_dir();
  fonts_changed();
}

// Makes the font folder when it is missing and shows it in the file manager.
export async function open_font_dir(): Promise<void> {
  const reply = await invoke_action<string>("font.user_font_dir", { create: true });
  const dir = String(reply?.content ?? "");
  window.creator.fonts.dir = dir;
  window.creator.fonts.dirExists = true;
  fonts_changed();
  await invoke_action("url.open", { url: dir });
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
    const reply = await invoke_action<number[]>("file.read", { input_file: font.path, format: "bytes" });
    const bytes = new Uint8Array(reply?.content ?? []);
    cache[full_name] = bytes;
    return bytes;
  } catch (e) {
    console.error(e);
    toast.error(translate("Failed to read font file:") + font.path);
    return undefined;
  }
}

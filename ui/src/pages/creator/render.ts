import type { ReactNode } from "react";
import type { Font } from "satori";
import { invoke_action } from "../../bridge/ipc";
import { load_emoji } from "./emoji";
import { read_font_bytes, system_fonts } from "./fonts";

// Fallback names that no font family of the content uses: the renderer falls back to them by order.
const FALLBACK_PREFIX = "qm-fallback-";
export const DOUBLE_PNG_MAX_PIXELS = 1_440_000;

export type SvgResult = { svg: string; url: string; status: string } | { error: string };

export async function render_svg(
  tree: ReactNode,
  used: string[],
  width: number,
  height: number,
  emoji_type: string,
): Promise<SvgResult | undefined> {
  const system = system_fonts();
  if (!system) return { error: "Font data not loaded yet. Try again later." };
  const names = used.length > 0 ? used : Object.values(system).slice(0, 1).map((f) => f.full_name ?? "");
  const fonts: Font[] = [];
  for (const name of names) {
    // A font whose bytes could not be read is handed on as before: the renderer reports it.
    const data = (await read_font_bytes(name)) as Font["data"];
    fonts.push({ name: FALLBACK_PREFIX + name.replace(/ /g, "-"), data, lang: "zh-CN" as Font["lang"] });
  }
  const { default: satori } = await import("satori");
  const started = performance.now();
  try {
    const svg = await satori(tree, {
      width,
      height,
      embedFont: true,
      debug: false,
      fonts,
      loadAdditionalAsset: (code: string, text: string) => load_emoji(emoji_type || "twemoji", code, text) as Promise<string>,
    });
    return {
      svg,
      url: "data:image/svg+xml," + encodeURIComponent(svg),
      status: `SVG generated in ${Math.floor(performance.now() - started)} ms`,
    };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}

export type PngStep = { data: number[]; blob: Blob; status: string } | { error: string };

export async function svg_to_png(svg: string, width: number, height: number, label: string): Promise<PngStep> {
  const started = performance.now();
  try {
    const reply = await invoke_action<{ data?: number[] }>("image.svg_to_png", { svg, width, height });
    const data: number[] = reply?.content?.data ?? [];
    const blob = new Blob([new Uint8Array(data)], { type: "image/png" });
    return { data, blob, status: `${label} generated in ${Math.floor(performance.now() - started)} ms` };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
}

export function wants_double_png(width: number, height: number): boolean {
  return width * height <= DOUBLE_PNG_MAX_PIXELS;
}


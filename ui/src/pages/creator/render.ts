import { invoke_action } from "../../bridge/ipc";
import { load_emoji } from "./emoji";
import { read_font_bytes, system_fonts } from "./fonts";

// Fallback names that no font family of the content uses: the renderer falls back to them by order.
const FALLBACK_PREFIX = "qm-fallback-";
export const DOUBLE_PNG_MAX_PIXELS = 1_440_000;

export type SvgResult = { svg: string; url: string; status: string } | { error: string };

export async function render_svg(
  tree: any,
  used: string[],
  width: number,
  height: number,
  emoji_type: string,
): Promise<SvgResult | undefined> {
  const system = system_fonts();
  if (!system) return { error: "Font data not loaded yet. Try again later." };
  const names = used.length > 0 ? used : Object.values(system).slice(0, 1).map((f) => f.full_name ?? "");
  const fonts: any[] = [];
  for (const name of names) {
    fonts.push({ name: FALLBACK_PREFIX + name.replace(/ /g, "-"), data: await read_font_bytes(name), lang: "zh-CN" });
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
      loadAdditionalAsset: (code: string, text: string) => load_emoji(emoji_type || "twemoji", code, text) as any,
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
    const reply = await invoke_action("image.svg_to_png", { svg, width, height });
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

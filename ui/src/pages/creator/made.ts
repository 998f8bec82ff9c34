import { useMemo } from "react";
import type { RenderInputs } from "../../state/creator";
import { evaluate_jsx } from "./evaluate";
import { html_to_jsx, strip_contenteditable, used_fonts } from "./html_to_jsx";
import { useFontsVersion } from "./NoFontNotice";
import { useCreatorPage } from "./page_state";
import { render_svg, svg_to_png, wants_double_png } from "./render";

export type SvgMade = { inputs: RenderInputs; svg?: string; url?: string; status?: string; error?: string };
export type PngMade = { inputs: RenderInputs; data?: number[]; blob?: Blob; status?: string; error?: string; final: boolean };

export function same_inputs(a: RenderInputs | null | undefined, b: RenderInputs | null | undefined): boolean {
  if (!a || !b) return false;
  return (
    a.template === b.template &&
    a.text === b.text &&
    a.width === b.width &&
    a.height === b.height &&
    a.fonts === b.fonts &&
    a.emoji === b.emoji
  );
}

// The page's inputs now; none while a chosen template's content has not reached the texts.
export function usePageInputs(): RenderInputs | null {
  const { codeForJsxCompiler, canvasSize, emojiType, curTemplate, templateLoading } = useCreatorPage();
  const fonts = useFontsVersion();
  const template = curTemplate?.name ?? "";
  const text = codeForJsxCompiler ?? "";
  const width = Number(canvasSize.width);
  const height = Number(canvasSize.height);
  const emoji = emojiType || "twemoji";
  return useMemo(
    () => (templateLoading ? null : { template, text, width, height, fonts, emoji }),
    [templateLoading, template, text, width, height, fonts, emoji],
  );
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

// The SVG of exactly these inputs. A text whose JSX cannot be evaluated has no picture.
export async function make_svg(inputs: RenderInputs): Promise<SvgMade> {
  const text = strip_contenteditable(inputs.text);
  const jsx = window.htmlToJsxConverter ? window.htmlToJsxConverter.convert(text) : html_to_jsx(text);
  const tree = await evaluate_jsx(jsx);
  if (!tree) return { inputs };
  try {
    const result = await render_svg(tree, used_fonts(text), inputs.width, inputs.height, inputs.emoji);
    if (!result) return { inputs };
    return "svg" in result ? { inputs, ...result } : { inputs, error: result.error };
  } catch (e) {
    // A font that cannot be read ends the render: the console says why, the preview shows nothing.
    console.error("render failed:", e);
    return { inputs, error: message(e) };
  }
}

// The PNG of an SVG at its inputs' canvas: twice the size where that is made, the
// single size when the double one fails or is not made.
export async function make_png(svg: string, inputs: RenderInputs): Promise<PngMade> {
  const { width, height } = inputs;
  if (wants_double_png(width, height)) {
    const double = await svg_to_png(svg, width * 2, height * 2, "PNG 2x");
    if (!("error" in double)) return { inputs, ...double, final: true };
  }
  const single = await svg_to_png(svg, width, height, "PNG");
  return "error" in single ? { inputs, error: single.error, final: true } : { inputs, ...single, final: true };
}

// What saving writes for these inputs: the result kept for exactly them, else one made now.
export async function svg_for(inputs: RenderInputs): Promise<{ svg: string } | { error: string }> {
  const kept = window.creator.svg;
  if (kept?.text && same_inputs(kept.inputs, inputs)) return { svg: kept.text };
  const made = await make_svg(inputs);
  return made.svg ? { svg: made.svg } : { error: made.error || "content is required" };
}

export async function png_for(inputs: RenderInputs): Promise<{ data: number[] } | { error: string }> {
  const kept = window.creator.png;
  if (kept?.data?.length && kept.final && same_inputs(kept.inputs, inputs)) return { data: kept.data };
  const svg = await svg_for(inputs);
  if ("error" in svg) return svg;
  const made = await make_png(svg.svg, inputs);
  return made.data?.length ? { data: made.data } : { error: made.error || "content is required" };
}

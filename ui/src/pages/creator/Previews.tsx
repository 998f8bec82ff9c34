import { Spinner } from "@heroui/react";
import { ReactNode, useEffect, useMemo, useRef, useState } from "react";
import toast from "react-hot-toast";
import { human_byte_size } from "../../i18n/text";
import { useCreatorPage } from "./page_state";
import { evaluate_jsx } from "./evaluate";
import { fonts_missing, usable_fonts } from "./fonts";
import { NoFontNotice, useFontsVersion } from "./NoFontNotice";
import { html_to_jsx, strip_contenteditable, used_fonts } from "./html_to_jsx";
import { RenderGuard } from "./render_guard";
import { render_svg, svg_size, svg_to_png, wants_double_png } from "./render";

const QUIET_MS = 400;
const RETRY_MS = 400;
const RETRIES = 5;

type Shown = { url: string; error: string; status: string };
const EMPTY: Shown = { url: "", error: "", status: "" };

function PreviewBox({ shown, alt, bar, size, busy }: { shown: Shown; alt: string; bar: string; size: string; busy?: boolean }) {
  const { canvasBgValue, canvasBgColor } = useCreatorPage();
  useFontsVersion();
  let body: ReactNode = null;
  if (fonts_missing()) body = <NoFontNotice />;
  else if (shown.error) body = <div className="m-auto p-4 text-center text-red-500">Error: {shown.error}</div>;
  else if (shown.url) body = <img src={shown.url} alt={alt} className="m-auto max-h-full max-w-full object-contain" />;
  return (
    <div className="flex h-full w-full flex-col">
      <div className="relative flex min-h-0 flex-1" style={{ background: canvasBgValue, backgroundColor: canvasBgColor }}>
        {body}
        {busy ? <Spinner className="absolute inset-0 m-auto" /> : null}
      </div>
      <div className="bottom-bar justify-between" aria-label={bar}>
        <span>{shown.url && !shown.error ? shown.status : ""}</span>
        <span>{size}</span>
      </div>
    </div>
  );
}

export function SvgPreview() {
  const { codeForJsxCompiler, canvasSize, emojiType, setSvgForPngRender, templateLoading, T } = useCreatorPage();
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState<Shown>(EMPTY);
  const guard = useRef(new RenderGuard());
  const fontRetries = useRef(0);
  const fontsVersion = useFontsVersion();

  // Worked out in the render itself, so a render never pairs a new text with the inputs of an older one.
  const text = strip_contenteditable(codeForJsxCompiler ?? "");
  const jsx = useMemo(() => (window.htmlToJsxConverter ? window.htmlToJsxConverter.convert(text) : html_to_jsx(text)), [text]);
  const lastFonts = useRef<string[]>([]);
  const fonts = useMemo(() => {
    const next = used_fonts(text);
    if (JSON.stringify(next) !== JSON.stringify(lastFonts.current)) lastFonts.current = next;
    return lastFonts.current;
  }, [text]);
  const width = Number(canvasSize.width);
  const height = Number(canvasSize.height);

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      if (usable_fonts()) return;
      // The page says why there is no image; a reload of the fonts comes back here.
      if (fonts_missing()) return;
      if (fontRetries.current >= RETRIES) {
        toast.error(T("Font data is not loaded yet"));
        return;
      }
      fontRetries.current += 1;
      timer = setTimeout(check, RETRY_MS);
    };
    check();
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the renders follow their inputs only
  }, [jsx, width, height, emojiType, fonts, fontsVersion]);

  // The tree together with the JSX it came from: a tree of an older text is never drawn.
  const [evaluated, setEvaluated] = useState<{ jsx: string; tree: ReactNode } | null>(null);
  useEffect(() => {
    let current = true;
    // JSX that cannot be evaluated gives no tree, so the previous image stays.
    evaluate_jsx(jsx).then((tree) => current && tree && setEvaluated({ jsx, tree }));
    return () => {
      current = false;
    };
  }, [jsx]);

  useEffect(() => {
    // Any change of the inputs makes a render in flight stale: it never shows.
    const ticket = guard.current.begin();
    if (templateLoading) {
      // The previous template's images are neither shown nor saved for the chosen one.
      window.creator.svg = { text: "" };
      window.creator.png = {};
      setShown(EMPTY);
      setSvgForPngRender(null);
      setBusy(true);
      return;
    }
    const tree = evaluated?.jsx === jsx ? evaluated.tree : null;
    // Without a font no render can draw the text: none is started.
    if (!tree || !usable_fonts()) {
      setBusy(false);
      return;
    }
    const timer = setTimeout(async () => {
      window.creator.svg = { text: "" };
      window.creator.png = {};
      setBusy(true);
      try {
        const result = await render_svg(tree, fonts, width, height, emojiType);
        if (!guard.current.is_latest(ticket)) return;
        if (result && "svg" in result) {
          window.creator.svg = { text: result.svg };
          setShown({ url: result.url, error: "", status: result.status });
          setSvgForPngRender(result.svg);
        } else {
          setShown((s) => ({ ...s, error: result?.error ?? "" }));
          setSvgForPngRender(null);
        }
      } catch (e) {
        console.error("render failed:", e);
      } finally {
        if (guard.current.is_latest(ticket)) setBusy(false);
      }
    }, QUIET_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the renders follow their inputs only
  }, [evaluated, jsx, fonts, width, height, emojiType, fontsVersion, templateLoading]);

  const svgText = window.creator.svg?.text as string | undefined;
  const size = svgText ? human_byte_size(new TextEncoder().encode(svgText).length) : "";
  return <PreviewBox shown={shown} alt="svg-preview" bar="svg-bottom-bar" size={size} busy={busy} />;
}

export function PngPreview() {
  const { svgForPngRender, canvasSize } = useCreatorPage();
  const [shown, setShown] = useState<Shown>(EMPTY);
  const guard = useRef(new RenderGuard());

  useEffect(() => {
    // A PNG render of an older SVG or canvas never shows.
    const ticket = guard.current.begin();
    const width = Number(canvasSize.width);
    const height = Number(canvasSize.height);
    if (!svgForPngRender) {
      // No SVG stands for the current text: neither does any PNG.
      window.creator.png = {};
      setShown((s) => {
        if (s.url) URL.revokeObjectURL(s.url);
        return EMPTY;
      });
      return;
    }
    // An SVG drawn for another canvas waits for the one of this canvas, never cut to it.
    const own = svg_size(svgForPngRender);
    if (own && (own.width !== width || own.height !== height)) {
      window.creator.png = {};
      return;
    }
    const timer = setTimeout(async () => {
      window.creator.png = {};
      setShown((s) => ({ ...s, error: "" }));
      const show = (step: Awaited<ReturnType<typeof svg_to_png>>) => {
        if (!guard.current.is_latest(ticket)) return false;
        if ("error" in step) {
          setShown((s) => ({ ...s, error: step.error }));
          return false;
        }
        window.creator.png = { data: step.data, blob: step.blob };
        setShown((s) => {
          if (s.url) URL.revokeObjectURL(s.url);
          return { url: URL.createObjectURL(step.blob), error: "", status: step.status };
        });
        return true;
      };
      show(await svg_to_png(svgForPngRender, width, height, "PNG"));
      if (guard.current.is_latest(ticket) && wants_double_png(width, height))
        show(await svg_to_png(svgForPngRender, width * 2, height * 2, "PNG 2x"));
    }, QUIET_MS);
    return () => clearTimeout(timer);
  }, [svgForPngRender, canvasSize.width, canvasSize.height]);

  const blob = window.creator.png?.blob as Blob | undefined;
  return <PreviewBox shown={shown} alt="png-preview" bar="png-bottom-bar" size={blob ? human_byte_size(blob.size) : ""} />;
}

import { Spinner } from "@heroui/react";
import { ReactNode, useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import { human_byte_size } from "../../i18n/text";
import { useCreatorPage } from "./page_state";
import { fonts_missing, usable_fonts } from "./fonts";
import { NoFontNotice, useFontsVersion } from "./NoFontNotice";
import { PngMade, SvgMade, make_svg, same_inputs, usePageInputs } from "./made";
import { svg_to_png, wants_double_png } from "./render";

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
  const { setSvgForPngRender, T } = useCreatorPage();
  const inputs = usePageInputs();
  const [busy, setBusy] = useState(false);
  const [made, setMade] = useState<SvgMade | null>(null);
  const fontRetries = useRef(0);
  const fontsVersion = useFontsVersion();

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
  }, [inputs, fontsVersion]);

  useEffect(() => {
    // Still loading a template: its picture is not there yet.
    if (!inputs) {
      setBusy(true);
      return;
    }
    // Without a font no render can draw the text: none is started.
    if (!usable_fonts()) {
      setBusy(false);
      return;
    }
    let current = true;
    const timer = setTimeout(async () => {
      setBusy(true);
      const result = await make_svg(inputs);
      // A result of inputs that are no longer the page's is dropped: nothing shows or saves it.
      if (!current) return;
      if (result.svg) window.creator.svg = { text: result.svg, inputs };
      setSvgForPngRender(result.svg ? { text: result.svg, inputs } : null);
      setMade(result);
      setBusy(false);
    }, QUIET_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the renders follow their inputs only
  }, [inputs]);

  const own = made && same_inputs(made.inputs, inputs) ? made : null;
  const shown: Shown = own ? { url: own.url ?? "", error: own.error ?? "", status: own.status ?? "" } : EMPTY;
  const size = own?.svg ? human_byte_size(new TextEncoder().encode(own.svg).length) : "";
  return <PreviewBox shown={shown} alt="svg-preview" bar="svg-bottom-bar" size={size} busy={busy} />;
}

type PngShown = PngMade & { url: string };

export function PngPreview() {
  const { svgForPngRender } = useCreatorPage();
  const inputs = usePageInputs();
  const [made, setMade] = useState<PngShown | null>(null);
  // Only an SVG made from the page's inputs now is drawn into a PNG.
  const source = svgForPngRender && same_inputs(svgForPngRender.inputs, inputs) ? svgForPngRender : null;

  useEffect(() => {
    if (!source) return;
    let current = true;
    const { text, inputs: from } = source;
    const double = wants_double_png(from.width, from.height);
    const show = (step: Awaited<ReturnType<typeof svg_to_png>>, final: boolean) => {
      if (!current) return;
      if ("error" in step) {
        setMade((m) => ({ ...(m && same_inputs(m.inputs, from) ? m : { url: "" }), inputs: from, error: step.error, final }));
        return;
      }
      window.creator.png = { data: step.data, blob: step.blob, inputs: from, final };
      setMade({ inputs: from, ...step, final, url: URL.createObjectURL(step.blob) });
    };
    const timer = setTimeout(async () => {
      show(await svg_to_png(text, from.width, from.height, "PNG"), !double);
      if (current && double) show(await svg_to_png(text, from.width * 2, from.height * 2, "PNG 2x"), true);
    }, QUIET_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [source]);

  // Each object address lives as long as it is the one kept.
  useEffect(() => {
    const url = made?.url;
    return () => {
      if (url) URL.revokeObjectURL(url);
    };
  }, [made?.url]);

  const own = made && same_inputs(made.inputs, inputs) ? made : null;
  const shown: Shown = own ? { url: own.url, error: own.error ?? "", status: own.status ?? "" } : EMPTY;
  return <PreviewBox shown={shown} alt="png-preview" bar="png-bottom-bar" size={own?.blob ? human_byte_size(own.blob.size) : ""} />;
}

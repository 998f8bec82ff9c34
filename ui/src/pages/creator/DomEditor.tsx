import { useEffect, useRef, useState } from "react";
import { DomContextMenu, MenuTarget } from "./DomContextMenu";

type Props = {
  code: string;
  bgValue: string;
  bgColor: string;
  width: number;
  height: number;
  tip: string;
  setTip: (tip: string) => void;
  onChange: (html: string) => void;
};

function frame_style(bgValue: string, bgColor: string): string {
  return [
    "* { scrollbar-width: none; caret-color: #1e6fff; }",
    "*::-webkit-scrollbar { display: none; }",
    `html, body { margin: 0; padding: 0; color: black; background: ${bgValue}; background-color: ${bgColor}; overflow: hidden; }`,
    "#dom-canvas * { padding-top: 4px; padding-bottom: 4px; margin: 0; }",
  ].join("\n");
}

const FIELDS = "input, textarea, select";

// The visual editor: the content lives in a frame that runs none of its scripts
// (sandboxed without allow-scripts); the page reads and changes its document.
export function DomEditor({ code, bgValue, bgColor, width, height, tip, setTip, onChange }: Props) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const report = useRef(onChange);
  report.current = onChange;
  const tipRef = useRef({ tip, setTip });
  tipRef.current = { tip, setTip };

  const send = (container: HTMLElement) => {
    if (container.innerHTML) report.current(container.innerHTML);
  };

  const setup_document = (doc: Document): HTMLElement => {
    let container = doc.getElementById("dom-canvas");
    if (container) return container;
    container = doc.createElement("div");
    container.id = "dom-canvas";
    doc.body.appendChild(container);
    const body = doc.body;
    new MutationObserver(() => send(container!)).observe(body, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
    });
    const win = doc.defaultView!;
    win.addEventListener("beforeunload", (e) => {
      e.preventDefault();
      e.returnValue = "";
    });
    doc.addEventListener("click", (e) => {
      setMenu(null);
      if ((e.target as Element | null)?.closest?.("a[href]")) e.preventDefault();
    });
    win.addEventListener("blur", () => setMenu(null));
    doc.addEventListener("contextmenu", (e) => {
      e.preventDefault();
      const target = e.target as HTMLElement | null;
      if (!target || target === container || !container!.contains(target)) return;
      const rect = frameRef.current!.getBoundingClientRect();
      setMenu({ id: Date.now() + Math.random(), element: target, x: rect.left + e.clientX, y: rect.top + e.clientY });
      if (tipRef.current.tip) tipRef.current.setTip("");
    });
    return container;
  };

  const load = () => {
    const doc = frameRef.current?.contentDocument;
    if (!doc?.body) return;
    const container = setup_document(doc);
    let style = doc.getElementById("dom-canvas-style") as HTMLStyleElement | null;
    if (!style) {
      style = doc.createElement("style");
      style.id = "dom-canvas-style";
      doc.head.appendChild(style);
    }
    const css = frame_style(bgValue, bgColor);
    if (style.textContent !== css) style.textContent = css;
    container.innerHTML = code;
    for (const field of Array.from(container.querySelectorAll<HTMLInputElement>(FIELDS))) {
      field.addEventListener("input", () => {
        field.setAttribute("defaultValue", field.value);
        send(container);
      });
    }
    setMenu(null);
    send(container);
  };

  useEffect(() => {
    load();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the content is reloaded only when its inputs change
  }, [code, bgValue, bgColor]);

  return (
    <>
      <iframe
        ref={frameRef}
        title="dom-editor"
        aria-label="dom-editor"
        sandbox="allow-same-origin"
        srcDoc="<!DOCTYPE html><html><head></head><body></body></html>"
        className="creator-frame"
        style={{ width, height, left: 0, top: 0 }}
        onLoad={load}
      />
      {menu ? <DomContextMenu key={menu.id} target={menu} frame={frameRef.current} onClose={() => setMenu(null)} /> : null}
    </>
  );
}

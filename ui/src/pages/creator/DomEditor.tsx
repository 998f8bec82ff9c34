import { useEffect, useRef, useState } from "react";
import { DomContextMenu, MenuTarget } from "./DomContextMenu";
import { frame_scale } from "./frame_scale";
import { shell_listen } from "../../bridge/shell";
import { SpokenKey, named_by } from "../../shared/a11y";

// The shell hands on a menu asked for from the keyboard: the frame runs no listener.
export const KEY_MENU_EVENT = "shell://context-menu-key";

type Props = {
  code: string;
  bgValue: string;
  bgColor: string;
  width: number;
  height: number;
  // The key of the frame's spoken name.
  name?: SpokenKey;
  tip: string;
  setTip: (tip: string) => void;
  onChange: (html: string) => void;
};

function frame_style(bgValue: string, bgColor: string): string {
  return [
    "* { scrollbar-width: none; caret-color: #1e6fff; }",
    "*::-webkit-scrollbar { display: none; }",
    `html, body { margin: 0; padding: 0; color: black; background: ${bgValue}; background-color: ${bgColor}; overflow: hidden; }`,
    // The content's root sizes itself against the canvas, as it does in the renderer.
    "html, body, #dom-canvas { width: 100%; height: 100%; }",
    "#dom-canvas * { padding-top: 4px; padding-bottom: 4px; margin: 0; }",
  ].join("\n");
}

const FIELDS = "input, textarea, select";
const FRAME_DOC = "<!DOCTYPE html><html><head></head><body></body></html>";
const FIELD_POLL_MS = 250;

// The caret position under a point of the frame.
function caret_at(doc: Document, x: number, y: number): Range | null {
  return doc.caretRangeFromPoint?.(x, y) ?? null;
}

function editable_host(node: Node): HTMLElement | null {
  const el = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  return (el?.closest('[contenteditable]:not([contenteditable="false"])') as HTMLElement | null) ?? null;
}

// The visual editor: the content lives in a frame that runs no script (sandboxed
// without allow-scripts). Such a frame calls no event listener either, not even the
// page's own, so the pointer is taken by a cover over the frame: it places the caret,
// selects and opens the style menu through the frame's document. Typing goes to the
// frame itself, and changes come back through a mutation observer, which belongs to
// the page. Links lead nowhere: the frame never receives a click, and a link taken
// from the keyboard opens a new window, which the sandbox refuses. Should the frame
// leave its document all the same, the document is put back with the latest content.
export function DomEditor({ code, bgValue, bgColor, width, height, name, tip, setTip, onChange }: Props) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const dragging = useRef(false);
  const report = useRef(onChange);
  report.current = onChange;
  // The content the frame holds: the text loaded last, or the edits reported since.
  const shown = useRef<string | null>(null);

  const send = (container: HTMLElement) => {
    if (!container.innerHTML) return;
    shown.current = container.innerHTML;
    report.current(container.innerHTML);
  };

  const setup_document = (doc: Document): HTMLElement => {
    let container = doc.getElementById("dom-canvas");
    if (container) return container;
    container = doc.createElement("div");
    container.id = "dom-canvas";
    doc.body.appendChild(container);
    new MutationObserver(() => send(container!)).observe(doc.body, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
    });
    return container;
  };

  const load = (text: string) => {
    shown.current = text;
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
    if (!doc.querySelector("base")) {
      const base = doc.createElement("base");
      base.target = "_blank";
      doc.head.prepend(base);
    }
    container.innerHTML = text;
    setMenu(null);
    send(container);
  };

  useEffect(() => {
    load(code);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the content is reloaded only when its inputs change
  }, [code, bgValue, bgColor]);

  // A new document in the frame: its own one takes the latest content; any other
  // (a link followed in spite of all) is replaced by its own one.
  const frameLoaded = () => {
    const frame = frameRef.current;
    if (!frame) return;
    if (!frame.contentDocument?.URL.startsWith("about:")) {
      setMenu(null);
      frame.setAttribute("srcdoc", FRAME_DOC);
      return;
    }
    load(shown.current ?? code);
  };

  // A typed value of a form field is kept in its "defaultValue" attribute, so the
  // reported HTML holds it; the frame reports no input event, so the focused field is read.
  useEffect(() => {
    const timer = setInterval(() => {
      const field = frameRef.current?.contentDocument?.activeElement as HTMLInputElement | null;
      if (!field?.matches?.(FIELDS)) return;
      const kept = field.getAttribute("defaultValue") ?? field.defaultValue;
      if (field.value !== kept) field.setAttribute("defaultValue", field.value);
    }, FIELD_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  useEffect(() => {
    const up = () => (dragging.current = false);
    // A press anywhere but on the menu or a list it opened closes the menu.
    const press = (e: MouseEvent) => {
      const on = e.target as Element | null;
      if (!on?.closest?.(`[aria-label="dom-context-menu"], [aria-label="dom-editor-cover"], [role="listbox"], [role="dialog"]`)) setMenu(null);
    };
    window.addEventListener("mouseup", up);
    document.addEventListener("mousedown", press);
    return () => {
      window.removeEventListener("mouseup", up);
      document.removeEventListener("mousedown", press);
    };
  }, []);

  // The menu key or Shift+F10 while the canvas has the focus: the menu of the element at the caret.
  const fromKeyboard = useRef(() => {});
  fromKeyboard.current = () => {
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    const container = doc?.getElementById("dom-canvas");
    if (!frame || !doc || !container || document.activeElement !== frame) return;
    const node = doc.getSelection()?.anchorNode ?? doc.activeElement;
    const el = node && (node.nodeType === Node.ELEMENT_NODE ? (node as HTMLElement) : node.parentElement);
    if (!el || el === container || !container.contains(el)) return;
    const rect = frame.getBoundingClientRect();
    const box = el.getBoundingClientRect();
    const s = frame_scale(frame);
    setMenu({ id: Date.now() + Math.random(), element: el, x: rect.left + box.left * s, y: rect.top + box.bottom * s, keyboard: true });
    if (tip) setTip("");
  };
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let gone = false;
    shell_listen(KEY_MENU_EVENT, () => fromKeyboard.current())
      .then((off) => (gone ? off() : (unlisten = off)))
      .catch(() => {});
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // A menu opened from the keyboard gives the focus back to the canvas.
  const closeMenu = () => {
    if (menu?.keyboard) frameRef.current?.contentWindow?.focus();
    setMenu(null);
  };

  // A point of the page in the frame's own coordinates.
  const point = (e: React.MouseEvent) => {
    const rect = frameRef.current!.getBoundingClientRect();
    const s = frame_scale(frameRef.current);
    return { x: (e.clientX - rect.left) / s, y: (e.clientY - rect.top) / s };
  };

  const onMouseDown = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    setMenu(null);
    const frame = frameRef.current;
    const doc = frame?.contentDocument;
    if (!frame || !doc) return;
    const { x, y } = point(e);
    frame.contentWindow?.focus();
    const target = doc.elementFromPoint(x, y) as HTMLElement | null;
    if (target?.matches(FIELDS)) {
      target.focus();
      return;
    }
    const range = caret_at(doc, x, y);
    const selection = doc.getSelection();
    if (!range || !selection) return;
    editable_host(range.startContainer)?.focus({ preventScroll: true });
    if (e.shiftKey && selection.rangeCount > 0) selection.extend(range.startContainer, range.startOffset);
    else selection.collapse(range.startContainer, range.startOffset);
    if (e.detail === 2) {
      selection.modify("move", "backward", "word");
      selection.modify("extend", "forward", "word");
    } else if (e.detail >= 3) {
      selection.modify("move", "backward", "paragraphboundary");
      selection.modify("extend", "forward", "paragraphboundary");
    }
    dragging.current = e.detail === 1;
  };

  const onMouseMove = (e: React.MouseEvent) => {
    if (!dragging.current || !(e.buttons & 1)) return;
    const doc = frameRef.current?.contentDocument;
    const { x, y } = point(e);
    const range = doc && caret_at(doc, x, y);
    if (range) doc.getSelection()?.extend(range.startContainer, range.startOffset);
  };

  const onContextMenu = (e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const doc = frameRef.current?.contentDocument;
    const container = doc?.getElementById("dom-canvas");
    if (!doc || !container) return;
    const { x, y } = point(e);
    const target = doc.elementFromPoint(x, y) as HTMLElement | null;
    if (!target || target === container || !container.contains(target)) return;
    setMenu({ id: Date.now() + Math.random(), element: target, x: e.clientX, y: e.clientY });
    if (tip) setTip("");
  };

  return (
    <>
      <iframe
        ref={frameRef}
        title="dom-editor"
        aria-label="dom-editor"
        {...(name ? named_by([name]) : {})}
        sandbox="allow-same-origin"
        srcDoc={FRAME_DOC}
        className="creator-frame"
        style={{ width, height, left: 0, top: 0 }}
        onLoad={frameLoaded}
      />
      <div
        aria-label="dom-editor-cover"
        className="absolute cursor-text"
        style={{ width, height, left: 0, top: 0 }}
        onMouseDown={onMouseDown}
        onMouseMove={onMouseMove}
        onContextMenu={onContextMenu}
      />
      {menu ? (
        <DomContextMenu key={menu.id} target={menu} frame={frameRef.current} onClose={closeMenu} />
      ) : null}
    </>
  );
}

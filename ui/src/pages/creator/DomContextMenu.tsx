import { Button, Input } from "@heroui/react";
import { useEffect, useRef, useState } from "react";
import { LuRotateCcw, LuX } from "react-icons/lu";
import { useCreatorPage } from "./page_state";
import { ColorPicker } from "./ColorPicker";
import { FontSelect } from "./FontSelect";
import { frame_scale } from "./frame_scale";
import { Handle, named_by } from "../../shared/a11y";

// keyboard: opened from the keyboard, so it takes the focus.
export type MenuTarget = { id: number; element: HTMLElement; x: number; y: number; keyboard?: boolean };

export const DEFAULT_FONT_SIZE = 12;

export function leading_size(fontSize: string): number {
  const n = parseInt(fontSize, 10);
  return Number.isFinite(n) ? n : DEFAULT_FONT_SIZE;
}

export function font_family_text(names: string[]): string {
  return names.map((n) => `"${n}"`).join(", ");
}

const block = (e: { preventDefault: () => void; stopPropagation: () => void }) => {
  e.preventDefault();
  e.stopPropagation();
};

// The style menu of one element of the visual editor.
export function DomContextMenu({ target, frame, onClose }: { target: MenuTarget; frame: HTMLIFrameElement | null; onClose: () => void }) {
  const { T } = useCreatorPage();
  const el = target.element;
  const [size, setSize] = useState("");
  const [color, setColor] = useState("");
  const [bg, setBg] = useState("");
  const [box, setBox] = useState({ left: 0, top: 0, width: 0, height: 0 });
  const menuRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (target.keyboard) menuRef.current?.querySelector<HTMLElement>("button:not([aria-label='close-menu']), input")?.focus();
  }, [target]);

  useEffect(() => {
    const s = leading_size(el.style.fontSize);
    el.style.fontSize = `${s}px`;
    setSize(String(s));
    setColor(el.style.color);
    setBg(el.style.backgroundColor);
  }, [el]);

  useEffect(() => {
    const rect = frame?.getBoundingClientRect();
    const inner = el.getBoundingClientRect();
    const s = frame_scale(frame);
    setBox({ left: (rect?.left ?? 0) + inner.left * s, top: (rect?.top ?? 0) + inner.top * s, width: el.clientWidth * s, height: el.clientHeight * s });
  }, [el, frame, size]);

  const changeSize = (value: string) => {
    setSize(value);
    if (value === "") el.style.removeProperty("font-size");
    else el.style.fontSize = `${Math.max(1, Number(value))}px`;
  };

  return (
    <>
      <div
        className="pointer-events-none fixed z-40"
        style={{ ...box, outline: "2px dashed #1e6fff" }}
        onContextMenu={block}
      />
      <div
        ref={menuRef}
        aria-label="dom-context-menu"
        onKeyDown={(e) => {
          // Escape from the menu itself; a list it opened (drawn elsewhere) closes on its own.
          if (e.key === "Escape" && menuRef.current?.contains(e.target as Node)) onClose();
        }}
        role="dialog"
        {...named_by(["app.creator.a11y.style_menu"])}
        className="fixed z-50 flex flex-col gap-2 rounded-lg border border-white/20 bg-black p-3 pt-5"
        style={{ left: target.x, top: target.y }}
        onContextMenu={block}
      >
        <button aria-label="close-menu" {...named_by(["app.creator.a11y.close_menu"])} className="absolute left-1 top-1 text-white/60" onClick={onClose}>
          <LuX size={12} />
        </button>
        <div className="w-[20rem]">
          <FontSelect
            label="app.option.select_font"
            family={el.style.fontFamily}
            onChange={(names) => {
              el.style.fontFamily = font_family_text(names);
            }}
          />
        </div>
        <div className="flex w-[20rem] items-center gap-2">
          <Handle label="font-size" className="flex-1">
            <Input label={T("app.creator.font_size")} size="sm" type="number" min={1} value={size} onValueChange={changeSize} />
          </Handle>
          <Button isIconOnly size="sm" variant="light" aria-label="reset-font-size" {...named_by(["app.creator.a11y.reset_font_size"])} onPress={() => changeSize(String(DEFAULT_FONT_SIZE))}>
            <LuRotateCcw />
          </Button>
        </div>
        <div className="flex w-[20rem] items-center gap-2">
          <ColorPicker
            label={T("app.creator.text_color")}
            value={color}
            onChange={(v) => {
              setColor(v);
              el.style.color = v;
            }}
          />
          <Button isIconOnly size="sm" variant="light" aria-label="reset-text-color" {...named_by(["app.creator.a11y.reset_text_color"])} onPress={() => { setColor(""); el.style.removeProperty("color"); }}>
            <LuRotateCcw />
          </Button>
        </div>
        <div className="flex w-[20rem] items-center gap-2">
          <ColorPicker
            label={T("app.creator.bg_color")}
            value={bg}
            onChange={(v) => {
              setBg(v);
              el.style.backgroundColor = v;
            }}
          />
          <Button isIconOnly size="sm" variant="light" aria-label="reset-bg-color" {...named_by(["app.creator.a11y.reset_bg_color"])} onPress={() => { setBg(""); el.style.removeProperty("background-color"); }}>
            <LuRotateCcw />
          </Button>
        </div>
      </div>
    </>
  );
}

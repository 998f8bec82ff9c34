import { Button, ButtonGroup, Tooltip } from "@heroui/react";
import { Suspense, lazy, useLayoutEffect, useRef, useState } from "react";
import { useCreatorPage } from "./page_state";
import { bgDotsWhite } from "../../state/creator";
import { BackgroundSwitch } from "./BackgroundSwitch";
import { ConfigModal } from "./ConfigModal";
import { DomEditor } from "./DomEditor";
import { TemplateModal } from "./TemplateModal";
import { background_switched, code_editor_changed, dom_editor_reported } from "./text_flow";
import { TOOLTIP } from "./tooltip";
import { named_by } from "../../shared/a11y";

// The code editor is large: it is loaded once the page is up.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

const TIP = "app.creator.tip.dom_right_click_menu";

// The canvas drawn whole in its pane, as the previews draw their images: never larger than it is.
function useFitScale(width: number, height: number) {
  const pane = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = pane.current;
    if (!el) return;
    const measure = () => setRoom({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);
  const fit = room.width > 0 && room.height > 0 && width > 0 && height > 0 ? Math.min(1, room.width / width, room.height / height) : 1;
  return { pane, scale: fit };
}

export function EditorTabs() {
  const state = useCreatorPage();
  const { T, canvasSize, canvasBgValue, canvasBgColor, codeForCodeEditor, codeForDomEditor } = state;
  const [editor, setEditor] = useState<string>(window.creator.curEditor);
  const [tip, setTip] = useState(TIP);
  const choose = (which: "code" | "dom") => {
    window.creator.curEditor = which;
    setEditor(which);
  };
  // Editors mounted again (the page entered again, the layout turned) start from the
  // latest text, not from the one last loaded into each; a new load replaces it.
  const [atMount] = useState(() => ({ code: codeForCodeEditor, dom: codeForDomEditor, latest: state.codeLatestForEditor }));
  const codeText = atMount.latest && codeForCodeEditor === atMount.code ? atMount.latest : codeForCodeEditor;
  const domText = atMount.latest && codeForDomEditor === atMount.dom ? atMount.latest : codeForDomEditor;
  const width = Number(canvasSize.width);
  const height = Number(canvasSize.height);
  const { pane, scale } = useFitScale(width, height);
  const behind = (active: boolean) => (active ? "z-10" : "z-0 invisible");
  return (
    <div className="flex h-full w-full flex-col">
      <div className="flex items-center justify-between px-2 py-1">
        <ButtonGroup size="sm">
          <Button aria-label="button-code-editor" {...named_by(["app.creator.code_editor"])} variant={editor === "code" ? "solid" : "bordered"} onPress={() => choose("code")}>
            {T("app.creator.code_editor")}
          </Button>
          <Button aria-label="button-dom-editor" {...named_by(["app.creator.dom_editor"])} variant={editor === "dom" ? "solid" : "bordered"} onPress={() => choose("dom")}>
            {T("app.creator.dom_editor")}
          </Button>
        </ButtonGroup>
        <div className="flex items-center gap-1">
          <TemplateModal />
          <ConfigModal />
          <Tooltip content={T("app.creator.canvas.bg_color")} {...TOOLTIP}>
            <div>
              <BackgroundSwitch
                size={16}
                nameProps={named_by(["app.creator.canvas.bg_color"])}
                value={canvasBgValue === bgDotsWhite.value ? "white" : "black"}
                onChange={(color) => background_switched(color, state)}
              />
            </div>
          </Tooltip>
        </div>
      </div>
      <div className="relative min-h-0 flex-1">
        <div className={`absolute inset-0 ${behind(editor === "code")}`}>
          <Suspense fallback={null}>
            <CodeEditor code={codeText} onChange={(text) => code_editor_changed(text, state)} />
          </Suspense>
        </div>
        <div className={`absolute inset-0 flex flex-col ${behind(editor === "dom")}`}>
          <div ref={pane} className="min-h-0 flex-1 overflow-auto">
            <div aria-label="dom-canvas-box" style={{ width: width * scale, height: height * scale }}>
            <div
              className="relative origin-top-left"
              style={{ width, height, transform: scale < 1 ? `scale(${scale})` : undefined, background: canvasBgValue, backgroundColor: canvasBgColor }}
            >
              <DomEditor
                code={domText}
                bgValue={canvasBgValue}
                bgColor={canvasBgColor}
                width={canvasSize.width}
                height={canvasSize.height}
                name="app.creator.a11y.visual_canvas"
                tip={tip}
                setTip={setTip}
                onChange={(html) => dom_editor_reported(html, state)}
              />
            </div>
            </div>
          </div>
          {tip ? <div className="bottom-bar">{T(tip)}</div> : null}
        </div>
      </div>
    </div>
  );
}

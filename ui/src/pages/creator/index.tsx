import { Allotment } from "allotment";
import "allotment/dist/style.css";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { MainLayout } from "../../app/MainLayout";
import { useCreatorPage } from "./page_state";
import { bgDotsBlack } from "../../state/creator";
import { correctCode } from "../../state/correct_code";
import { EditorTabs } from "./EditorTabs";
import { load_system_fonts } from "./fonts";
import { html_to_jsx } from "./html_to_jsx";
import { PreviewTabs } from "./PreviewTabs";
import "./creator.css";

const HORIZONTAL_MIN_WIDTH = 800;
const FONTS_DELAY_MS = 200;

export default function CreatorPage() {
  const state = useCreatorPage();
  const { setShowCreatorPage, canvasBgValue, setCanvasBg } = state;
  const pageRef = useRef<HTMLDivElement>(null);
  const [vertical, setVertical] = useState(false);
  const [ready, setReady] = useState(false);

  useLayoutEffect(() => {
    const page = pageRef.current;
    const test = () => setVertical((page?.clientWidth ?? 0) < HORIZONTAL_MIN_WIDTH);
    test();
    // The page's own size: it follows every window resize, and nothing else can change it unseen.
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(test) : null;
    if (page) observer?.observe(page);
    window.addEventListener("resize", test);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", test);
    };
  }, []);

  useEffect(() => {
    setShowCreatorPage(true);
    // The converter parses into an inert document, so it lives in the page itself.
    window.htmlToJsxConverter = { convert: html_to_jsx };
    if (!canvasBgValue) setCanvasBg(bgDotsBlack);
    const start = state.codeLatestForEditor || state.codeForCodeEditor || state.curTemplate?.content || "";
    const corrected = correctCode({ code: start, silent: true });
    if (!state.codeForCodeEditor) state.setCodeForCodeEditor(corrected);
    state.setCodeForDomEditor(corrected);
    state.setCodeForJsxCompiler(corrected);
    setReady(true);
    const timer = setTimeout(() => {
      if (window.creator.fonts.system) return;
      load_system_fonts().catch((e) => console.error("font.list_system_fonts failed:", e));
    }, FONTS_DELAY_MS);
    return () => clearTimeout(timer);
    // Once per entry of the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set-up runs once per entry of the page
  }, []);

  return (
    <MainLayout>
      <div
        ref={pageRef}
        aria-label="creator-page"
        className={`creator-page h-full w-full ${vertical ? "layout-vertical" : "layout-horizontal"}`}
      >
        {ready ? (
          <Allotment key={vertical ? "v" : "h"} vertical={vertical}>
            <Allotment.Pane minSize={100}>
              <EditorTabs />
            </Allotment.Pane>
            <Allotment.Pane minSize={100}>
              <PreviewTabs />
            </Allotment.Pane>
          </Allotment>
        ) : null}
      </div>
    </MainLayout>
  );
}

import { ReactNode, createContext, createElement, useCallback, useContext, useEffect, useMemo, useState } from "react";
import { invoke_action } from "../bridge/ipc";
import { correctCode } from "./correct_code";
import type { RenderInputs } from "../bridge/globals";

export type { RenderInputs };

export type CanvasSize = { width: number; height: number };
export type TemplateMeta = {
  title?: unknown;
  content_file?: string;
  canvas?: { background?: string; width?: number; height?: number };
};
export type Template = { name: string; meta: TemplateMeta; preview: number[]; content?: string };
export type CanvasBg = { value: string; color: string };
export type SvgForPng = { text: string; inputs: RenderInputs };

export const bgDotsBlack: CanvasBg = {
  value:
    "fixed 0 0 /20px 20px radial-gradient(#ffffff3a 1px, transparent 0),fixed 10px 10px /20px 20px radial-gradient(#ffffff3a 1px, transparent 0)",
  color: "#000000",
};
export const bgDotsWhite: CanvasBg = {
  value:
    "fixed 0 0 /20px 20px radial-gradient(#0000003a 1px, transparent 0),fixed 10px 10px /20px 20px radial-gradient(#0000003a 1px, transparent 0)",
  color: "#eeeeee",
};

// The creator's members, with the template flow.
function useCreatorMembers() {
  const [codeLatestForEditor, setCodeLatestForEditor] = useState("");
  const [codeForCodeEditor, setCodeForCodeEditor] = useState("");
  const [codeForDomEditor, setCodeForDomEditor] = useState("");
  const [codeForJsxCompiler, setCodeForJsxCompiler] = useState("");
  const [svgForPngRender, setSvgForPngRender] = useState<SvgForPng | null>(null);
  const [canvasSize, setCanvasSize] = useState<CanvasSize>({ width: 500, height: 500 });
  const [canvasBgValue, setCanvasBgValue] = useState("");
  const [canvasBgColor, setCanvasBgColor] = useState("");
  const [emojiType, setEmojiType] = useState("twemoji");
  const [templateScope, setTemplateScope] = useState("");
  const [templateCategory, setTemplateCategory] = useState("");
  const [templates, setTemplates] = useState<Template[]>([]);
  const [curTemplate, setCurTemplate] = useState<Template | null>(null);

  const setCanvasBg = useCallback((bg: CanvasBg) => {
    setCanvasBgValue(bg.value);
    setCanvasBgColor(bg.color);
  }, []);

  useEffect(() => {
    if (!templateScope || !templateCategory) return;
    invoke_action("template.list_templates", { scope: templateScope, category: templateCategory })
      .then((reply) => setTemplates(Array.isArray(reply?.content) ? reply.content : []))
      .catch((e) => console.error("template.list_templates failed:", e));
  }, [templateScope, templateCategory]);

  useEffect(() => {
    if (templates.length > 0) setCurTemplate(templates[0]);
  }, [templates]);

  useEffect(() => {
    if (!curTemplate?.name || curTemplate.content !== undefined) return;
    const wanted = curTemplate;
    invoke_action("template.get_template_content", {
      scope: templateScope,
      category: templateCategory,
      template: wanted.name,
      content_file: wanted.meta?.content_file,
    })
      .then((reply) => {
        const content = typeof reply?.content === "string" && reply.content ? reply.content : "<!-- empty -->";
        // A later choice wins over a late reply.
        setCurTemplate((cur) => (cur === wanted ? { ...wanted, content } : cur));
      })
      .catch((e) => {
        console.error("template.get_template_content failed:", e);
        // "" marks a content that could not be read: the texts stay, nothing waits for it.
        setCurTemplate((cur) => (cur === wanted ? { ...wanted, content: "" } : cur));
      });
  }, [curTemplate, templateScope, templateCategory]);

  // Each loaded template replaces the texts, the same one chosen again included.
  const loaded = curTemplate?.content ? curTemplate : null;
  // The template whose content the texts hold: until they do, the chosen one still loads.
  const [textsFrom, setTextsFrom] = useState<Template | null>(null);
  useEffect(() => {
    if (!loaded?.content) return;
    setTextsFrom(loaded);
    const corrected = correctCode({ code: loaded.content, silent: true });
    setCodeLatestForEditor(corrected);
    setCodeForCodeEditor(corrected);
    setCodeForDomEditor(corrected);
    setCodeForJsxCompiler(corrected);
  }, [loaded]);

  // A chosen template whose content has not reached the texts yet: they are still the
  // previous template's, and nothing may be drawn from them for this one.
  const templateLoading = !!curTemplate?.name && (curTemplate.content === undefined || (!!curTemplate.content && textsFrom !== curTemplate));

  const canvas = curTemplate?.meta?.canvas;
  useEffect(() => {
    if (!canvas || typeof canvas !== "object") return;
    if (canvas.background) setCanvasBg(canvas.background === "white" ? bgDotsWhite : bgDotsBlack);
    if (canvas.width && canvas.height) setCanvasSize({ width: canvas.width, height: canvas.height });
  }, [canvas, setCanvasBg]);

  // A new value only when a member changes: the setters never do.
  return useMemo(
    () => ({
      codeLatestForEditor,
      setCodeLatestForEditor,
      codeForCodeEditor,
      setCodeForCodeEditor,
      codeForDomEditor,
      setCodeForDomEditor,
      codeForJsxCompiler,
      setCodeForJsxCompiler,
      svgForPngRender,
      setSvgForPngRender,
      canvasSize,
      setCanvasSize,
      canvasBgValue,
      setCanvasBgValue,
      canvasBgColor,
      setCanvasBgColor,
      setCanvasBg,
      emojiType,
      setEmojiType,
      templateScope,
      setTemplateScope,
      templateCategory,
      setTemplateCategory,
      templates,
      setTemplates,
      curTemplate,
      setCurTemplate,
      templateLoading,
      correctCode,
      bgDotsBlack,
      bgDotsWhite,
    }),
    [codeLatestForEditor, codeForCodeEditor, codeForDomEditor, codeForJsxCompiler, svgForPngRender, canvasSize, canvasBgValue, canvasBgColor, emojiType, templateScope, templateCategory, templates, curTemplate, templateLoading, setCanvasBg],
  );
}

export type CreatorState = ReturnType<typeof useCreatorMembers>;

const CreatorContext = createContext<CreatorState | null>(null);

// The creator's own provider: only what reads the creator draws again when it changes.
export function CreatorProvider({ children }: { children: ReactNode }) {
  return createElement(CreatorContext.Provider, { value: useCreatorMembers() }, children);
}

export function useCreator(): CreatorState {
  const value = useContext(CreatorContext);
  if (!value) throw new Error("useCreator must be used inside AppStateProvider");
  return value;
}

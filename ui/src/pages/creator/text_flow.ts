import { bgDotsBlack, bgDotsWhite } from "../../state/creator";
import { correctCode } from "../../state/correct_code";

// The state members that the exchange between the two editors sets.
type Flow = {
  codeLatestForEditor: string;
  codeForCodeEditor: string;
  setCodeLatestForEditor: (v: string) => void;
  setCodeForCodeEditor: (v: string) => void;
  setCodeForDomEditor: (v: string) => void;
  setCodeForJsxCompiler: (v: string) => void;
  setCanvasBg: (bg: { value: string; color: string }) => void;
};

// Neither editor is fed back its own typing: each change goes to the other editor and the preview.
export function code_editor_changed(text: string, s: Flow): void {
  if (window.creator.curEditor !== "code") return;
  const c = correctCode({ code: text });
  s.setCodeLatestForEditor(c);
  s.setCodeForJsxCompiler(c);
  s.setCodeForDomEditor(c);
}

export function dom_editor_reported(content: string, s: Flow): void {
  if (window.creator.curEditor !== "dom" || content === s.codeForCodeEditor) return;
  const c = correctCode({ code: content, silent: true });
  s.setCodeLatestForEditor(c);
  s.setCodeForCodeEditor(c);
  s.setCodeForJsxCompiler(c);
}

export function background_switched(color: "white" | "black", s: Flow): void {
  s.setCodeForCodeEditor(s.codeLatestForEditor);
  s.setCodeForDomEditor(s.codeLatestForEditor);
  s.setCanvasBg(color === "white" ? bgDotsWhite : bgDotsBlack);
}

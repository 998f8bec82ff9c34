import Editor from "@monaco-editor/react";
import "./monaco_setup";

const FONT_FAMILY = "iaw-mono-var, SF Mono, SFMono-Regular, ui-monospace, Menlo, Consolas, monospace";

export function CodeEditor({ code, onChange }: { code: string; onChange: (text: string) => void }) {
  return (
    <div id="code-editor" className="h-full w-full">
      <Editor
        theme="vs-dark"
        language="html"
        value={code}
        onChange={(value) => onChange(value ?? "")}
        options={{
          fontSize: 14,
          fontWeight: "bold",
          fontFamily: FONT_FAMILY,
          fontLigatures: "'liga', 'calt'",
          letterSpacing: -0.21,
          wordWrap: "on",
          tabSize: 2,
          minimap: { enabled: false },
          smoothScrolling: true,
          cursorSmoothCaretAnimation: "on",
          contextmenu: false,
          automaticLayout: true,
        }}
      />
    </div>
  );
}

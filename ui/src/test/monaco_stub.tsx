// jsdom cannot run the code editor; tests get a text area with the same props.
export const loader = { config: () => {} };

export default function Editor({ value, onChange }: { value?: string; onChange?: (value: string | undefined) => void }) {
  return <textarea aria-label="code-editor-stub" value={value ?? ""} onChange={(e) => onChange?.(e.target.value)} />;
}

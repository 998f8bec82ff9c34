// "rgb(255, 0, 0)" shows as "#ff0000"; other values pass unchanged.
export function to_hex_color(value: string | undefined): string {
  if (!value) return "";
  if (!value.startsWith("rgb")) return value;
  const runs = value.match(/\d+/g);
  if (!runs) return "";
  return "#" + runs.slice(0, 3).map((n) => Math.min(255, Number(n)).toString(16).padStart(2, "0")).join("");
}

export function ColorPicker({
  label,
  value,
  onChange,
}: {
  label: string;
  size?: string;
  value: string | undefined;
  onChange: (value: string) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <span className="w-24 shrink-0 text-white/70">{label}</span>
      {/* A thin frame, so that a black swatch shows on the black menu. */}
      <input
        type="color"
        aria-label="color-picker"
        className="h-6 w-10 cursor-pointer rounded border border-white/30 bg-transparent"
        value={to_hex_color(value) || "#000000"}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

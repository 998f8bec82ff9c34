import { Select, SelectItem } from "@heroui/react";
import { useCreatorPage } from "./page_state";
import { font_display_name, font_key, system_fonts } from "./fonts";
import { Handle } from "../../shared/a11y";

export function preselected_fonts(family: string | undefined, full_names: string[]): string[] {
  return (family ?? "")
    .split(",")
    .map((n) => n.replace(/"/g, "").trim())
    .filter((n) => n && full_names.includes(n));
}

export function FontSelect({
  label,
  variant = "flat",
  family,
  multiple = false,
  onChange,
}: {
  label: string;
  variant?: "flat" | "bordered" | "faded" | "underlined";
  family?: string;
  multiple?: boolean;
  onChange: (names: string[]) => void;
}) {
  const { T } = useCreatorPage();
  const system = system_fonts();
  const fonts = system ? Object.entries(system) : [];
  if (fonts.length === 0) return <div className="text-sm text-white/60">{T("app.option.no_font_data")}</div>;
  const names = fonts.map(([, f]) => f.full_name ?? "");
  const selected = preselected_fonts(family, names).map(font_key);
  return (
    <Handle label="Select Font">
      <Select
        label={T(label)}
        size="sm"
        variant={variant}
        selectionMode={multiple ? "multiple" : "single"}
        defaultSelectedKeys={selected}
        onSelectionChange={(keys) => {
          const chosen = keys === "all" ? fonts.map(([k]) => k) : Array.from(keys as Set<string>);
          onChange(chosen.map((k) => system?.[k]?.full_name).filter((n): n is string => Boolean(n)));
        }}
      >
        {fonts.map(([key, font]) => (
          <SelectItem key={key} textValue={font_display_name(font)}>
            <div className="flex flex-col">
              <span className="text-xs">{font_display_name(font)}</span>
              {font.family_name ? (
                <span className="opacity-50" style={{ fontFamily: font.family_name }}>
                  Abc 123 甲乙丙
                </span>
              ) : null}
            </div>
          </SelectItem>
        ))}
      </Select>
    </Handle>
  );
}

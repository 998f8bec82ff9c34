import type { ReactNode } from "react";
import { useI18n } from "../i18n/use_i18n";

// Names for controls that show no text of their own (icon buttons, say), in the
// interface's language. Such a control keeps its aria-label as the fixed handle that
// automation finds it by; aria-labelledby, which takes precedence for assistive
// technology, points at these texts and at visible text beside them. The texts live
// once per page in SpokenNames, so no control carries a hidden copy in its content.
export const SPOKEN_KEYS = [
  "app.a11y.reveal",
  "app.a11y.open-result",
  "app.a11y.open-failed-result",
  "app.a11y.star",
  "app.a11y.unstar",
  "app.a11y.progress",
  "app.a11y.close",
  "app.a11y.choose-file",
  "app.paths.add-files",
  "app.paths.add-folders",
  "app.paths.clear-selected",
  "app.paths.info",
  "app.paths.cancel",
  "app.marshs.expand-all",
  "app.option.select_save_to_path",
  "app.settings.update.auto-update",
  "app.settings.language.title",
  "app.result.detail.counter.path",
  "app.result.detail.counter.ok",
  "app.result.detail.counter.failed",
  "app.result.detail.counter.ignored",
  "app.file.save_to",
  "app.creator.code_editor",
  "app.creator.dom_editor",
  "app.creator.canvas.bg_color",
  "app.creator.config_summary",
  "app.creator.select_template",
  "app.creator.font_folder.open",
  "app.creator.no_fonts.open_folder",
  "app.creator.no_fonts.reload",
  "app.creator.a11y.visual_canvas",
  "app.creator.a11y.svg_preview",
  "app.creator.a11y.png_preview",
  "app.creator.a11y.style_menu",
  "app.creator.a11y.close_menu",
  "app.creator.a11y.reset_font_size",
  "app.creator.a11y.reset_text_color",
  "app.creator.a11y.reset_bg_color",
] as const;

export type SpokenKey = (typeof SPOKEN_KEYS)[number];

export function spoken_id(key: SpokenKey): string {
  return "spoken-" + key.replace(/\./g, "-");
}

// aria-labelledby for the texts of `keys` followed by the elements of `ids`.
export function named_by(keys: SpokenKey[], ...ids: string[]): { "aria-labelledby": string } {
  return { "aria-labelledby": [...keys.map(spoken_id), ...ids].join(" ") };
}

// For the interface kit's fields, which set an aria-label of their own from the
// label they show: the fixed handle goes on a box around the field, which has no
// role, so nothing reads it, and the field is named by its translated label alone.
export function Handle({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <div aria-label={label} className={className}>
      {children}
    </div>
  );
}

// Drawn once, by the root layout.
export function SpokenNames() {
  const { T } = useI18n();
  return (
    <div hidden>
      {SPOKEN_KEYS.map((key) => (
        <span key={key} id={spoken_id(key)}>
          {T(key)}
        </span>
      ))}
    </div>
  );
}

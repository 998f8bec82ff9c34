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
] as const;

export type SpokenKey = (typeof SPOKEN_KEYS)[number];

export function spoken_id(key: SpokenKey): string {
  return "spoken-" + key.replace(/\./g, "-");
}

// aria-labelledby for the texts of `keys` followed by the elements of `ids`.
export function named_by(keys: SpokenKey[], ...ids: string[]): { "aria-labelledby": string } {
  return { "aria-labelledby": [...keys.map(spoken_id), ...ids].join(" ") };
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

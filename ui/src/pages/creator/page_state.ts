import { useI18n } from "../../i18n/use_i18n";
import { useCreator, useSettings } from "../../state/context";
import { locate_paths } from "../../state/links";

// What the creator's parts read: the lookups, the creator slice, and the two
// things they need from elsewhere.
export function useCreatorPage() {
  const { setShowCreatorPage } = useSettings();
  return { ...useI18n(), ...useCreator(), setShowCreatorPage, locate_paths };
}

export type CreatorPageState = ReturnType<typeof useCreatorPage>;

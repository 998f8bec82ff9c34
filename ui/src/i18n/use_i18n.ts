import { useSyncExternalStore } from "react";
import { I18nClient, get_lang, translate } from "./index";

export type I18n = {
  T: (key: string, args?: unknown[], nested?: boolean) => string;
  get_lang: () => string;
};

const I18N: I18n = { T: translate, get_lang };

const subscribe = (listener: () => void) => {
  const unsubscribe = I18nClient.subscribe(listener);
  return () => {
    unsubscribe();
  };
};

// The lookups, for a component that draws again when a translation is loaded.
export function useI18n(): I18n {
  useSyncExternalStore(subscribe, () => window.app?.translation);
  return I18N;
}

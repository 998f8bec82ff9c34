// Translation client: language choice and key lookup over window.app.translation.

import type { JsonObject } from "../bridge/types";

type Listener = () => void;
const listeners = new Set<Listener>();

function lookup_path(root: unknown, parts: string[]): unknown {
  let node = root;
  for (const part of parts) {
    if (node === null || typeof node !== "object") return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return node;
}

function found(value: unknown): boolean {
  return value !== undefined && value !== null && value !== "" && value !== false;
}

export const I18nClient = {
  get_lang(): string {
    let lang: string | null | undefined = window.app?.config?.ui?.lang;
    const query = new URLSearchParams(window.location.search);
    if (query.has("lang")) lang = query.get("lang");
    if (!lang) lang = document.documentElement.getAttribute("lang");
    // Under the C or POSIX locale the web view reports "C", which names no language.
    if (!lang && /^[a-z]{2,3}([-_]|$)/i.test(navigator.language ?? "")) lang = navigator.language;
    if (!lang) lang = "en";
    return String(lang).toLowerCase().slice(0, 2);
  },

  set_lang(code: string): void {
    if (code) document.documentElement.setAttribute("lang", code);
  },

  translate(key: string, args: unknown[] = [], nested = true): string {
    if (typeof key !== "string") {
      console.error("translate: key is not a text", key);
      return "";
    }
    const translation = window.app?.translation;
    if (!translation || !key) return "";
    let value = nested ? lookup_path(translation, key.split(".")) : translation[key];
    if (!found(value)) value = lookup_path(translation, ["messages", key]);
    if (!found(value)) value = key;
    if (typeof value !== "string") return "";
    let text = value;
    if (Array.isArray(args)) {
      args.forEach((arg, i) => {
        text = text.split(`{${i}}`).join(String(arg));
      });
    }
    return text;
  },

  // Stores a loaded translation and lets the interface redraw in it.
  set_translation(translation: JsonObject): void {
    window.app.translation = translation;
    listeners.forEach((listener) => listener());
  },

  subscribe(listener: Listener): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};

export const get_lang = () => I18nClient.get_lang();
export const set_lang = (code: string) => I18nClient.set_lang(code);
export const translate = (key: string, args: unknown[] = [], nested = true) => I18nClient.translate(key, args, nested);

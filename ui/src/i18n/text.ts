import { get_lang, translate } from "./index";
import type { FunctionProfile } from "../bridge/types";

export function type_tag(value: unknown): string {
  return Object.prototype.toString.call(value);
}

export function localized_text(value: unknown): string {
  if (value === undefined || value === null || value === "") return "";
  if (typeof value === "string") return value;
  if (type_tag(value) !== "[object Object]") return "";
  const map = value as Record<string, unknown>;
  const lang = get_lang();
  for (const candidate of [map[lang], map.en]) {
    if (typeof candidate === "string" && candidate) return candidate;
  }
  const first = Object.values(map).find((v) => typeof v === "string" && v);
  return (first as string | undefined) ?? "";
}

const UNITS = ["B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"];

export function human_byte_size(size: unknown, decimal = true): string {
  const base = decimal ? 1000 : 1024;
  const bytes = typeof size === "number" ? size : typeof size === "string" && size.trim() ? Number(size) : NaN;
  if (!bytes || !Number.isFinite(bytes)) return "0 B";
  const magnitude = Math.abs(bytes);
  let n = Math.floor(Math.log(magnitude) / Math.log(base));
  // The logarithm ratio can land just below a whole number (1e6 in base 1000): settle n exactly.
  if (n + 1 < UNITS.length && magnitude >= Math.pow(base, n + 1)) n += 1;
  if (n > 0 && magnitude < Math.pow(base, n)) n -= 1;
  n = Math.min(Math.max(n, 0), UNITS.length - 1);
  const number = Math.round((bytes / Math.pow(base, n)) * 10) / 10;
  let unit = UNITS[n];
  if (!decimal && n > 0) unit = unit.replace("B", "iB");
  return `${number} ${unit}`;
}

// A function or tool record, or whatever a task holds where one is expected.
export type Titled = { name?: unknown; profile?: FunctionProfile } | null | undefined;

function profile_text(definition: Titled, field: "title" | "summary"): string {
  const value = definition?.profile?.[field];
  if (typeof value === "string") return value;
  if (value && typeof value === "object") {
    const text = (value as Record<string, unknown>)[get_lang()] || value.en;
    if (typeof text === "string") return text;
  }
  return "";
}

export function get_function_title(definition: Titled): string {
  return profile_text(definition, "title") || translate(`app.marshs.${definition?.name}.title`);
}

export function get_function_summary(definition: Titled): string {
  return profile_text(definition, "summary") || translate(`app.marshs.${definition?.name}.summary`);
}

// The locale of the interface's language, for dates and times; the machine's own locale is not asked.
const LOCALES: Record<string, string> = { zh: "zh-CN", en: "en-US" };

export function local_time_text(date: Date): string {
  return date.toLocaleTimeString(LOCALES[get_lang()] ?? "en-US");
}

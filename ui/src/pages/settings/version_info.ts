import { compare_versions } from "../../shared/compare_versions";

// Release notes for the stored language: a map gives that entry, else "en"; a text as is.
export function release_notes(info: unknown, lang: string | undefined): string {
  if (typeof info === "string") return info;
  if (!info || typeof info !== "object" || Array.isArray(info)) return "";
  const map = info as Record<string, unknown>;
  const entry = (lang ? map[lang] : undefined) ?? map.en;
  return typeof entry === "string" ? entry : "";
}

export function is_newer(latest: string, current: string): boolean {
  return compare_versions(latest, current) === 1;
}

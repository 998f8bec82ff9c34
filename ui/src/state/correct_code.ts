import toast from "react-hot-toast";
import { translate } from "../i18n";

const KINDS = ["script", "style", "iframe"] as const;
// Removal order: style, script, iframe.
const REMOVAL_ORDER = ["style", "script", "iframe"] as const;

// The notice's own text is its translation key; the Chinese text stands when
// no translation gives another.
export const TAGS_REMOVED = "不支持 {0} 标签, 已被清除";
export const TAG_JOINER = " 和 ";

function tags_removed_notice(tags: readonly string[]): string {
  const joined = tags.join(translate(TAG_JOINER, [], false) || TAG_JOINER);
  return translate(TAGS_REMOVED, [joined], false) || TAGS_REMOVED.replace("{0}", joined);
}

// An element pair whose opening tag, content and closing tag stand on one line.
const pair = (tag: string) => new RegExp(`<${tag}[^>\\n]*>[^\\n]*?</${tag}>`, "gi");
const self_closing = (tag: string) => new RegExp(`<${tag}[^\\n]*?/>`, "gi");

export function correctCode({ code, silent = false }: { code: string; silent?: boolean }): string {
  let text = (code ?? "").trim();
  const found = KINDS.filter((tag) => pair(tag).test(text));
  for (const tag of REMOVAL_ORDER) text = text.replace(pair(tag), "");
  for (const tag of REMOVAL_ORDER) text = text.replace(self_closing(tag), "");
  if (!silent && found.length > 0) toast.error(tags_removed_notice(found));
  return text;
}

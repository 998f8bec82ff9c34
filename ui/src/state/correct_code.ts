import toast from "react-hot-toast";

const KINDS = ["script", "style", "iframe"] as const;
// Removal order: style, script, iframe.
const REMOVAL_ORDER = ["style", "script", "iframe"] as const;

// An element pair whose opening tag, content and closing tag stand on one line.
const pair = (tag: string) => new RegExp(`<${tag}[^>\\n]*>[^\\n]*?</${tag}>`, "gi");
const self_closing = (tag: string) => new RegExp(`<${tag}[^\\n]*?/>`, "gi");

export function correctCode({ code, silent = false }: { code: string; silent?: boolean }): string {
  let text = (code ?? "").trim();
  const found = KINDS.filter((tag) => pair(tag).test(text));
  for (const tag of REMOVAL_ORDER) text = text.replace(pair(tag), "");
  for (const tag of REMOVAL_ORDER) text = text.replace(self_closing(tag), "");
  if (!silent && found.length > 0) toast.error(`不支持 ${found.join(" 和 ")} 标签, 已被清除`);
  return text;
}

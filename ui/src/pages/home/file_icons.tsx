import { ReactNode } from "react";
import {
  LuBookOpen,
  LuFile,
  LuFileArchive,
  LuFileAudio,
  LuFileCode,
  LuFileImage,
  LuFileJson,
  LuFileSpreadsheet,
  LuFileText,
  LuFileType,
  LuFileVideo,
  LuFolder,
  LuPresentation,
  LuScrollText,
} from "react-icons/lu";
import { BsFiletypeMd, BsFiletypePdf } from "react-icons/bs";

// Tried in this order; "html" is taken by markup before code sees it.
const GROUPS: Array<[string, string[], ReactNode]> = [
  ["image", ["jpg", "jpeg", "png", "gif", "bmp", "ico", "svg", "webp", "tiff", "tif", "heic", "heif", "avif"], <LuFileImage />],
  ["font", ["ttf", "otf", "woff", "woff2", "eot"], <LuFileType />],
  ["video", ["mp4", "mov", "webm", "mkv", "avi", "flv"], <LuFileVideo />],
  ["audio", ["mp3", "m4a", "wav", "flac", "ape", "ogg"], <LuFileAudio />],
  ["text", ["txt", "log", "ini", "cfg", "conf", "env"], <LuFileText />],
  ["markup", ["markdown", "md", "html", "htm"], <BsFiletypeMd />],
  ["data", ["json", "xml", "yaml", "yml", "toml"], <LuFileJson />],
  ["document", ["doc", "docx", "rtx"], <LuScrollText />],
  ["slides", ["ppt", "pptx", "key"], <LuPresentation />],
  ["sheet", ["xls", "xlsx", "numbers", "csv"], <LuFileSpreadsheet />],
  ["pdf", ["pdf"], <BsFiletypePdf />],
  ["ebook", ["mobi", "epub", "azw3"], <LuBookOpen />],
  ["code", ["js", "jsx", "html", "css", "py", "rs", "cpp"], <LuFileCode />],
  ["archive", ["zip", "rar", "7z", "tar", "gz", "iso", "dmg"], <LuFileArchive />],
];

export function file_kind(item: { is_dir?: boolean; is_file?: boolean; ext?: string }): string | null {
  if (item.is_dir) return "folder";
  if (!item.is_file) return null;
  const ext = String(item.ext ?? "").toLowerCase();
  return GROUPS.find(([, exts]) => exts.includes(ext))?.[0] ?? "file";
}

export function FileKindIcon({ item }: { item: { is_dir?: boolean; is_file?: boolean; ext?: string } }) {
  const kind = file_kind(item);
  if (kind === null) return null;
  const icon = kind === "folder" ? <LuFolder /> : kind === "file" ? <LuFile /> : GROUPS.find(([k]) => k === kind)![2];
  return (
    <span data-kind={kind} className="flex shrink-0 text-lg text-white/70">
      {icon}
    </span>
  );
}

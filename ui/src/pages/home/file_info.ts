import { invoke_action } from "../../bridge/ipc";
import type { FileInfo, JsonObject } from "../../bridge/types";
import type { Setter } from "../../state/setter";

type InfoStateProps = { setFileInfos: Setter<Record<string, FileInfo>> };

export const XATTR_GROUP = "Extended file attributes";

// Attribute names become translation keys, where a point would open a new level.
export function with_key_safe_attributes(metadata: JsonObject): JsonObject {
  const attributes = metadata?.[XATTR_GROUP];
  if (!attributes || typeof attributes !== "object" || Array.isArray(attributes)) return metadata;
  const renamed: JsonObject = {};
  for (const [name, value] of Object.entries(attributes)) renamed[name.split(".").join("_")] = value;
  return { ...metadata, [XATTR_GROUP]: renamed };
}

export async function load_file_info({ path, stateProps }: { path: string; stateProps: InfoStateProps }): Promise<FileInfo> {
  const entry: FileInfo = { isLoadingBasic: true, basic: {}, isLoadingMetadata: true, metadata: {} };
  const publish = () => stateProps.setFileInfos((infos) => ({ ...infos, [path]: { ...entry } }));
  publish();
  try {
    const reply = await invoke_action<FileInfo["basic"]>("file.info.basic", { input_file: path });
    entry.basic = reply?.content ?? {};
  } catch (e) {
    console.error("file.info.basic failed:", e);
  }
  entry.isLoadingBasic = false;
  try {
    const reply = await invoke_action<JsonObject>("file.info.metadata", { input_file: path });
    entry.metadata = with_key_safe_attributes(reply?.content ?? {});
  } catch (e) {
    console.error("file.info.metadata failed:", e);
  }
  entry.isLoadingMetadata = false;
  // Information is kept only for paths still selected.
  if (window.app.paths.selected.includes(path)) window.app.paths.infos[path] = entry;
  publish();
  return entry;
}

// Members the basic rows already show, skipped at every level of the metadata.
const SHOWN_ELSEWHERE = new Set([
  "file",
  "exiftool",
  "sourcefile",
  "directory",
  "filename",
  "filesize",
  "filecreatedate",
  "filemodifydate",
  "fileaccessdate",
]);

export type MetadataNode = { name: string; value?: string; children?: MetadataNode[] };

function nodes_of(group: unknown): MetadataNode[] {
  if (!group || typeof group !== "object" || Array.isArray(group)) return [];
  const nodes: MetadataNode[] = [];
  for (const [name, value] of Object.entries(group)) {
    if (SHOWN_ELSEWHERE.has(name.toLowerCase())) continue;
    if (value && typeof value === "object" && !Array.isArray(value)) nodes.push({ name, children: nodes_of(value) });
    else nodes.push({ name, value: value === null || value === undefined ? "" : String(value) });
  }
  return nodes;
}

// The group "File" first, as plain rows, then every member of the metadata.
export function metadata_nodes(metadata: unknown): MetadataNode[] {
  if (!metadata || typeof metadata !== "object") return [];
  return [...nodes_of((metadata as { File?: unknown }).File), ...nodes_of(metadata)];
}

import { Tooltip } from "@heroui/react";
import "./path_text.css";

// "~/a/b.txt" → folder "~/a/", name "b.txt"; a trailing slash stays with the name.
export function split_path_for_display(path: string): { folder: string; name: string } {
  const at = path.lastIndexOf("/", path.length - 2);
  if (at < 0 || at === path.length - 1) return { folder: "", name: path };
  return { folder: path.slice(0, at + 1), name: path.slice(at + 1) };
}

// A path whose file name always shows whole; when the line is short its folder is
// cut from the start, so the folders nearest the name, the ones that tell files
// apart, stay in sight. The whole path is in the tooltip and in the text itself.
export function PathText({ path, id, className }: { path: string; id?: string; className?: string }) {
  const { folder, name } = split_path_for_display(path);
  return (
    <Tooltip content={<span className="break-all">{path}</span>} size="sm" delay={500} closeDelay={0} placement="top-start" className="max-w-[80vw]">
      {/* The tooltip would make the text a Tab stop of its own: the control around it, if any, is the stop.
          The label gives the path in one piece to a name made from it (a link's, a button's). */}
      <span className={"path-text" + (className ? " " + className : "")} id={id} aria-label={path} data-path={path} tabIndex={-1}>
        {folder && (
          <span className="path-text-folder" data-path-part="folder">
            {folder}
          </span>
        )}
        <span className="path-text-name" data-path-part="name">
          {name}
        </span>
      </span>
    </Tooltip>
  );
}

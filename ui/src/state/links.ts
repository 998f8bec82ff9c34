import toast from "react-hot-toast";
import { invoke_action, log_frontend_error, text_of } from "../bridge/ipc";

export const SITE_URL = "https://quillmarsh.app";

function with_query(url: string, param: string): string {
  return url + (url.includes("?") ? "&" : "?") + param;
}

function on_own_site(url: string): boolean {
  try {
    return new URL(url).host === new URL(SITE_URL).host;
  } catch {
    return false;
  }
}

export function link_with_referrer(url: string): string {
  if (url.startsWith("mailto:")) return url;
  if (on_own_site(url)) return with_query(url, "referrer=app");
  return with_query(url, `referrer=${SITE_URL}/?app`);
}

export function open_link(url: string): Promise<void> {
  return invoke_action("url.open", { url: link_with_referrer(url) }).then(
    () => undefined,
    (e) => {
      toast.error(text_of(e), { duration: 3000 });
    },
  );
}

export function locate_paths(paths: string[]): Promise<void> {
  return invoke_action("path.locate", { input_paths: paths }).then(
    () => undefined,
    (e) => {
      toast.error(text_of(e), { duration: 3000 });
    },
  );
}

type UnusedPathRequest = { path: string; ext: string; callback: (path: unknown) => void };

export function make_unused_file_path({ path, ext, callback }: UnusedPathRequest): Promise<void> {
  return invoke_action("path.make_unused_path", { input_file: path, ext }).then(
    (reply) => callback(reply?.content),
    (e) => log_frontend_error({ "make_unused_file_path error": e }),
  );
}

// The link and path actions, for a page to hand to its parts with the state.
export const links = { open_link, locate_paths, make_unused_file_path };
export type Links = typeof links;

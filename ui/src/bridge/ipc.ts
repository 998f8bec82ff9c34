import { shell_invoke } from "./shell";
import type { Reply } from "./types";

export type { Reply } from "./types";

type ConfigRequest = { scope: string; action: string; params?: unknown };

function text_of(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  return String(value);
}

// Parsed as given: the shape is the caller's to check.
function parse_reply<R>(reply: unknown): R {
  if (typeof reply !== "string") throw `Invalid reply: ${text_of(reply)}`;
  try {
    return JSON.parse(reply);
  } catch (e) {
    throw `Invalid reply: ${text_of(e)}`;
  }
}

export async function invoke_config({ scope, action, params }: ConfigRequest): Promise<unknown> {
  try {
    const reply = await shell_invoke("config_call", {
      scope,
      action,
      params: params ? JSON.stringify(params) : "{}",
    });
    return parse_reply(reply);
  } catch (e) {
    console.error(action, e);
    throw e;
  }
}

// No default for params: an action without them is refused by the native side.
export async function invoke_action<C = unknown>(action: string, params: unknown): Promise<Reply<C>> {
  const reply = await shell_invoke("action_call", { action, params: JSON.stringify(params) });
  return parse_reply(reply);
}

export async function invoke_file_function_command<C = unknown>(command: string, params?: unknown): Promise<Reply<C>> {
  const args = { command, params: params ? JSON.stringify(params) : "{}" };
  try {
    const reply = await shell_invoke("file_function_command_invoke", args);
    return parse_reply(reply);
  } catch (e) {
    log_frontend_error(`${text_of(e)}. Args: ${JSON.stringify(args)}`);
    throw e;
  }
}

export async function get_config_all(scope: string): Promise<unknown> {
  try {
    return await invoke_config({ scope, action: "get_all" });
  } catch (e) {
    console.error("get_config_all error", scope, e);
    log_frontend_error({ "get_config_all error": e });
    throw e;
  }
}

export async function set_config_items(scope: string, items: unknown): Promise<unknown> {
  try {
    return await invoke_config({ scope, action: "set", params: items });
  } catch (e) {
    console.error("set_config_items error", scope, e);
    log_frontend_error({ "set_config_items error": e });
    return undefined;
  }
}

// Fire and forget; a failure here only reaches the console so the log cannot loop.
export function log_frontend_error(value: unknown): void {
  let msg: string;
  try {
    msg = "[FRONTEND] " + JSON.stringify(value);
  } catch {
    msg = "[FRONTEND] " + JSON.stringify(text_of(value));
  }
  invoke_action("log.error", { msg }).catch((e) => {
    console.error("log_frontend_error failed:", text_of(e));
  });
}

export { text_of };

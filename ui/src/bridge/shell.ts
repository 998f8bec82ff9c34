// The one handle on the native shell's bridge.

import type { ShellBridge } from "./globals";

export type { ShellBridge } from "./globals";

// A missing bridge or one that throws still answers with a rejected promise.
function through_bridge<T>(call: (shell: ShellBridge) => Promise<T>): Promise<T> {
  const shell = window.__shell;
  if (!shell) return Promise.reject("window.__shell is not available");
  try {
    return call(shell);
  } catch (e) {
    return Promise.reject(e);
  }
}

// Each command answers its own shape; callers check what they read.
export function shell_invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  return through_bridge((shell) => shell.invoke(command, args));
}

export function shell_listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return through_bridge((shell) => shell.listen(event, handler));
}

// The one handle on the native shell's bridge.

export type ShellBridge = {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<any>;
  listen: (event: string, handler: (payload: any) => void) => Promise<() => void>;
  emit: (event: string, payload?: any) => Promise<void>;
};

// A missing bridge or one that throws still answers with a rejected promise.
function through_bridge<T>(call: (shell: ShellBridge) => Promise<T>): Promise<T> {
  const shell: ShellBridge | undefined = (window as any).__shell;
  if (!shell) return Promise.reject("window.__shell is not available");
  try {
    return call(shell);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function shell_invoke(command: string, args?: Record<string, unknown>): Promise<any> {
  return through_bridge((shell) => shell.invoke(command, args));
}

export function shell_listen(event: string, handler: (payload: any) => void): Promise<() => void> {
  return through_bridge((shell) => shell.listen(event, handler));
}

// The one handle on the native shell's bridge.

export type ShellBridge = {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<any>;
  listen: (event: string, handler: (payload: any) => void) => Promise<() => void>;
  emit: (event: string, payload?: any) => Promise<void>;
};

const MISSING = "window.__shell is not available";

function bridge(): ShellBridge | undefined {
  return (window as any).__shell;
}

export function shell_invoke(command: string, args?: Record<string, unknown>): Promise<any> {
  const shell = bridge();
  if (!shell) return Promise.reject(MISSING);
  try {
    return shell.invoke(command, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

export function shell_listen(event: string, handler: (payload: any) => void): Promise<() => void> {
  const shell = bridge();
  if (!shell) return Promise.reject(MISSING);
  try {
    return shell.listen(event, handler);
  } catch (e) {
    return Promise.reject(e);
  }
}

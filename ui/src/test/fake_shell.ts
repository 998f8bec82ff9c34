// A stand-in for window.__shell that records every call and answers from a table.

export type Call = { command: string; args: Record<string, any> | undefined };
type Answer = (args: any) => unknown;

export type FakeShell = {
  calls: Call[];
  actions: (name: string) => Call[];
  listeners: Record<string, Array<(payload: any) => void>>;
  emit: (event: string, payload: any) => void;
};

export const ok = (content: unknown, message = "") =>
  JSON.stringify({ content, message, output_paths: [], status: "ok" });

// What the app's start-up asks for: not in debug mode, on Linux, catalogues loaded, no tools.
export function startup_answers(): Record<string, Answer> {
  return {
    "action:env.is_debug": () => ok(false),
    "action:env.platform": () => ok("linux"),
    "action:load.tools": () => JSON.stringify("ok"),
    "action:load.file.functions": () => JSON.stringify("ok"),
    "action:tool_data.get_all_tools": () => ok({ items: {}, exe_names: [], model_names: [] }),
  };
}

// `answers` keys are command names, or "action:<name>" / "config:<scope>:<action>".
// An answer that throws rejects the call with the thrown value.
export function install_fake_shell(answers: Record<string, Answer> = {}): FakeShell {
  const calls: Call[] = [];
  const listeners: FakeShell["listeners"] = {};
  const pick = (command: string, args: any): Answer | undefined => {
    if (command === "action_call") return answers[`action:${args?.action}`];
    if (command === "config_call") return answers[`config:${args?.scope}:${args?.action}`];
    if (command === "file_function_command_invoke") return answers[`command:${args?.command}`];
    return answers[command];
  };
  (window as any).__shell = {
    invoke: async (command: string, args?: Record<string, any>) => {
      calls.push({ command, args });
      const answer = pick(command, args);
      if (answer) return answer(args);
      if (command === "action_call" && (args?.action === "log.error" || args?.action === "log.info")) return "{}";
      throw `command ${command} not found`;
    },
    listen: async (event: string, handler: (payload: any) => void) => {
      (listeners[event] ??= []).push(handler);
      return () => {};
    },
    emit: async () => {},
  };
  return {
    calls,
    actions: (name) => calls.filter((c) => c.command === "action_call" && c.args?.action === name),
    listeners,
    emit: (event, payload) => (listeners[event] ?? []).forEach((h) => h(payload)),
  };
}

// Lets pending promise chains settle; works with fake timers too.
export async function flush(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

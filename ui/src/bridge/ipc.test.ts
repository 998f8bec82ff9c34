import { describe, expect, it, vi } from "vitest";
import { flush, install_fake_shell, ok } from "../test/fake_shell";
import {
  get_config_all,
  invoke_action,
  invoke_config,
  invoke_file_function_command,
  log_frontend_error,
  set_config_items,
} from "./ipc";

const log_messages = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.actions("log.error").map((c) => JSON.parse(c.args!.params).msg);

describe("IPC wrappers", () => {
  it("send parameters as JSON text, defaulting to {} where the wrapper has a default", async () => {
    const shell = install_fake_shell({
      "command:env.platform": () => ok("linux"),
      "config:ui:get_all": () => JSON.stringify({ lang: "zh" }),
      "action:env.platform": () => ok("linux"),
    });
    await invoke_file_function_command("env.platform");
    await invoke_file_function_command("env.platform", {});
    await invoke_file_function_command("env.platform", { a: 1 });
    expect(await invoke_config({ scope: "ui", action: "get_all" })).toEqual({ lang: "zh" });
    expect(await invoke_action("env.platform", {})).toMatchObject({ content: "linux" });

    expect(shell.calls.map((c) => c.args)).toEqual([
      { command: "env.platform", params: "{}" },
      { command: "env.platform", params: "{}" },
      { command: "env.platform", params: '{"a":1}' },
      { scope: "ui", action: "get_all", params: "{}" },
      { action: "env.platform", params: "{}" },
    ]);
  });

  it("invoke_action without parameters sends no params argument", async () => {
    const shell = install_fake_shell({
      "action:load.tools": (args) => {
        if (typeof args.params !== "string") throw "invalid args `params` for command `action_call`";
        return JSON.stringify("ok");
      },
    });
    await expect(invoke_action("load.tools", undefined)).rejects.toBe("invalid args `params` for command `action_call`");
    expect(shell.calls[0].args).toEqual({ action: "load.tools", params: undefined });
  });

  it("a rejected file function command writes one error entry and rejects unchanged", async () => {
    const shell = install_fake_shell({
      "command:file.copy": () => {
        throw "Missing parameter: input_file";
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(invoke_file_function_command("file.copy", { x: "a\"b" })).rejects.toBe("Missing parameter: input_file");
    await flush();
    const sent = JSON.stringify({ command: "file.copy", params: JSON.stringify({ x: 'a"b' }) });
    expect(log_messages(shell)).toEqual(["[FRONTEND] " + JSON.stringify(`Missing parameter: input_file. Args: ${sent}`)]);
  });

  it("a rejected action_call logs nothing", async () => {
    const shell = install_fake_shell({
      "action:path.read": () => {
        throw "Unknown command: path.read";
      },
    });
    await expect(invoke_action("path.read", {})).rejects.toBe("Unknown command: path.read");
    await flush();
    expect(shell.actions("log.error")).toHaveLength(0);
  });

  it("get_config_all rejects and set_config_items resolves, both after a labelled entry", async () => {
    const fail = () => {
      throw "Failed to acquire lock ui";
    };
    const shell = install_fake_shell({ "config:ui:get_all": fail, "config:ui:set": fail });
    const console_error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(get_config_all("ui")).rejects.toBe("Failed to acquire lock ui");
    await expect(set_config_items("ui", { lang: "en" })).resolves.toBeUndefined();
    await flush();
    expect(log_messages(shell)).toEqual([
      '[FRONTEND] {"get_config_all error":"Failed to acquire lock ui"}',
      '[FRONTEND] {"set_config_items error":"Failed to acquire lock ui"}',
    ]);
    expect(console_error).toHaveBeenCalled();
    expect(shell.calls.find((c) => c.args?.action === "set")!.args!.params).toBe('{"lang":"en"}');
  });

  it("a reply that is not JSON is a failure", async () => {
    install_fake_shell({ "action:env.platform": () => "{oops", "config:ui:get_all": () => "" });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(invoke_action("env.platform", {})).rejects.toMatch(/^Invalid reply/);
    await expect(invoke_config({ scope: "ui", action: "get_all" })).rejects.toMatch(/^Invalid reply/);
  });

  it("log_frontend_error writes a text as a JSON string and never loops when logging fails", async () => {
    const shell = install_fake_shell();
    log_frontend_error('line "one"\nline two');
    await flush();
    expect(log_messages(shell)).toEqual(['[FRONTEND] "line \\"one\\"\\nline two"']);

    const failing = install_fake_shell({
      "action:log.error": () => {
        throw "log down";
      },
    });
    const console_error = vi.spyOn(console, "error").mockImplementation(() => {});
    log_frontend_error({ x: 1 });
    await flush();
    expect(failing.actions("log.error")).toHaveLength(1);
    expect(console_error).toHaveBeenCalledWith(expect.any(String), "log down");
  });

  it("without a shell every call rejects instead of throwing", async () => {
    await expect(invoke_action("env.platform", {})).rejects.toBe("window.__shell is not available");
  });
});

import { describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { install_fake_shell, ok } from "../test/fake_shell";
import { AppStateProvider } from "./AppStateProvider";

function shell_for_start({ platform_fails = false } = {}) {
  return install_fake_shell({
    "action:env.is_debug": () => ok(false),
    "action:env.platform": () => {
      if (platform_fails) throw "platform unknown";
      return ok("linux");
    },
    "action:load.tools": () => JSON.stringify("ok"),
    "action:load.file.functions": () => JSON.stringify("ok"),
    "action:tool_data.get_all_tools": () =>
      ok({ items: { "tool.exe.exiftool": { name: "tool.exe.exiftool" } }, exe_names: ["tool.exe.exiftool"], model_names: [] }),
    "plugin:updater|check": async () => null,
    "action:updater.update_functions": () => ok(null),
    "action:updater.update_i18n": () => ok(null),
    "config:ui:set": (args) => args.params,
  });
}

const names = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.calls.map((c) => (c.command === "action_call" ? c.args!.action : c.command));

async function mount() {
  const view = render(
    <AppStateProvider>
      <p>child</p>
    </AppStateProvider>,
  );
  await act(() => vi.advanceTimersByTimeAsync(0));
  return view;
}

describe("AppStateProvider start-up work", () => {
  it("loads the catalogues after one second and runs the update work five seconds after the platform", async () => {
    vi.useFakeTimers();
    window.app.config.ui = { switchAutoUpdate: true };
    const shell = shell_for_start();
    await mount();
    expect(names(shell)).toEqual(["env.is_debug", "env.platform"]);

    await act(() => vi.advanceTimersByTimeAsync(1000));
    const loads = names(shell).slice(2);
    expect([...loads].sort()).toEqual(["load.file.functions", "load.tools", "tool_data.get_all_tools"]);
    expect(loads.indexOf("tool_data.get_all_tools")).toBeGreaterThan(loads.indexOf("load.tools"));
    expect(window.app.tools!.items!["tool.exe.exiftool"]).toMatchObject({ available: null, version: null, installing: false });

    await act(() => vi.advanceTimersByTimeAsync(3900));
    expect(names(shell)).not.toContain("plugin:updater|check");
    await act(() => vi.advanceTimersByTimeAsync(200));
    const update_steps = names(shell).filter((n) => n === "plugin:updater|check" || String(n).startsWith("updater."));
    expect(update_steps).toEqual(["plugin:updater|check", "updater.update_functions", "updater.update_i18n"]);
  });

  it("without a platform the update work never starts", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    window.app.config.ui = { switchAutoUpdate: true };
    const shell = shell_for_start({ platform_fails: true });
    await mount();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(names(shell)).not.toContain("plugin:updater|check");
    expect(names(shell)).toContain("load.tools");
  });

  it("blocks the context menu outside debug builds", async () => {
    vi.useFakeTimers();
    shell_for_start();
    await mount();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });
});

import { describe, expect, it } from "vitest";
import { flush, install_fake_shell } from "../test/fake_shell";
import { UPDATE_PROGRESS_EVENT, auto_update_i18n, check_app_updates, interval_passed, run_update_work } from "./updater";
import { store_ui_items } from "./ui_config";

const HOUR = 3_600_000;

// The provider's two operations, acting on the globals only.
const stateProps = {
  updateAppVersion: (key: string, value: any) => {
    (window.app.version as any)[key] = value;
  },
  updateUiConfigItems: store_ui_items,
};

function shell_with_updates({ check = async () => null as any, refresh_fails = false } = {}) {
  const fail = () => {
    throw "Unknown command: updater.update_functions";
  };
  return install_fake_shell({
    "plugin:updater|check": check,
    "action:updater.update_functions": refresh_fails ? fail : () => JSON.stringify({ status: "ok" }),
    "action:updater.update_i18n": () => JSON.stringify({ status: "ignored" }),
    "config:ui:set": (args) => args.params,
  });
}

const sent_steps = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.calls
    .map((c) => (c.command === "action_call" ? c.args!.action : c.command))
    .filter((name) => name === "plugin:updater|check" || String(name).startsWith("updater."));

describe("interval_passed", () => {
  it.each<[unknown, number, number, boolean]>([
    [undefined, 12, 0, false],
    [undefined, 12, 12 * HOUR, true],
    [1000, 12, 1000 + 12 * HOUR - 1, false],
    [1000, 12, 1000 + 12 * HOUR, true],
    ["garbage", 12, 12 * HOUR, true],
    [Date.now(), 0, Date.now(), true],
  ])("last %s, %s hours, now %s: %s", (last, hours, now, expected) => {
    expect(interval_passed(last, hours, now)).toBe(expected);
  });
});

describe("scheduled update work", () => {
  it("runs all three steps once, and a second start within 12 hours skips them", async () => {
    window.app.config.ui = { switchAutoUpdate: true };
    window.app.version.current = "0.7.1";
    const shell = shell_with_updates();
    await run_update_work(stateProps);
    expect(sent_steps(shell)).toEqual(["plugin:updater|check", "updater.update_functions", "updater.update_i18n"]);
    const stored = window.app.config.ui;
    for (const key of ["appUpdatesCheckingLastTime", "functionsUpdateLastTime", "i18nUpdateLastTime"]) {
      expect(stored[key]).toBeGreaterThan(Date.now() - 5000);
    }
    expect(window.app.version.latest).toBe("0.7.1");

    // A restart: the stored times come back with the settings.
    const again = shell_with_updates();
    window.app.config.ui = { ...stored };
    await run_update_work(stateProps);
    expect(sent_steps(again)).toEqual([]);
  });

  it("with the switch off runs no automatic step; the manual check still runs and stores no time", async () => {
    window.app.config.ui = { switchAutoUpdate: false };
    const shell = shell_with_updates();
    await run_update_work(stateProps);
    expect(sent_steps(shell)).toEqual([]);

    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps });
    expect(sent_steps(shell)).toEqual(["plugin:updater|check"]);
    expect(window.app.config.ui.appUpdatesCheckingLastTime).toBeUndefined();
    expect(shell.calls.filter((c) => c.command === "config_call")).toHaveLength(0);

    // Turning the switch on checks with 0 hours but still respects the switch.
    await check_app_updates({ interval_hours: 0, manual_check: false, stateProps });
    expect(sent_steps(shell)).toHaveLength(1);
  });

  it("a failed check is kept with its reason, not taken for no update; it is logged and does not stop the refreshes", async () => {
    window.app.config.ui = { switchAutoUpdate: true };
    window.app.version.current = "0.7.1";
    window.app.version.latest = "0.6.0";
    const shell = shell_with_updates({
      check: async () => {
        throw "Could not fetch a valid release JSON from the remote";
      },
      refresh_fails: true,
    });
    await run_update_work(stateProps);
    await flush();
    expect(window.app.version.checking).toBe(false);
    expect(window.app.version.latest).toBe("0.6.0");
    expect(window.app.version.checkError).toBe("Could not fetch a valid release JSON from the remote");
    expect(sent_steps(shell)).toEqual(["plugin:updater|check", "updater.update_functions", "updater.update_i18n"]);
    const logged = shell.actions("log.error").map((c) => JSON.parse(c.args!.params).msg);
    expect(logged).toEqual([
      '[FRONTEND] {"check.updates - error":"Could not fetch a valid release JSON from the remote"}',
      '[FRONTEND] {"functions.update - error":"Unknown command: updater.update_functions"}',
    ]);
    expect(window.app.isUpdating).toEqual({ functions: false, i18n: false });
    // The time was stored before the failed work, so it still counts.
    expect(window.app.config.ui.functionsUpdateLastTime).toBeGreaterThan(0);
  });

  it("records a found release", async () => {
    window.app.config.ui = { switchAutoUpdate: true };
    install_fake_shell({
      "plugin:updater|check": async () => ({ version: "0.8.0", currentVersion: "0.7.1", notes: "Faster", date: null }),
      "config:ui:set": (args) => args.params,
    });
    await check_app_updates({ stateProps });
    expect(window.app.version).toMatchObject({ latest: "0.8.0", newVerInfo: "Faster", checking: false });
  });

  it("a check or refresh already running makes a second start return", async () => {
    window.app.config.ui = { switchAutoUpdate: true };
    let release!: (v: unknown) => void;
    const shell = install_fake_shell({
      "plugin:updater|check": () => new Promise((r) => (release = r)),
      "action:updater.update_i18n": () => new Promise(() => {}),
      "config:ui:set": (args) => args.params,
    });
    const first = check_app_updates({ interval_hours: 0, manual_check: true, stateProps });
    await flush();
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps });
    release(null);
    await first;
    expect(sent_steps(shell)).toEqual(["plugin:updater|check"]);

    void auto_update_i18n(0);
    await flush();
    await auto_update_i18n(0);
    window.app.version.updating = true;
    await check_app_updates({ interval_hours: 0, manual_check: true, stateProps });
    expect(sent_steps(shell)).toEqual(["plugin:updater|check", "updater.update_i18n"]);
  });

  it.each([
    ["settings without the switch", {}, ["plugin:updater|check", "updater.update_functions", "updater.update_i18n"]],
    ["the switch off", { switchAutoUpdate: false }, []],
  ])("with %s the automatic steps follow what the settings page shows", async (_, ui, steps) => {
    window.app.config.ui = ui;
    const shell = shell_with_updates();
    await run_update_work(stateProps);
    expect(sent_steps(shell)).toEqual(steps);
  });

  describe("a found release on Linux", () => {
    const found = async () => ({ version: "0.8.0", currentVersion: "0.7.1", notes: "Faster", date: null });
    const linux = { ...stateProps, platform: "linux" };

    it("is downloaded and installed through the shell's updater, then waits for the restart", async () => {
      window.app.config.ui = { switchAutoUpdate: true };
      const seen: Array<Record<string, unknown>> = [];
      const shell: ReturnType<typeof install_fake_shell> = install_fake_shell({
        "plugin:updater|check": found,
        "plugin:updater|download_and_install": async (args) => {
          seen.push({ ...window.app.version });
          shell.emit(args.onEvent, { event: "Started", data: { contentLength: 10 } });
          shell.emit(args.onEvent, { event: "Progress", data: { chunkLength: 10 } });
          shell.emit(args.onEvent, { event: "Finished" });
          return null;
        },
        "config:ui:set": (args) => args.params,
      });
      await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: linux });
      expect(seen).toEqual([expect.objectContaining({ updating: true, newAppReady: false, latest: "0.8.0" })]);
      expect(shell.calls.find((c) => c.command === "plugin:updater|download_and_install")!.args).toEqual({ onEvent: UPDATE_PROGRESS_EVENT });
      expect(window.app.version).toMatchObject({ updating: false, newAppReady: true, latest: "0.8.0", newVerInfo: "Faster" });
      expect(shell.actions("log.error")).toHaveLength(0);
    });

    it("a refused install is logged, and the update is not offered for a restart", async () => {
      window.app.config.ui = { switchAutoUpdate: true };
      const shell = install_fake_shell({
        "plugin:updater|check": found,
        "plugin:updater|download_and_install": async () => {
          throw "Release signature is not valid";
        },
        "config:ui:set": (args) => args.params,
      });
      await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: linux });
      expect(window.app.version).toMatchObject({ updating: false, newAppReady: false, latest: "0.8.0" });
      const logged = shell.actions("log.error").map((c) => JSON.parse(c.args!.params).msg);
      expect(logged).toEqual(['[FRONTEND] {"update.downloadAndInstall - error":"Release signature is not valid"}']);
    });

    it("is only recorded on a platform without an in-place install, and nothing is installed without a release", async () => {
      window.app.config.ui = { switchAutoUpdate: true };
      const shell = install_fake_shell({ "plugin:updater|check": found, "config:ui:set": (args) => args.params });
      await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: { ...stateProps, platform: "windows" } });
      install_fake_shell({ "plugin:updater|check": async () => null });
      await check_app_updates({ interval_hours: 0, manual_check: true, stateProps: linux });
      expect(shell.calls.map((c) => c.command)).toEqual(["plugin:updater|check"]);
      expect(window.app.version).toMatchObject({ updating: false, newAppReady: false });
    });
  });
});

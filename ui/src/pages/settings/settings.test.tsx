import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen } from "@testing-library/react";
import { flush, install_fake_shell, startup_answers } from "../../test/fake_shell";
import { render_app_at } from "../../test/app_at";
import { UpdaterState, useUpdater } from "../../state/context";
import { I18nClient } from "../../i18n";
import { release_notes } from "./version_info";
// Loaded up front so that the route's lazy import resolves at once.
import "./index";

// Keys without a translation show as themselves once a translation is loaded.
beforeEach(() => I18nClient.set_translation({ app: { title: "Quillmarsh" }, messages: {} }));

let state: UpdaterState;
function Probe() {
  state = useUpdater();
  return null;
}

function start_settings({
  current = "0.9.9",
  update = null as unknown,
  check = undefined as undefined | (() => unknown),
  install = undefined as undefined | (() => unknown),
} = {}) {
  const shell = install_fake_shell({
    ...startup_answers(),
    "plugin:updater|download_and_install": install ?? (() => null),
    "config:ui:set": () => JSON.stringify(true),
    "plugin:app|version": () => current,
    "plugin:updater|check": check ?? (() => update),
  });
  (window as any).__shell.links = { contact_email: "hello@example.org", community_group: "123456" };
  render_app_at("/settings", { before: <Probe /> });
  return shell;
}

const stored = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.calls.filter((c) => c.command === "config_call" && c.args?.action === "set").map((c) => JSON.parse(c.args!.params));
const update_checks = (shell: ReturnType<typeof install_fake_shell>) =>
  shell.calls.filter((c) => c.command === "plugin:updater|check").length;

describe("release notes", () => {
  it.each([
    [{ en: "Fixes.", zh: "修复。" }, "zh", "修复。"],
    [{ en: "Fixes.", zh: "修复。" }, "de", "Fixes."],
    [{ en: "Fixes.", zh: "修复。" }, undefined, "Fixes."],
    [{ zh: "修复。" }, "en", ""],
    ["Plain notes.", "zh", "Plain notes."],
    [null, "en", ""],
    [["Fixes."], "en", ""],
    [{ en: { text: "Fixes." } }, "en", ""],
  ])("%j for %s gives %j", (info, lang, expected) => {
    expect(release_notes(info, lang)).toBe(expected);
  });
});

describe("the settings page", () => {
  it.each([
    ["0.9.9", "Quillmarsh app.settings.version.is-up-to-date"],
    ["0.9.8", "Quillmarsh app.settings.version.is-up-to-date"],
    ["0.10.0", "app.settings.version.has-newv0.10.0"],
  ])("with the current version 0.9.9 and the latest %s the version row says %j", async (latest, expected) => {
    start_settings();
    expect(await screen.findByLabelText("Current Version")).toHaveProperty("textContent", "v0.9.9");
    expect(screen.getByLabelText("Version State").textContent).toBe(" ");
    act(() => state.updateAppVersion("checking", true));
    act(() => state.updateAppVersion("latest", latest));
    expect(screen.getByLabelText("Version State").textContent).toBe("app.settings.version.checking");
    act(() => state.updateAppVersion("checking", false));
    expect(screen.getByLabelText("Version State").textContent).toBe(expected);
  });

  it("the manual check asks the release server even with automatic updates off, and announces what it found", async () => {
    window.app.config.ui = { switchAutoUpdate: false };
    const shell = start_settings({ update: { version: "1.0.0", notes: { en: "New." } } });
    fireEvent.click(await screen.findByLabelText("Check Updates"));
    await screen.findByLabelText("New Version");
    expect(update_checks(shell)).toBe(1);
    expect(window.app.version.newVerInfo).toEqual({ en: "New." });
  });

  it("a manual check that fails shows the failure with its reason, not \"up to date\"; the next check clears it", async () => {
    window.app.config.ui = { switchAutoUpdate: false };
    let answer: () => unknown = () => {
      throw "update check failed: the release server answered HTTP 404";
    };
    start_settings({ current: "0.9.9", check: () => answer() });
    fireEvent.click(await screen.findByLabelText("Check Updates"));
    const failed = await screen.findByLabelText("Check Failed");
    expect(failed.textContent).toBe("app.settings.version.check-failed");
    expect(failed.title).toBe("update check failed: the release server answered HTTP 404");
    expect(screen.getByLabelText("Version State").textContent).not.toContain("is-up-to-date");
    answer = () => null;
    fireEvent.click(screen.getByLabelText("Check Updates"));
    await flush();
    expect(await screen.findByText("Quillmarsh app.settings.version.is-up-to-date")).toBeTruthy();
    expect(screen.queryByLabelText("Check Failed")).toBeNull();
  });

  it.each([
    "Release signature is not valid",
    "The release 0.8.0 has no archive for linux-x86_64",
    "The release server redirected to http://127.0.0.1:9/app.tar.gz, which is not allowed",
  ])("a release refused after the check says why in the version row, and offers no restart: %s", async (why) => {
    window.app.config.ui = { switchAutoUpdate: false };
    let refuse = true;
    const shell = start_settings({
      update: { version: "0.8.0", notes: "New." },
      current: "0.7.1",
      install: () => {
        if (refuse) throw why;
        return null;
      },
    });
    act(() => state.updateAppVersion("current", "0.7.1"));
    fireEvent.click(await screen.findByLabelText("Check Updates"));
    const failed = await screen.findByLabelText("Update Failed");
    expect(failed.textContent).toBe("app.settings.version.update-failed");
    expect(failed.title).toBe(why);
    expect(failed.className).toContain("setting-row-error");
    expect(screen.getByLabelText("Version State").textContent).toBe("app.settings.version.has-newv0.8.0");
    expect(screen.queryByLabelText("Restart")).toBeNull();
    // The next check that installs clears it and offers the restart.
    refuse = false;
    fireEvent.click(screen.getByLabelText("Check Updates"));
    expect(await screen.findByLabelText("Restart")).toBeTruthy();
    expect(screen.queryByLabelText("Update Failed")).toBeNull();
    expect(shell.calls.filter((c) => c.command === "plugin:updater|download_and_install")).toHaveLength(2);
  });

  it.each([
    [{ lang: "en" }, "zh", true],
    [{}, "zh", true],
    [{ lang: "zh" }, "zh", false],
  ])("stored %j with the interface in %s shows the e-mail row: %s", async (ui, interface_lang, email) => {
    window.app.config.ui = ui;
    document.documentElement.setAttribute("lang", interface_lang);
    start_settings();
    await screen.findByLabelText("Settings Page");
    expect(!!screen.queryByLabelText("Open Email")).toBe(email);
    expect(!!screen.queryByText("中文交流群")).toBe(!email);
    if (email) expect(screen.getByLabelText("Contact Email").textContent).toContain("hello@example.org");
  });

  it("turning the switch off stores false and checks nothing; turning it on stores true and checks once", async () => {
    window.app.config.ui = { switchAutoUpdate: true, appUpdatesCheckingLastTime: Date.now() };
    const shell = start_settings();
    const toggle = await screen.findByLabelText("Auto Update Switch");
    fireEvent.click(toggle);
    await flush();
    expect(stored(shell)).toEqual([{ switchAutoUpdate: false }]);
    expect(update_checks(shell)).toBe(0);

    fireEvent.click(toggle);
    await flush();
    expect(stored(shell)).toEqual([{ switchAutoUpdate: false }, { switchAutoUpdate: true }]);
    // The check on switching on ignores the twelve-hour pause.
    expect(update_checks(shell)).toBe(1);
    expect(window.app.config.ui.switchAutoUpdate).toBe(true);
  });
});

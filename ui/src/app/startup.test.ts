import { describe, expect, it, vi } from "vitest";
import { install_fake_shell, ok } from "../test/fake_shell";
import { start_requests } from "./startup";

describe("start-up requests", () => {
  it("loads the settings, then the languages and the translation of the stored language", async () => {
    const shell = install_fake_shell({
      "config:ui:get_all": () => JSON.stringify({ lang: "zh" }),
      "config:file_function:get_all": () => JSON.stringify({ "file.a": { star: true } }),
      "action:i18n.load.languages": () => ok([{ code: "en", name: "English" }]),
      "action:i18n.load.translation": () => ok({ app: { title: "Quillmarsh" } }),
    });
    await start_requests();
    expect(window.app.config.ui).toEqual({ lang: "zh", switchAutoUpdate: true });
    expect(window.app.config.marshs).toEqual({ "file.a": { star: true } });
    expect(window.app.languages).toEqual([{ code: "en", name: "English" }]);
    expect(window.app.translation).toEqual({ app: { title: "Quillmarsh" } });
    expect(JSON.parse(shell.actions("i18n.load.translation")[0].args!.params)).toEqual({ lang_code: "zh" });
    expect(document.documentElement.getAttribute("lang")).toBe("zh");
  });

  it("keeps a stored switch, and keeps the failure of the language list for the home page", async () => {
    install_fake_shell({
      "config:ui:get_all": () => JSON.stringify({ switchAutoUpdate: false }),
      "config:file_function:get_all": () => "{}",
      "action:i18n.load.languages": () => {
        throw "No such file or directory (os error 2)";
      },
      "action:i18n.load.translation": () => ok({}),
    });
    await start_requests();
    expect(window.app.config.ui.switchAutoUpdate).toBe(false);
    expect(window.app.languages).toHaveLength(0);
    expect(window.app.languages.error).toBe("Failed to load languages: No such file or directory (os error 2)");
  });

  it("a failed settings request leaves the settings empty and loads no translation", async () => {
    const shell = install_fake_shell({
      "config:ui:get_all": () => {
        throw "Failed to acquire lock ui";
      },
      "config:file_function:get_all": () => "{}",
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await start_requests();
    expect(window.app.config.ui).toEqual({});
    expect(shell.actions("i18n.load.translation")).toHaveLength(0);
  });
});

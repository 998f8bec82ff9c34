import { describe, expect, it, vi } from "vitest";
import { I18nClient, get_lang, translate } from "./index";

const TRANSLATION = {
  app: { title: "Quillmarsh", home: { title: "Home", empty: "" }, marshs: { file: { svg_to_png: { title: "SVG to PNG" } } } },
  "file-info": { title: "File information" },
  messages: { "Page error": "Something went wrong", "Copied {0} of {1}": "{0} / {1} copied", "app.home.empty": "from messages" },
};

function with_language({ stored, query, root, browser }: { stored?: string; query?: string; root?: string; browser?: string }) {
  if (stored !== undefined) window.app.config.ui = { lang: stored };
  window.history.replaceState(null, "", query === undefined ? "/" : `/?lang=${query}`);
  if (root) document.documentElement.setAttribute("lang", root);
  vi.spyOn(navigator, "language", "get").mockReturnValue(browser as string);
}

describe("get_lang", () => {
  it.each([
    [{ stored: "en", query: "zh", browser: "fr-FR" }, "zh"],
    [{ browser: "de-DE" }, "de"],
    [{ stored: "zh-CN", browser: "de-DE" }, "zh"],
    [{ stored: "EN", browser: "de-DE" }, "en"],
    [{ stored: "zh", query: "", browser: "de-DE" }, "de"],
    [{ root: "fr", browser: "de-DE" }, "fr"],
    [{ browser: "" }, "en"],
    [{ browser: "C" }, "en"],
    [{ browser: "POSIX" }, "en"],
  ])("%o gives %s", (setting, expected) => {
    with_language(setting);
    expect(get_lang()).toBe(expected);
  });

  it("set_lang sets the root element's language only when given one", () => {
    I18nClient.set_lang("zh");
    I18nClient.set_lang("");
    expect(document.documentElement.getAttribute("lang")).toBe("zh");
  });
});

describe("translate", () => {
  it("gives nothing before a translation is loaded", () => {
    expect(translate("app.home.title")).toBe("");
  });

  it.each<[string, unknown[] | undefined, boolean | undefined, string]>([
    ["app.home.title", undefined, undefined, "Home"],
    ["file-info.title", undefined, undefined, "File information"],
    ["Page error", undefined, undefined, "Something went wrong"],
    ["Page error", undefined, false, "Something went wrong"],
    ["app.home.title", undefined, false, "app.home.title"],
    ["x.y", undefined, undefined, "x.y"],
    ["", undefined, undefined, ""],
    ["app.home", undefined, undefined, ""],
    ["app.home.empty", undefined, undefined, "from messages"],
    ["app.marshs.file.svg_to_png.title", undefined, undefined, "SVG to PNG"],
    ["Copied {0} of {1}", [3, 7], undefined, "3 / 7 copied"],
    ["Moved {0} to {1}, {2}", [3, 7], undefined, "Moved 3 to 7, {2}"],
    ["{0} and {0}", ["a"], false, "a and a"],
  ])("%s %o (nested %s) gives %s", (key, args, nested, expected) => {
    I18nClient.set_translation(TRANSLATION);
    expect(translate(key, args, nested)).toBe(expected);
  });

  it("a key that is not a text gives an empty text", () => {
    I18nClient.set_translation(TRANSLATION);
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(translate(42 as unknown as string)).toBe("");
  });

  it("tells subscribers when a translation arrives", () => {
    const listener = vi.fn();
    const unsubscribe = I18nClient.subscribe(listener);
    I18nClient.set_translation(TRANSLATION);
    unsubscribe();
    I18nClient.set_translation(TRANSLATION);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(window.app.translation).toBe(TRANSLATION);
  });
});

import { describe, expect, it } from "vitest";
import { I18nClient } from "./index";
import { get_function_summary, get_function_title, human_byte_size, localized_text, type_tag } from "./text";

describe("human_byte_size", () => {
  it.each<[unknown, boolean, string]>([
    [1536, true, "1.5 KB"],
    [1536, false, "1.5 KiB"],
    [0, true, "0 B"],
    ["abc", true, "0 B"],
    ["0", true, "0 B"],
    ["undefined", true, "0 B"],
    [undefined, true, "0 B"],
    [null, true, "0 B"],
    [999, true, "999 B"],
    [512, false, "512 B"],
    [1, true, "1 B"],
    [1000, true, "1 KB"],
    [2000, true, "2 KB"],
    [1_000_000, true, "1 MB"],
    [1e9, true, "1 GB"],
    [1e15, true, "1 PB"],
    [1024 * 1024, false, "1 MiB"],
    [1024 ** 3 * 5, false, "5 GiB"],
    ["2048", false, "2 KiB"],
    [1e30, true, "1000000 YB"],
    [0.5, true, "0.5 B"],
  ])("%s (decimal %s) gives %s", (size, decimal, expected) => {
    expect(human_byte_size(size, decimal)).toBe(expected);
  });
});

describe("localized_text and definition texts", () => {
  it.each<[unknown, string]>([
    [undefined, ""],
    ["", ""],
    ["plain", "plain"],
    [{ fr: "Bonjour" }, "Bonjour"],
    [{ fr: "Bonjour", en: "Hello" }, "Hello"],
    [{ fr: "Bonjour", de: "Hallo" }, "Hallo"],
  ])("localized_text(%o) in de gives %s", (value, expected) => {
    window.app.config.ui = { lang: "de" };
    expect(localized_text(value)).toBe(expected);
  });

  it("a profile title only in another language falls through to the translation key", () => {
    window.app.config.ui = { lang: "de" };
    I18nClient.set_translation({ app: { marshs: { file: { svg_to_png: { title: "SVG to PNG" } } } } });
    const only_french = { name: "file.svg_to_png", profile: { title: { fr: "SVG vers PNG" } } };
    expect(get_function_title(only_french)).toBe("SVG to PNG");
    expect(get_function_title({ name: "file.x", profile: { title: { de: "Titel", en: "Title" } } })).toBe("Titel");
    expect(get_function_title({ name: "file.x", profile: { title: { en: "Title" } } })).toBe("Title");
    expect(get_function_title({ name: "file.x", profile: { title: "Plain" } })).toBe("Plain");
    expect(get_function_summary({ name: "file.unknown", profile: {} })).toBe("app.marshs.file.unknown.summary");
  });

  it("type_tag names the built-in type", () => {
    expect([type_tag({}), type_tag("a"), type_tag([]), type_tag(null)]).toEqual([
      "[object Object]",
      "[object String]",
      "[object Array]",
      "[object Null]",
    ]);
  });
});

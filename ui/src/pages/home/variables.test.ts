import { describe, expect, it, vi } from "vitest";
import { I18nClient } from "../../i18n";
import {
  MSG_INVALID_INPUT,
  MSG_REQUIRED,
  first_invalid,
  flipped_star,
  is_starred,
  is_variable_visible,
  parse_typed,
  variable_description,
} from "./variables";

const v = (extra: Record<string, any>) => ({ name: "x", type: "text", ...extra });

describe("conditions", () => {
  it.each([
    ["no condition", {}, {}, true],
    ["a png among the selection", { when_matches: { "@from_format": ["png"] } }, { "@from_format": ["png", "/file"] }, true],
    ["only jpeg", { when_matches: { "@from_format": ["png"] } }, { "@from_format": ["jpg", "/file"] }, false],
    ["a false switch never matches, even when false is allowed", { when_matches: { on: [false] } }, { on: false }, false],
    ["an absent argument", { when_matches: { mode: ["a"] } }, {}, false],
    ["a plain value allowed", { when_matches: { mode: ["a", "b"] } }, { mode: "b" }, true],
    ["a number is not its text", { when_matches: { n: ["1"] } }, { n: 1 }, false],
    ["a banned value", { when_not_matches: { mode: ["regex"] } }, { mode: "regex" }, false],
    ["a banned value inside a list", { when_not_matches: { "@from_format": ["/dirs"] } }, { "@from_format": ["png", "/dirs"] }, false],
    ["nothing banned present", { when_not_matches: { mode: ["regex"] } }, { mode: "text" }, true],
    ["both, the ban wins", { when_matches: { a: [1] }, when_not_matches: { b: [2] } }, { a: 1, b: 2 }, false],
  ])("%s", (_label, conditions, args, shown) => {
    expect(is_variable_visible(v(conditions), args)).toBe(shown);
  });

  it.each([
    [{ when_matches: {} }, "Invalid x.when_matches structure"],
    [{ when_matches: { a: "png" } }, "Invalid x.when_matches structure"],
    [{ when_matches: null }, "Invalid x.when_matches structure"],
    [{ when_not_matches: ["a"] }, "Invalid x.when_not_matches structure"],
  ])("a malformed condition %j throws", (conditions, message) => {
    expect(() => is_variable_visible(v(conditions), {})).toThrow(message);
  });
});

describe("the text under a field", () => {
  it("prefers the value's own description, turns byte sizes readable and is never empty", () => {
    I18nClient.set_translation({ messages: {} });
    const variable = v({ description: "General", value_descriptions: { fast: { en: "Quick", zh: "快" }, size: "@human_readable_byte_size" } });
    expect(variable_description("fast", variable)).toBe("Quick");
    expect(variable_description("slow", variable)).toBe("General");
    expect(variable_description(1536, v({ description: "@human_readable_byte_size" }))).toBe("1.5 KB (1.5 KiB)");
    expect(variable_description("a", v({}))).toBe(" ");
  });
});

describe("typed values", () => {
  it.each([
    ["integer", "12.7", 12],
    ["int", "-3", -3],
    ["number", "x", undefined],
    ["float", "2.50", 2.5],
    ["text", "12.7", "12.7"],
    ["color", "#ff0000", "#ff0000"],
  ])("%s reads %j as %j", (type, text, value) => {
    expect(parse_typed(type, text)).toBe(value);
  });
});

describe("checks on submit", () => {
  const save_to = { name: "@save_to", type: "@save_to", required: true };
  it.each([
    ["all fine", [v({ required: true })], { x: "a" }, { output_dir: "/o" }, null],
    ["a required text left empty", [v({ required: true })], { x: "" }, {}, MSG_REQUIRED],
    ["a required text absent", [v({ required: true })], {}, {}, MSG_REQUIRED],
    ["no place to save to", [save_to], {}, {}, MSG_REQUIRED],
    ["a place to save to", [save_to], {}, { output_file: "/o/a.png" }, null],
    // Checked against its value in args, not against the chosen place.
    ["a save-to type under another name", [{ ...save_to, name: "dest" }], { dest: "" }, { output_dir: "/o" }, MSG_REQUIRED],
    ["a hidden required variable", [v({ required: true, when_matches: { m: ["a"] } })], {}, {}, null],
    ["a pattern not matched", [v({ validation: { regex: "^\\d+$" } })], { x: "12a" }, {}, MSG_INVALID_INPUT],
    ["an optional empty value is still tested", [v({ validation: { regex: "^\\d+$" } })], {}, {}, MSG_INVALID_INPUT],
    ["a pattern matched", [v({ validation: { regex: "^\\d+$" } })], { x: 12 }, {}, null],
  ])("%s", (_label, variables, args, saved, message) => {
    const invalid = first_invalid(variables as any, args, saved);
    expect(invalid ? invalid.message : null).toBe(message);
  });

  it("a malformed condition makes its variable invalid without a message, focusing its field", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const invalid = first_invalid([v({ when_matches: [] }), v({ name: "y", required: true })], {}, {});
    expect(invalid).toMatchObject({ message: null, field_id: "arg-x" });
    expect(first_invalid([save_to] as any, {}, {})!.field_id).toBe("input-save-to-path");
  });
});

describe("stars", () => {
  it("a function without a setting is starred; flipping stores an explicit setting", () => {
    expect(is_starred({}, "file.a")).toBe(true);
    expect(is_starred({ "file.a": {} }, "file.a")).toBe(false);
    expect(is_starred({ "file.a": { star: true } }, "file.a")).toBe(true);
    expect(flipped_star({}, "file.a")).toEqual({ star: false });
    expect(flipped_star({ "file.a": { star: false, seen: 1 } }, "file.a")).toEqual({ star: true, seen: 1 });
  });
});

import { describe, expect, it } from "vitest";
import { compare_versions } from "./compare_versions";

describe("compare_versions", () => {
  it.each([
    ["1.10", "1.9", 1],
    ["1.9", "1.10", -1],
    ["2.0", "2.0", 0],
    ["1.2.0", "1.2", 1],
    ["1.2", "1.2.0", -1],
    ["0.10.0", "0.9.9", 1],
    ["0.9.9", "0.10.0", -1],
    ["3rc1", "3", 0],
    ["3rc1", "2", 1],
    ["1.02", "1.2", 0],
    ["1.x.5", "1.3.4", 1],
    ["1.x", "1.3", 0],
    ["1.3", "1.x", 0],
    ["", "", 0],
    ["", "1.0", -1],
    ["12345678901234567890.1", "12345678901234567890.0", 1],
  ])("compare_versions(%j, %j) is %i", (a, b, expected) => {
    expect(compare_versions(a, b)).toBe(expected);
  });
});

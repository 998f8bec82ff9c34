import { describe, expect, it } from "vitest";
import { row_tops, row_window, row_window_by } from "./windowed";

describe("the rows in sight", () => {
  it("of rows of one height: ten spare rows on each side, the rest stood for by heights", () => {
    expect(row_window(1000, 36, 36 * 500, 360)).toEqual({ start: 490, end: 520, before: 490 * 36, after: 480 * 36 });
    expect(row_window(5, 36, 0, 360)).toEqual({ start: 0, end: 5, before: 0, after: 0 });
  });

  it("of rows of varied heights: the spacers add up to the rows left out", () => {
    // Every tenth row holds four lines.
    const heights = Array.from({ length: 2000 }, (_, i) => (i % 10 === 0 ? 114 : 36));
    const tops = row_tops(heights);
    const top = tops[1000];
    const found = row_window_by(heights.length, (i) => tops[i], top, 400);
    expect(found.start).toBe(990);
    expect(found.before).toBe(tops[990]);
    expect(found.after).toBe(tops[2000] - tops[found.end]);
    // The rows drawn cover the whole view.
    expect(tops[found.end]).toBeGreaterThanOrEqual(top + 400);
    expect(tops[found.start]).toBeLessThanOrEqual(top);
  });

  it("at the end of the list the last rows are drawn", () => {
    const tops = row_tops([50, 50, 50]);
    expect(row_window_by(3, (i) => tops[i], 10_000, 400)).toEqual({ start: 0, end: 3, before: 0, after: 0 });
  });
});

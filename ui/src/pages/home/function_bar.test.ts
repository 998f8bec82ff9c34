import { describe, expect, it } from "vitest";
import { hidden_ends, wheel_to_sideways } from "./FunctionBar";

function bar(scrollLeft: number, scrollWidth = 900, clientWidth = 500): HTMLElement {
  const element = document.createElement("div");
  Object.defineProperty(element, "scrollWidth", { value: scrollWidth });
  Object.defineProperty(element, "clientWidth", { value: clientWidth });
  element.scrollLeft = scrollLeft;
  return element;
}

describe("the function bar under the wheel", () => {
  it.each([
    ["down moves right", 0, { deltaY: 120 }, 120, true],
    ["up moves left", 200, { deltaY: -120 }, 80, true],
    ["stops at the end", 350, { deltaY: 120 }, 400, true],
    ["at the end the page scrolls on", 400, { deltaY: 120 }, 400, false],
    ["at the start the page scrolls on", 0, { deltaY: -120 }, 0, false],
    ["a sideways wheel is left to the bar", 0, { deltaX: 50, deltaY: 10 }, 0, false],
  ])("%s", (_name, left, delta, after, taken) => {
    const element = bar(left);
    const event = new WheelEvent("wheel", { ...delta, cancelable: true });
    wheel_to_sideways(element, event);
    expect(element.scrollLeft).toBe(after);
    expect(event.defaultPrevented).toBe(taken);
  });

  it("a bar that fits takes no wheel", () => {
    const element = bar(0, 300, 500);
    const event = new WheelEvent("wheel", { deltaY: 120, cancelable: true });
    wheel_to_sideways(element, event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("the function bar's scroll hint", () => {
  it.each([
    ["fits: no hint", 0, 300, { start: false, end: false }],
    ["at the start: more after", 0, 900, { start: false, end: true }],
    ["in the middle: both", 200, 900, { start: true, end: true }],
    ["at the end: more before", 400, 900, { start: true, end: false }],
  ])("%s", (_name, left, width, ends) => {
    expect(hidden_ends(bar(left, width))).toEqual(ends);
  });
});

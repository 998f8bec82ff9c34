import { useLayoutEffect, useState } from "react";

// Rows drawn before the scroller's height is known (a first drawing, a test page).
const UNKNOWN_VIEW_PX = 1200;
const OVERSCAN_ROWS = 10;

export type RowWindow = { start: number; end: number; before: number; after: number };

// The rows of a long list that its scroller shows, with some to spare; `before`
// and `after` are the heights that stand for the rest. `top_of(i)` is the top of
// row i, `top_of(count)` the height of the whole list.
export function row_window_by(count: number, top_of: (i: number) => number, top: number, height: number): RowWindow {
  const view = height > 0 ? height : UNKNOWN_VIEW_PX;
  // The first row that reaches below the top of the view.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (top_of(mid + 1) <= top) lo = mid + 1;
    else hi = mid;
  }
  let last = lo;
  while (last < count && top_of(last) < top + view) last += 1;
  const start = Math.max(0, Math.min(lo - OVERSCAN_ROWS, count - 1));
  const end = Math.min(count, last + OVERSCAN_ROWS);
  return { start, end, before: top_of(start), after: Math.max(0, top_of(count) - top_of(end)) };
}

export function row_window(count: number, row_height: number, top: number, height: number): RowWindow {
  return row_window_by(count, (i) => i * row_height, top, height);
}

// Tops of rows of the given heights, and the list's height at the end.
export function row_tops(heights: ArrayLike<number>): Float64Array {
  const tops = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) tops[i + 1] = tops[i] + heights[i];
  return tops;
}

// `scroller` goes on the element that scrolls the rows; `rows` is either one height
// for every row or the tops of rows of varied heights (see row_tops).
export function useRowWindow(
  count: number,
  rows: number | Float64Array,
): RowWindow & { scroller: (element: HTMLElement | null) => void } {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  useLayoutEffect(() => {
    if (!element) return;
    const update = () =>
      setView((seen) =>
        seen.top === element.scrollTop && seen.height === element.clientHeight
          ? seen
          : { top: element.scrollTop, height: element.clientHeight },
      );
    update();
    element.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(element);
    return () => {
      element.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, [element]);
  const found =
    typeof rows === "number"
      ? row_window(count, rows, view.top, view.height)
      : row_window_by(count, (i) => rows[Math.min(i, rows.length - 1)] ?? 0, view.top, view.height);
  return { ...found, scroller: setElement };
}

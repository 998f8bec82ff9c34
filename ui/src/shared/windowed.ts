import { useLayoutEffect, useState } from "react";

// Rows drawn before the scroller's height is known (a first drawing, a test page).
const UNKNOWN_VIEW_PX = 1200;
const OVERSCAN_ROWS = 10;

export type RowWindow = { start: number; end: number; before: number; after: number };

// The rows of a long list of fixed-height rows that its scroller shows, with some
// to spare; `before` and `after` are the heights that stand for the rest.
export function row_window(count: number, row_height: number, top: number, height: number): RowWindow {
  const shown = Math.ceil((height > 0 ? height : UNKNOWN_VIEW_PX) / row_height);
  const start = Math.max(0, Math.min(Math.floor(top / row_height) - OVERSCAN_ROWS, count - 1));
  const end = Math.min(count, start + shown + 2 * OVERSCAN_ROWS);
  return { start, end, before: start * row_height, after: Math.max(0, count - end) * row_height };
}

// `scroller` goes on the element that scrolls the rows.
export function useRowWindow(count: number, row_height: number): RowWindow & { scroller: (element: HTMLElement | null) => void } {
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
  return { ...row_window(count, row_height, view.top, view.height), scroller: setElement };
}

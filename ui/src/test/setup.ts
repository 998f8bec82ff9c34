import { afterEach, beforeEach, vi } from "vitest";
import { configure } from "@testing-library/react";
import { create_globals } from "../bridge/globals";

// findBy*/waitFor wait longer than the default second when the machine is busy.
configure({ asyncUtilTimeout: 30000 });

beforeEach(() => {
  create_globals();
  document.documentElement.removeAttribute("lang");
  window.history.replaceState(null, "", "/");
});

afterEach(() => {
  delete (window as any).__shell;
  vi.restoreAllMocks();
  vi.useRealTimers();
});

if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as any;
}

// jsdom has no scrolling; the router's scroll restoration calls it.
window.scrollTo = (() => {}) as typeof window.scrollTo;

// jsdom has no CSS.escape; the interface kit's lists use it to find their options.
if (typeof (globalThis as any).CSS?.escape !== "function") {
  (globalThis as any).CSS = {
    ...(globalThis as any).CSS,
    escape: (value: string) => String(value).replace(/[^a-zA-Z0-9_\u00A0-\uFFFF-]/g, (c) => "\\" + c),
  };
}

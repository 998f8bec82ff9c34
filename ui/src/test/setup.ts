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

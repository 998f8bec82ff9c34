// The whole interface drawn at a route, as the tests of its pages need it.
import type { ReactNode } from "react";
import { act, render, waitFor } from "@testing-library/react";
import { expect } from "vitest";
import { RouteObject, RouterProvider, createMemoryRouter } from "react-router-dom";
import { AppStateProvider } from "../state/AppStateProvider";
import { providerFuture, routerFuture, routes } from "../routes";
import type { install_fake_shell } from "./fake_shell";

type Options = {
  // The route tree, when a test adds to the app's own.
  tree?: RouteObject[];
  // Drawn inside the state provider before the router (a probe of the state).
  before?: ReactNode;
  // The container the function workers are drawn in.
  workers?: boolean;
};

export function render_app_at(path: string, { tree = routes, before, workers = false }: Options = {}) {
  const router = createMemoryRouter(tree, { initialEntries: [path], future: routerFuture });
  render(
    <AppStateProvider>
      {before}
      <RouterProvider router={router} future={providerFuture} />
      {workers ? <div id="function-worker-container" /> : null}
    </AppStateProvider>,
  );
  return router;
}

// Files dropped on the window, once the interface listens for drops.
export async function drop_files(shell: ReturnType<typeof install_fake_shell>, paths: string[]) {
  await waitFor(() => expect(shell.listeners["shell://file-drop"]).toBeTruthy());
  await act(async () => shell.emit("shell://file-drop", { paths }));
}

import { ComponentType, LazyExoticComponent, Suspense, lazy } from "react";
import { RouteObject } from "react-router-dom";
import { RootLayout } from "./app/RootLayout";
import { ErrorPage } from "./app/ErrorPage";
import { NotFoundPage } from "./app/NotFoundPage";
import { RouteSpinner } from "./app/RouteSpinner";

const HomePage = lazy(() => import("./pages/home"));
const SettingsPage = lazy(() => import("./pages/settings"));
const ToolsPage = lazy(() => import("./pages/tools"));
const TasksPage = lazy(() => import("./pages/tasks"));
const CreatorPage = lazy(() => import("./pages/creator"));

function page(Page: LazyExoticComponent<ComponentType>) {
  return (
    <Suspense fallback={<RouteSpinner />}>
      <Page />
    </Suspense>
  );
}

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <RootLayout />,
    errorElement: <ErrorPage />,
    children: [
      { index: true, element: page(HomePage) },
      { path: "settings", element: page(SettingsPage) },
      { path: "tools", element: page(ToolsPage) },
      { path: "tasks", element: page(TasksPage) },
      { path: "creator", element: page(CreatorPage) },
      { path: "*", element: <NotFoundPage /> },
    ],
  },
];

export const routerFuture = {
  v7_relativeSplatPath: true,
  v7_fetcherPersist: true,
  v7_normalizeFormMethod: true,
  v7_partialHydration: true,
  v7_skipActionErrorRevalidation: true,
} as const;

export const providerFuture = { v7_startTransition: true } as const;

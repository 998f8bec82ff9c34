import { createRoot } from "react-dom/client";
import { RouterProvider, createBrowserRouter } from "react-router-dom";
import "./index.css";
import { create_globals } from "./app/globals";
import { start_requests } from "./app/startup";
import { routes } from "./app/routes";
import { RouteSpinner } from "./app/RouteSpinner";
import { AppStateProvider } from "./state/AppStateProvider";

create_globals();
void start_requests();

const router = createBrowserRouter(routes);

createRoot(document.getElementById("root")!).render(
  <AppStateProvider>
    <RouterProvider router={router} fallbackElement={<RouteSpinner />} />
  </AppStateProvider>,
);

import { createRoot } from "react-dom/client";
import { RouterProvider, createBrowserRouter } from "react-router-dom";
import "./index.css";
import { create_globals } from "./bridge/globals";
import { start_requests } from "./app/startup";
import { providerFuture, routerFuture, routes } from "./routes";
import { RouteSpinner } from "./app/RouteSpinner";
import { AppStateProvider } from "./state/AppStateProvider";

create_globals();
void start_requests();

const router = createBrowserRouter(routes, { future: routerFuture });

createRoot(document.getElementById("root")!).render(
  <AppStateProvider>
    <RouterProvider router={router} fallbackElement={<RouteSpinner />} future={providerFuture} />
  </AppStateProvider>,
);

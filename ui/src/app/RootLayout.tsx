import { HeroUIProvider } from "@heroui/react";
import { Outlet, ScrollRestoration, useHref, useNavigate } from "react-router-dom";
import { ToastHost } from "./ToastHost";
import { BackNavigationBlocker } from "./BackNavigationBlocker";

export function RootLayout() {
  const navigate = useNavigate();
  return (
    <HeroUIProvider navigate={navigate} useHref={useHref}>
      <Outlet />
      <ScrollRestoration />
      <ToastHost />
      <BackNavigationBlocker />
      <div id="function-worker-container" className="hidden" />
    </HeroUIProvider>
  );
}

import { HeroUIProvider } from "@heroui/react";
import { Outlet, ScrollRestoration, useHref, useNavigate } from "react-router-dom";
import { ToastHost } from "./ToastHost";
import { BackNavigationBlocker } from "./BackNavigationBlocker";
import { useI18n } from "../i18n/use_i18n";
import { SpokenNames } from "../shared/a11y";

export function RootLayout() {
  const navigate = useNavigate();
  // The interface kit's own texts (the hidden close buttons of dialogs, say) in the chosen language.
  const { get_lang } = useI18n();
  return (
    <HeroUIProvider navigate={navigate} useHref={useHref} locale={get_lang() === "zh" ? "zh-CN" : "en-US"}>
      <Outlet />
      <ScrollRestoration />
      <ToastHost />
      <BackNavigationBlocker />
      <SpokenNames />
      <div id="function-worker-container" className="hidden" />
    </HeroUIProvider>
  );
}

import { HeroUIProvider } from "@heroui/react";
import { Outlet, ScrollRestoration, useHref, useNavigate } from "react-router-dom";
import { ToastHost } from "./ToastHost";
import { BackNavigationBlocker } from "./BackNavigationBlocker";
import { useI18n } from "../i18n/use_i18n";
import { SpokenNames } from "../shared/a11y";

export function RootLayout() {
  const navigate = useNavigate();
  // The kit's own texts (the dialogs' hidden dismiss buttons, say) follow the interface's language.
  const { get_lang } = useI18n();
  const lang = get_lang();
  return (
    <HeroUIProvider navigate={navigate} useHref={useHref} locale={lang === "zh" ? "zh-CN" : lang}>
      <Outlet />
      <ScrollRestoration />
      <ToastHost />
      <BackNavigationBlocker />
      <SpokenNames />
      <div id="function-worker-container" className="hidden" />
    </HeroUIProvider>
  );
}

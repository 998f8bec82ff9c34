import { useEffect } from "react";
import { useRouteError } from "react-router-dom";
import { LuTriangleAlert } from "react-icons/lu";
import { MainLayout } from "./MainLayout";
import { useI18n } from "../i18n/use_i18n";

export function ErrorPage() {
  const { T } = useI18n();
  const error = useRouteError();
  useEffect(() => {
    console.error("page error:", error);
  }, [error]);
  return (
    <MainLayout>
      <div className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
        <LuTriangleAlert className="text-5xl text-warning" />
        <h1 className="text-xl font-semibold">{T("Page error")}</h1>
      </div>
    </MainLayout>
  );
}

import { ReactNode } from "react";
import { Chip } from "@heroui/react";
import { MainLayout } from "./MainLayout";
import { useI18n } from "../i18n/use_i18n";

// Stands in for a page that is not part of this build yet.
export function PagePlaceholder({ titleKey, icon }: { titleKey: string; icon: ReactNode }) {
  const { T } = useI18n();
  return (
    <MainLayout>
      <div aria-label="Page Placeholder" className="flex h-full flex-col items-center justify-center p-8">
        <div className="flex w-full max-w-sm flex-col items-center gap-4 rounded-3xl border border-white/10 bg-white/[.04] px-8 py-10 text-center shadow-lg backdrop-blur-sm">
          <div className="flex h-20 w-20 items-center justify-center rounded-full bg-gradient-to-br from-success/30 to-primary/30 text-4xl text-white/90 ring-1 ring-white/15">
            {icon}
          </div>
          <h1 className="text-2xl font-semibold">{T(titleKey)}</h1>
          <Chip size="sm" variant="flat" color="warning">
            {T("app.placeholder.badge")}
          </Chip>
          <p className="text-sm leading-relaxed text-white/60">{T("app.placeholder.summary")}</p>
        </div>
      </div>
    </MainLayout>
  );
}

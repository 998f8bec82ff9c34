import { ReactNode } from "react";
import { Divider } from "@heroui/react";
import { LeftNavigation } from "./LeftNavigation";
import { NewVersionPopover } from "./NewVersionPopover";

export function MainLayout({ children }: { children?: ReactNode }) {
  return (
    <div aria-label="Main Layout" className="flex h-screen w-full flex-row overflow-hidden">
      <LeftNavigation />
      <Divider orientation="vertical" className="h-full bg-white/10" />
      <main className="scrollbar-hide flex h-full min-w-0 flex-1 flex-col overflow-y-auto">{children}</main>
      <NewVersionPopover />
    </div>
  );
}

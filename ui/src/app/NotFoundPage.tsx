import { MainLayout } from "./MainLayout";

export function NotFoundPage() {
  return (
    <MainLayout>
      <div className="flex h-full items-center justify-center">
        <h1 className="text-6xl font-bold tracking-widest text-white/40">404</h1>
      </div>
    </MainLayout>
  );
}

import { Spinner } from "@heroui/react";

type SpinnerColor = "primary" | "default" | "secondary" | "success" | "warning" | "danger" | "current" | "white";

export function RouteSpinner({ color = "primary" }: { color?: SpinnerColor }) {
  return (
    <div className="flex h-full min-h-[50vh] w-full items-center justify-center">
      <Spinner color={color} />
    </div>
  );
}

import { Button } from "@heroui/react";
import { useState } from "react";

export type BgColorName = "white" | "black";

// Shows its own colour on the left half and the other one on the right; each press flips it.
export function BackgroundSwitch({
  initial,
  size = 16,
  onChange,
}: {
  initial: BgColorName;
  size?: number;
  onChange: (color: BgColorName) => void;
}) {
  const [own, setOwn] = useState<BgColorName>(initial);
  const other = own === "white" ? "black" : "white";
  return (
    <Button
      isIconOnly
      aria-label="color-switch"
      size="sm"
      radius="full"
      variant="light"
      onPress={() => {
        setOwn(other);
        onChange(other);
      }}
    >
      <svg width={size} height={size} viewBox="0 0 16 16">
        <path d="M8 0a8 8 0 0 0 0 16z" fill={own} stroke="#888" strokeWidth="0.5" />
        <path d="M8 0a8 8 0 0 1 0 16z" fill={other} stroke="#888" strokeWidth="0.5" />
      </svg>
    </Button>
  );
}

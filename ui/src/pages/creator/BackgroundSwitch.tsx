import { Button } from "@heroui/react";

export type BgColorName = "white" | "black";

// Shows the background in use on the left half and the other one on the right;
// a press reports the other one, so every press, the first included, changes it.
export function BackgroundSwitch({
  value,
  size = 16,
  nameProps,
  onChange,
}: {
  value: BgColorName;
  size?: number;
  nameProps?: { "aria-labelledby": string };
  onChange: (color: BgColorName) => void;
}) {
  const other = value === "white" ? "black" : "white";
  return (
    <Button isIconOnly aria-label="color-switch" {...nameProps} size="sm" radius="full" variant="light" onPress={() => onChange(other)}>
      <svg width={size} height={size} viewBox="0 0 16 16">
        <path d="M8 0a8 8 0 0 0 0 16z" fill={value} stroke="#888" strokeWidth="0.5" />
        <path d="M8 0a8 8 0 0 1 0 16z" fill={other} stroke="#888" strokeWidth="0.5" />
      </svg>
    </Button>
  );
}

import { Input, Select, SelectItem, Slider } from "@heroui/react";
import { LuSettings } from "react-icons/lu";
import type { CanvasSize } from "../../state/creator";
import { useCreatorPage } from "./page_state";
import { IconDialog } from "./IconDialog";
import { Handle } from "../../shared/a11y";

const EMOJI_SETS: [string, string][] = [
  ["twemoji", "Twemoji"],
  ["fluent", "Fluent Emoji"],
  ["fluentFlat", "Fluent Emoji Flat"],
  ["noto", "Noto Emoji"],
  ["blobmoji", "Blobmoji"],
  ["openmoji", "OpenMoji"],
];

function SizeRow({ dim }: { dim: "width" | "height" }) {
  const { T, canvasSize, setCanvasSize } = useCreatorPage();
  // The field hands its text on as typed, the slider a number.
  const set = (value: number | string) => setCanvasSize((cur) => ({ ...cur, [dim]: value }) as CanvasSize);
  return (
    <div className="flex items-center gap-3">
      <span className="w-16 shrink-0 text-sm">{T(`app.creator.canvas.${dim}`)}</span>
      <Handle label={`slider-${dim}`} className="flex-1">
        <Slider
          aria-label={T(`app.creator.a11y.${dim}_slider`)}
          size="sm"
          minValue={0}
          maxValue={10000}
          step={100}
          showTooltip
          defaultValue={canvasSize[dim]}
          onChangeEnd={(v) => set(Array.isArray(v) ? v[0] : v)}
        />
      </Handle>
      <Handle label={`input-${dim}`} className="w-24 shrink-0">
        <Input
          aria-label={T(`app.creator.a11y.${dim}_field`)}
          size="sm"
          value={String(canvasSize[dim])}
          onValueChange={(v) => set(v)}
        />
      </Handle>
    </div>
  );
}

export function CanvasSizeSettings() {
  const { T } = useCreatorPage();
  return (
    <fieldset className="flex flex-col gap-3 rounded-lg border border-white/20 p-3">
      <legend className="px-1 text-sm">{T("app.creator.canvas.size")}</legend>
      <SizeRow dim="width" />
      <SizeRow dim="height" />
    </fieldset>
  );
}

export function EmojiSetSelect() {
  const { T, emojiType, setEmojiType } = useCreatorPage();
  return (
    <Handle label="Select Emoji Type">
      <Select
        placeholder="Select Emoji Type"
        label={T("app.creator.emoji_type")}
        selectedKeys={emojiType ? [emojiType] : []}
        onSelectionChange={(keys) => setEmojiType((Array.from(keys as Set<string>)[0] as string) ?? "")}
      >
        {EMOJI_SETS.map(([key, name]) => (
          <SelectItem key={key}>{name}</SelectItem>
        ))}
      </Select>
    </Handle>
  );
}

export function ConfigModal() {
  const { T } = useCreatorPage();
  return (
    <IconDialog label="app.creator.config_summary" handle="button-config" icon={<LuSettings size={16} />} title={T("app.creator.config")} bodyClassName="flex flex-col gap-4 pb-6">
      <CanvasSizeSettings />
      <EmojiSetSelect />
    </IconDialog>
  );
}

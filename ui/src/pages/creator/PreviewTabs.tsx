import { Button, ButtonGroup, Tooltip } from "@heroui/react";
import { useEffect, useRef, useState } from "react";
import toast from "react-hot-toast";
import { LuFolderOpen, LuSave } from "react-icons/lu";
import { useCreatorPage } from "./page_state";
import { PngPreview, SvgPreview } from "./Previews";
import { save_image } from "./save";
import { usePageInputs } from "./made";
import type { RenderInputs } from "../../state/creator";
import { TOOLTIP } from "./tooltip";
import { named_by } from "../../shared/a11y";

export function PreviewTabs() {
  const { T, locate_paths } = useCreatorPage();
  const [preview, setPreview] = useState<string>(window.creator.curPreview);
  // A press while a chosen template loads saves that template, once its content is in.
  const inputs = usePageInputs();
  const waiting = useRef<Array<(inputs: RenderInputs) => void>>([]);
  useEffect(() => {
    if (!inputs) return;
    waiting.current.splice(0).forEach((resume) => resume(inputs));
  }, [inputs]);
  const save = async () => {
    const kind = preview === "png" ? "png" : "svg";
    const at_press = inputs ?? (await new Promise<RenderInputs>((resume) => waiting.current.push(resume)));
    await save_image({ T, locate_paths, success }, kind, at_press);
  };
  const choose = (which: "svg" | "png") => {
    window.creator.curPreview = which;
    setPreview(which);
  };
  const success = (path: string) =>
    toast.success(
      (t) => (
        <span className="flex items-center gap-2">
          {T("app.file.save_success")}
          <Button
            size="sm"
            variant="flat"
            startContent={<LuFolderOpen />}
            onPress={() => {
              toast.dismiss(t.id);
              locate_paths([path]);
            }}
          >
            {T("app.file.view")}
          </Button>
        </span>
      ),
      { duration: 1500 },
    );
  return (
    <div className="flex h-full w-full flex-col">
      <div className="flex items-center justify-between px-2 py-1">
        <ButtonGroup size="sm">
          <Button aria-label="button-svg-preview" {...named_by(["app.creator.a11y.svg_preview"])} variant={preview === "svg" ? "solid" : "bordered"} onPress={() => choose("svg")}>
            SVG
          </Button>
          <Button aria-label="button-png-preview" {...named_by(["app.creator.a11y.png_preview"])} variant={preview === "png" ? "solid" : "bordered"} onPress={() => choose("png")}>
            PNG
          </Button>
        </ButtonGroup>
        <Tooltip content={T("app.file.save_to")} {...TOOLTIP}>
          <Button
            isIconOnly
            aria-label="button-save-image"
            {...named_by(["app.file.save_to"])}
            size="sm"
            radius="full"
            variant="light"
            onPress={save}
          >
            <LuSave size={16} />
          </Button>
        </Tooltip>
      </div>
      <div className="relative min-h-0 flex-1">
        <div className={`absolute inset-0 ${preview === "svg" ? "" : "invisible"}`}>
          <SvgPreview />
        </div>
        <div className={`absolute inset-0 ${preview === "png" ? "" : "invisible"}`}>
          <PngPreview />
        </div>
      </div>
    </div>
  );
}

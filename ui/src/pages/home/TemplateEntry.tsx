import { Accordion, AccordionItem, Button } from "@heroui/react";
import { LuSparkles } from "react-icons/lu";
import { HomeProps } from "./props";

export function TemplateEntry({ T, navigate, setTemplateScope, setTemplateCategory }: HomeProps) {
  return (
    <Accordion aria-label="template entry accordion" variant="bordered" className="border-white/10">
      <AccordionItem
        key="create"
        aria-label="template entry section"
        title={<span className="text-sm text-white/50">{T("app.creator.create_file")}</span>}
      >
        <div className="flex flex-wrap gap-2 pb-2">
          <Button
            aria-label="button-html-to-image"
            size="sm"
            radius="full"
            variant="flat"
            startContent={<LuSparkles />}
            onPress={() => {
              setTemplateScope?.("html-to-image");
              setTemplateCategory?.("text-to-svg");
              navigate("/creator");
            }}
          >
            {T("app.creator.text-to-svg")}
          </Button>
        </div>
      </AccordionItem>
    </Accordion>
  );
}

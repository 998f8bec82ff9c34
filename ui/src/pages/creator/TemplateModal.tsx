import { Select, SelectItem } from "@heroui/react";
import { LuLayoutTemplate } from "react-icons/lu";
import { localized_text } from "../../i18n/text";
import { useCreatorPage } from "./page_state";
import type { Template } from "../../state/creator";
import { IconDialog } from "./IconDialog";
import { Handle } from "../../shared/a11y";

export function TemplateSelect() {
  const { T, templates, curTemplate, setCurTemplate, templateCategory } = useCreatorPage();
  const list: Template[] = templates ?? [];
  if (list.length === 0) return <div className="text-sm text-white/60">({T("app.creator.no_template_data")})</div>;
  return (
    <Handle label="Select Template">
      <Select
        label={`${T("app.creator." + templateCategory)} ${T("app.creator.templates")}`}
        placeholder={T("app.creator.select_template")}
        selectionMode="single"
        selectedKeys={curTemplate?.name ? [curTemplate.name] : []}
        onSelectionChange={(keys) => {
          const name = Array.from(keys as Set<string>)[0];
          const chosen = list.find((t) => t.name === name);
          if (chosen) setCurTemplate({ ...chosen, content: undefined });
        }}
      >
        {list.map((t) => (
          <SelectItem key={t.name}>{localized_text(t.meta?.title) || t.name}</SelectItem>
        ))}
      </Select>
    </Handle>
  );
}

export function TemplateModal() {
  const { T } = useCreatorPage();
  return (
    <IconDialog
      label="app.creator.select_template"
      handle="button-select-template"
      icon={<LuLayoutTemplate size={16} />}
      title={T("app.creator.select_template")}
      modal={{ backdrop: "opaque", scrollBehavior: "inside" }}
      bodyClassName="pb-6"
    >
      <TemplateSelect />
    </IconDialog>
  );
}

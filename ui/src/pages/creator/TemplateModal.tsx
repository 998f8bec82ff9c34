import { useRef } from "react";
import { open_from } from "./focus";
import { Button, Modal, ModalBody, ModalContent, ModalHeader, Select, SelectItem, Tooltip, useDisclosure } from "@heroui/react";
import { LuLayoutTemplate } from "react-icons/lu";
import { localized_text } from "../../i18n/text";
import { useCreatorPage } from "./page_state";
import type { Template } from "../../state/creator";
import { TOOLTIP } from "./tooltip";
import { Handle, useCloseButton, useSpokenName } from "./spoken_name";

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
  const { isOpen, onOpen, onOpenChange } = useDisclosure();
  const name = useSpokenName(T("app.creator.select_template"));
  const trigger = useRef<HTMLButtonElement>(null);
  const closeButton = useCloseButton(T("app.creator.a11y.close_dialog"));
  return (
    <>
      {name.node}
      <Tooltip content={T("app.creator.select_template")} {...TOOLTIP}>
        <Button
          ref={trigger}
          isIconOnly
          aria-label="button-select-template"
          {...name.props}
          size="sm"
          radius="full"
          variant="light"
          onPress={() => open_from(trigger.current, onOpen)}
        >
          <LuLayoutTemplate size={16} />
        </Button>
      </Tooltip>
      <Modal isOpen={isOpen} onOpenChange={onOpenChange} backdrop="opaque" scrollBehavior="inside" closeButton={closeButton}>
        <ModalContent>
          <ModalHeader>{T("app.creator.select_template")}</ModalHeader>
          <ModalBody className="pb-6">
            <TemplateSelect />
          </ModalBody>
        </ModalContent>
      </Modal>
    </>
  );
}

import { ReactNode, useRef } from "react";
import { Button, Modal, ModalBody, ModalContent, ModalHeader, ModalProps, Tooltip, useDisclosure } from "@heroui/react";
import { useCreatorPage } from "./page_state";
import { TOOLTIP } from "./tooltip";
import { open_from } from "./focus";
import { SpokenKey, named_by } from "../../shared/a11y";
import { ModalCloseButton } from "../../shared/ModalCloseButton";

type Props = {
  // The key of the button's tooltip and spoken name.
  label: SpokenKey;
  // The button's fixed aria-label, the handle tests and scripts use.
  handle: string;
  icon: ReactNode;
  title: ReactNode;
  modal?: Partial<ModalProps>;
  bodyClassName?: string;
  children: ReactNode;
};

// A round icon button of the editor's bar and the dialog it opens; the focus
// goes back to the button when the dialog closes.
export function IconDialog({ label, handle, icon, title, modal, bodyClassName, children }: Props) {
  const { T } = useCreatorPage();
  const { isOpen, onOpen, onOpenChange } = useDisclosure();
  const trigger = useRef<HTMLButtonElement>(null);
  return (
    <>
      <Tooltip content={T(label)} {...TOOLTIP}>
        <Button
          ref={trigger}
          isIconOnly
          aria-label={handle}
          {...named_by([label])}
          size="sm"
          radius="full"
          variant="light"
          onPress={() => open_from(trigger.current, onOpen)}
        >
          {icon}
        </Button>
      </Tooltip>
      <Modal {...modal} isOpen={isOpen} onOpenChange={onOpenChange} closeButton={<ModalCloseButton />}>
        <ModalContent>
          <ModalHeader>{title}</ModalHeader>
          <ModalBody className={bodyClassName}>{children}</ModalBody>
        </ModalContent>
      </Modal>
    </>
  );
}

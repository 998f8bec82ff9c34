import { ReactNode, useRef } from "react";
import { Button, Modal, ModalBody, ModalContent, ModalHeader, ModalProps, Tooltip, useDisclosure } from "@heroui/react";
import { useCreatorPage } from "./page_state";
import { TOOLTIP } from "./tooltip";
import { useCloseButton, useSpokenName } from "./spoken_name";
import { open_from } from "./focus";

type Props = {
  // The button's tooltip and spoken name.
  label: string;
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
  const name = useSpokenName(label);
  const trigger = useRef<HTMLButtonElement>(null);
  const closeButton = useCloseButton(T("app.creator.a11y.close_dialog"));
  return (
    <>
      {name.node}
      <Tooltip content={label} {...TOOLTIP}>
        <Button
          ref={trigger}
          isIconOnly
          aria-label={handle}
          {...name.props}
          size="sm"
          radius="full"
          variant="light"
          onPress={() => open_from(trigger.current, onOpen)}
        >
          {icon}
        </Button>
      </Tooltip>
      <Modal {...modal} isOpen={isOpen} onOpenChange={onOpenChange} closeButton={closeButton}>
        <ModalContent>
          <ModalHeader>{title}</ModalHeader>
          <ModalBody className={bodyClassName}>{children}</ModalBody>
        </ModalContent>
      </Modal>
    </>
  );
}

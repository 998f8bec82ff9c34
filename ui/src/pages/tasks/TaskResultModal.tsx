import { useLayoutEffect, useRef } from "react";
import { Modal, ModalBody, ModalContent, ModalHeader, Tab, Tabs } from "@heroui/react";
import { FaCircleCheck } from "react-icons/fa6";
import { get_function_title } from "../../i18n/text";
import type { TasksProps } from "./props";
import type { TaskRecord } from "../../runtime/records";
import { CountFilesOutput } from "./CountFilesOutput";
import { DryRunMark } from "./DryRunMark";
import { PathResultTable } from "./PathResultTable";
import { ModalCloseButton } from "../../shared/ModalCloseButton";
import {
  COUNT_FILES_FUNCTION,
  display_status_of,
  has_details,
  has_outputs,
  is_dry_run,
  is_first_result_drawing,
  mark_result_read,
  multiline,
} from "./task_view";

export function DoneMark() {
  return (
    <div className="flex justify-center py-2">
      <FaCircleCheck id="done-icon" className="bounceIn text-success" style={{ width: 68, height: 68 }} />
    </div>
  );
}

function OutputView({ task, T }: { task: TaskRecord; T: TasksProps["T"] }) {
  if (task.the_function?.name !== COUNT_FILES_FUNCTION) return null;
  return <CountFilesOutput output={task.result.output} T={T} />;
}

function ErrorView({ message, T }: { message: string; T: TasksProps["T"] }) {
  return (
    <div aria-label="Task Error View" className="flex select-text flex-col items-center gap-3 py-4 text-center text-error">
      <p className="font-medium">{T("app.result.task_error")}</p>
      {multiline(message) ? (
        <textarea
          aria-label="Task Error Message"
          readOnly
          value={message}
          onDoubleClick={(e) => e.currentTarget.select()}
          className="h-48 w-full resize-none rounded-xl bg-black/30 p-3 font-mono text-xs text-error outline-none ring-1 ring-white/10"
        />
      ) : (
        <p className="break-words text-sm">{message}</p>
      )}
    </div>
  );
}

export function TaskResultModal({ stateProps }: { stateProps: TasksProps }) {
  const { T, selectedTaskId, showTaskResult, setShowTaskResult } = stateProps;
  const task = selectedTaskId ? window.fileTaskManager.tasks[selectedTaskId] : undefined;
  const result = task?.result;
  const drawn = Boolean(task && result);

  // The done mark stays for the whole opening in which the first drawing happened,
  // however often unrelated state redraws the view meanwhile.
  const opening = useRef({ id: null as string | null, open: false, first: false });
  const current = opening.current;
  if (current.id !== selectedTaskId || (showTaskResult && !current.open)) {
    opening.current = { id: selectedTaskId, open: showTaskResult, first: drawn && is_first_result_drawing(task) };
  } else {
    current.open = showTaskResult;
  }

  // Every drawing of the view counts as a reading, open or closed.
  useLayoutEffect(() => {
    if (drawn && task) mark_result_read(task);
  });

  if (!task || !result) return null;

  const display = display_status_of(result);
  const outputs = has_outputs(result);
  const details = has_details(result);
  const tabs = [];
  if (outputs) {
    tabs.push(
      <Tab key="outputs" title={T("app.result.outputs")}>
        <OutputView task={task} T={T} />
      </Tab>,
    );
  }
  if (details) {
    tabs.push(
      <Tab key="details" title={T("app.result.details")}>
        <PathResultTable result={result} stateProps={stateProps} />
      </Tab>,
    );
  }

  return (
    <Modal
      aria-label="Task Result Modal"
      isOpen={showTaskResult}
      onClose={() => setShowTaskResult(false)}
      backdrop="blur"
      size="5xl"
      // Without an exit animation the dialog leaves at once and focus goes straight
      // back to the control that opened it, instead of staying behind in the
      // closing dialog's hidden dismiss buttons.
      disableAnimation
      closeButton={<ModalCloseButton />}
      scrollBehavior="outside"
      classNames={{ closeButton: "rounded-full" }}
    >
      <ModalContent>
        <ModalHeader className="flex items-baseline gap-2 pr-12">
          <span className="min-w-0 truncate">{get_function_title(task.the_function)}</span>
          <span className="shrink-0 text-sm font-normal opacity-50">({task.start_time})</span>
          {is_dry_run(task.result) && <DryRunMark T={T} />}
        </ModalHeader>
        <ModalBody className="pb-6">
          {display?.isOk && opening.current.first && <DoneMark />}
          {tabs.length > 0 ? (
            <div className="flex flex-col items-center">
              {/* The moving cursor keeps a closed modal from leaving the page after a tab change. */}
              <Tabs
                aria-label="Task result tabs"
                variant="solid"
                disableCursorAnimation
                classNames={{ tab: "data-[selected=true]:bg-default data-[selected=true]:shadow-small", panel: "w-full" }}
              >
                {tabs}
              </Tabs>
            </div>
          ) : (
            display?.isOk === false && <ErrorView message={display.errorMessage} T={T} />
          )}
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}

import { useId, useLayoutEffect, useMemo, useState } from "react";
import { Button, CircularProgress, Link } from "@heroui/react";
import { LuCircleAlert, LuCircleCheck, LuSquareX } from "react-icons/lu";
import { get_function_title } from "../../i18n/text";
import type { TaskRecord } from "../../runtime/records";
import type { JsonObject } from "../../bridge/types";
import type { TasksProps } from "./props";
import { DryRunMark } from "./DryRunMark";
import { PathText } from "../../shared/PathText";
import { named_by } from "../../shared/a11y";
import { count_path_results, display_status_of, first_target, is_dry_run, is_unread } from "./task_view";

type TaskRowProps = { task: TaskRecord; stateProps: TasksProps };

function object_or_empty(value: unknown): JsonObject {
  return value && typeof value === "object" ? (value as JsonObject) : {};
}

function TaskProgress({ progress, T, titleId }: { progress: JsonObject | undefined; T: TasksProps["T"]; titleId: string }) {
  const value = typeof progress?.value === "number" ? progress.value : undefined;
  const message = typeof progress?.message === "string" ? progress.message : "";
  // No eased sweep between reports: with reports a few times a second it would
  // keep the page drawing frames for the whole task, and every frame delays the
  // replies the task is waiting for.
  return (
    <div className="flex min-w-0 shrink items-center gap-2">
      <CircularProgress
        aria-label="Task Progress"
        {...named_by(["app.a11y.progress"], titleId)}
        size="sm"
        color="success"
        strokeWidth={4}
        disableAnimation
        minValue={0}
        maxValue={100}
        value={value}
        isIndeterminate={value === undefined}
      />
      {message && <span className="truncate text-tiny opacity-70">{T(message)}</span>}
    </div>
  );
}

export function TaskRow({ task, stateProps }: TaskRowProps) {
  const { T, locate_paths, setSelectedTaskId, setShowTaskResult } = stateProps;
  // Own copies, so that a task's progress redraws only its own row.
  const [status, setStatus] = useState<JsonObject>(() => object_or_empty(task.status));
  const [progress, setProgress] = useState<JsonObject | undefined>(() => task.progress);

  useLayoutEffect(() => {
    task.update_task_status = (patch: JsonObject) => {
      task.status = { ...object_or_empty(task.status), ...patch } as TaskRecord["status"];
      setStatus(task.status);
    };
    task.update_task_progress = (patch: JsonObject) => {
      task.progress = { ...object_or_empty(task.progress), ...patch };
      setProgress(task.progress);
    };
    // The record may have moved on between the first drawing and now.
    setStatus(object_or_empty(task.status));
    setProgress(task.progress);
  }, [task]);

  const running = status.running === true;
  const result = task.result;
  const display = display_status_of(result);
  const errorMessage = !running ? display?.errorMessage ?? "" : "";
  const target = first_target(task);
  const entries = result?.path_results;
  const total = Array.isArray(entries) ? entries.length : 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the list grows in place while its task runs: its length is part of the key
  const failed = useMemo(() => (running ? 0 : count_path_results(entries).path_error), [entries, total, running]);

  const titleId = useId();
  const targetId = useId();

  const open_result = () => {
    setSelectedTaskId(task.task_id);
    setShowTaskResult(true);
  };

  return (
    <div
      aria-label="Task Row"
      data-task-id={task.task_id}
      className="flex min-h-14 w-full items-center gap-3 rounded-2xl bg-white/[.04] px-4 py-2 ring-1 ring-white/[.06] transition-colors hover:bg-white/[.07]"
    >
      {/* The title takes what it needs; the path beside it gets what is left. */}
      <div data-part="title" className="flex min-w-0 max-w-[70%] items-baseline gap-1.5">
        <span id={titleId} className="min-w-0 truncate text-sm font-medium">
          {get_function_title(task.the_function)}
        </span>
        <span className="shrink-0 text-tiny opacity-50">({task.start_time})</span>
        {is_dry_run(result) && <DryRunMark T={T} />}
      </div>
      <div className="flex min-w-[4rem] flex-1 basis-0 items-center gap-3">
        {running && <TaskProgress progress={progress} T={T} titleId={titleId} />}
        {errorMessage && (
          <span aria-label="Task Error" className="min-w-0 truncate text-xs text-error" title={errorMessage}>
            {errorMessage}
          </span>
        )}
        {target && (
          <Link
            aria-label="Task First Output"
            {...named_by(["app.a11y.reveal"], targetId)}
            as="button"
            size="sm"
            color="foreground"
            className="flex min-w-0 text-xs opacity-70 hover:opacity-100"
            onPress={() => locate_paths([target])}
          >
            <PathText id={targetId} path={target} />
          </Link>
        )}
      </div>
      {is_unread(task, running) && (
        <span aria-label="Task Unread" className="h-2 w-2 shrink-0 rounded-full bg-success-300 shadow-[0_0_6px] shadow-success-300" />
      )}
      {!running && failed > 0 && (
        <span
          aria-label="Task Failed Paths"
          className="flex shrink-0 items-center gap-1 text-xs text-danger"
          title={T("app.result.detail.counter.failed")}
        >
          <LuSquareX size={14} />
          {failed}
        </span>
      )}
      {!running && result && (
        <Button
          aria-label="Task Result Button"
          {...named_by([display?.isError ? "app.a11y.open-failed-result" : "app.a11y.open-result"], titleId)}
          isIconOnly
          size="sm"
          radius="full"
          variant="light"
          className="shrink-0 text-xl"
          onPress={open_result}
        >
          {display?.isError ? <LuCircleAlert aria-hidden className="text-danger" /> : <LuCircleCheck aria-hidden className="text-success" />}
        </Button>
      )}
    </div>
  );
}

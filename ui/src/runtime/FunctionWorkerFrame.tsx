import { SyntheticEvent, useRef } from "react";
import { TaskRecord } from "./records";
import { MAIN_NOT_FOUND, frame_document, look_for_main } from "./frame";

// The task object handed to the script: the record's own objects, shared with the interface.
function script_task(record: TaskRecord) {
  return {
    task_id: record.task_id,
    methods: record.methods,
    counter: record.counter,
    result: record.result,
    matches: record.the_function?.matches,
  };
}

export function FunctionWorkerFrame({ record }: { record: TaskRecord }) {
  const started = useRef(false);
  const worker = record.worker!;

  const on_load = (event: SyntheticEvent<HTMLIFrameElement>) => {
    if (started.current) return;
    started.current = true;
    const frame = event.currentTarget;
    look_for_main(
      () => frame.contentWindow,
      (main) => {
        Promise.resolve()
          .then(() => main({ action: record.action, task: script_task(record) }))
          .then(
            () => worker.on_done(record.task_id),
            (reason) => {
              const message = `${record.action.name} failed: ${String(reason)}`;
              console.error(message);
              worker.on_error(record.task_id, message);
            },
          );
      },
      () => worker.on_error(record.task_id, MAIN_NOT_FOUND),
    );
  };

  return (
    <div className="hidden">
      <iframe
        hidden
        aria-label="function-worker-page"
        srcDoc={frame_document(worker.utils_code, worker.code)}
        onLoad={on_load}
      />
    </div>
  );
}

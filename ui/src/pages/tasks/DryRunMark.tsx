import type { TasksProps } from "./props";

// Shown beside the title of a task that only previewed its work.
export function DryRunMark({ T }: { T: TasksProps["T"] }) {
  return (
    <span
      aria-label="Task Dry Run"
      className="shrink-0 self-center whitespace-nowrap rounded-full bg-warning/15 px-2 py-0.5 text-tiny font-normal text-warning"
    >
      {T("app.result.dry_run")}
    </span>
  );
}

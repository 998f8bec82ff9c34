import { ReactNode, useId, useMemo } from "react";
import { Button, Link, Tooltip } from "@heroui/react";
import { LuBan, LuCircleCheck, LuFile, LuFolderOpen, LuSquareX } from "react-icons/lu";
import { FaCircleCheck } from "react-icons/fa6";
import type { TasksProps } from "./props";
import { row_tops, useRowWindow } from "../../shared/windowed";
import { PathText } from "../../shared/PathText";
import { SpokenKey, named_by } from "../../shared/a11y";
import type { TaskResult } from "../../runtime/records";
import { PathCounters, PathRow, count_path_results, failed_first_order, path_rows, targets_of } from "./task_view";

type T = TasksProps["T"];

const COUNTERS: Array<{ key: keyof PathCounters; label: SpokenKey; icon: ReactNode }> = [
  { key: "path", label: "app.result.detail.counter.path", icon: <LuFile aria-hidden size={14} /> },
  { key: "path_ok", label: "app.result.detail.counter.ok", icon: <FaCircleCheck aria-hidden size={14} /> },
  { key: "path_error", label: "app.result.detail.counter.failed", icon: <LuSquareX aria-hidden size={14} /> },
  { key: "path_ignore", label: "app.result.detail.counter.ignored", icon: <LuBan aria-hidden size={14} /> },
];

function Counter({ label, icon, count, T }: { label: SpokenKey; icon: ReactNode; count: number; T: T }) {
  const countId = useId();
  // Read as its label and number; the tooltip must not make it a Tab stop.
  return (
    <Tooltip content={T(label)} size="sm" closeDelay={0}>
      <span role="img" data-counter={label} {...named_by([label], countId)} className="flex items-center gap-1" tabIndex={-1}>
        {icon}
        <span id={countId}>{count}</span>
      </span>
    </Tooltip>
  );
}

export function TaskCounters({ counters, T }: { counters: PathCounters; T: T }) {
  return (
    <div aria-label="Task Counters" className="flex items-center justify-center gap-4 py-1 text-sm opacity-[.65]">
      {COUNTERS.filter(({ key }) => counters[key] > 0).map(({ key, label, icon }) => (
        <Counter key={key} label={label} icon={icon} count={counters[key]} T={T} />
      ))}
    </div>
  );
}

const COLUMNS = [
  "app.result.detail.file.serial",
  "app.result.detail.file.status",
  "app.result.detail.file.source",
  "app.result.detail.file.target",
  "app.result.detail.file.message",
] as const;

type Column = (typeof COLUMNS)[number];

function StatusIcon({ status, dryRun }: { status: string; dryRun: boolean }) {
  if (status === "ok") {
    return dryRun ? <span>✓</span> : <LuCircleCheck aria-label="ok" className="text-success" size={16} />;
  }
  if (status === "ignored") return <LuBan aria-label="ignored" className="opacity-70" size={16} />;
  return <LuSquareX aria-label={status} className="text-error" size={16} />;
}

// A target line: the path, and a button named "Show in the file manager" and the path.
function TargetLine({ path, locate }: { path: string; locate: (paths: string[]) => void }) {
  const pathId = useId();
  return (
    <li className="flex min-w-0 items-center gap-2" style={{ minHeight: LINE_PX }}>
      <PathText id={pathId} path={path} />
      <Button
        aria-label="Reveal Output"
        {...named_by(["app.a11y.reveal"], pathId)}
        isIconOnly
        size="sm"
        radius="full"
        variant="light"
        className="h-6 w-6 min-w-6 shrink-0"
        onPress={() => locate([path])}
      >
        <LuFolderOpen aria-hidden size={14} />
      </Button>
    </li>
  );
}

// A row holds one line per target path.
const LINE_PX = 24;
const LINE_GAP_PX = 2;
const ROW_PADDING_PX = 12;

function row_height(lines: number): number {
  const n = Math.max(1, lines);
  return ROW_PADDING_PX + n * LINE_PX + (n - 1) * LINE_GAP_PX;
}

const COLUMN_WIDTHS: Record<Column, string> = {
  "app.result.detail.file.serial": "3.5rem",
  "app.result.detail.file.status": "4.5rem",
  "app.result.detail.file.source": "32%",
  "app.result.detail.file.target": "32%",
  "app.result.detail.file.message": "auto",
};

// Paths keep their file names whole and give way from the folder; the whole text is in the tooltip.
function cell(row: PathRow, column: Column, dryRun: boolean, locate: (paths: string[]) => void): ReactNode {
  switch (column) {
    case "app.result.detail.file.serial":
      return <span className="whitespace-nowrap opacity-50">{row.serial}</span>;
    case "app.result.detail.file.status":
      return row.status ? <StatusIcon status={row.status} dryRun={dryRun} /> : null;
    case "app.result.detail.file.source":
      return row.source ? (
        <Link
          as="button"
          size="sm"
          color="foreground"
          underline="hover"
          className="flex max-w-full text-left text-inherit"
          onPress={() => locate([row.source])}
        >
          <PathText path={row.source} />
        </Link>
      ) : null;
    case "app.result.detail.file.target":
      return row.targets.length > 0 ? (
        <ul className="flex min-w-0 flex-col" style={{ gap: LINE_GAP_PX }}>
          {row.targets.map((path, i) => (
            <TargetLine key={i} path={path} locate={locate} />
          ))}
        </ul>
      ) : null;
    case "app.result.detail.file.message":
      return row.message ? (
        <span className="block truncate" title={row.message}>
          {row.message}
        </span>
      ) : null;
  }
}

// Only the rows in sight are drawn and translated; the counters are counted once per result.
export function PathResultTable({ result, stateProps }: { result: TaskResult; stateProps: TasksProps }) {
  const { T, locate_paths } = stateProps;
  const entries = result?.path_results;
  const total = Array.isArray(entries) ? entries.length : 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the list grows in place while its task runs: its length is part of the key
  const counters = useMemo(() => count_path_results(entries), [entries, total]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- as above
  const order = useMemo(() => failed_first_order(entries), [entries, total]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- as above
  const tops = useMemo(() => row_tops(order.map((i) => row_height(targets_of(entries![i]).length))), [order]);
  const rows = useRowWindow(total, tops);
  if (total === 0) return null;
  const dryRun = result?.dry_run === true;
  const indices = order.slice(rows.start, rows.end);
  const shown = path_rows(indices.map((i) => entries![i]), T, rows.start, indices);
  return (
    <div className="flex w-full min-w-0 flex-col gap-2">
      <TaskCounters counters={counters} T={T} />
      <div ref={rows.scroller} className="max-h-[50vh] w-full overflow-auto rounded-xl bg-black/20">
        <table aria-label="File Details" role="grid" className="w-full table-fixed select-text text-left text-sm">
          <thead className="sticky top-0 z-10 bg-default-100">
            <tr role="row">
              {COLUMNS.map((column) => (
                <th
                  key={column}
                  role="columnheader"
                  className="h-9 truncate px-3 text-xs font-semibold text-foreground-500"
                  style={{ width: COLUMN_WIDTHS[column] }}
                  title={T(column)}
                >
                  {T(column)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.before > 0 && <tr aria-hidden style={{ height: rows.before }} />}
            {shown.map((row) => (
              <tr key={row.key} role="row" className={row.isError ? "text-error" : undefined} style={{ height: row_height(row.targets.length) }}>
                {COLUMNS.map((column, i) =>
                  i === 0 ? (
                    <td key={column} role="rowheader" className="px-3">
                      {cell(row, column, dryRun, locate_paths)}
                    </td>
                  ) : (
                    <td key={column} role="gridcell" className="overflow-hidden px-3 py-1.5">
                      {cell(row, column, dryRun, locate_paths)}
                    </td>
                  ),
                )}
              </tr>
            ))}
            {rows.after > 0 && <tr aria-hidden style={{ height: rows.after }} />}
          </tbody>
        </table>
      </div>
    </div>
  );
}

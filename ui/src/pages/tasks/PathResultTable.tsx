import { ReactNode, useMemo } from "react";
import { Button, Link, Tooltip } from "@heroui/react";
import { LuBan, LuCircleCheck, LuFile, LuFolderOpen, LuSquareX } from "react-icons/lu";
import { FaCircleCheck } from "react-icons/fa6";
import type { TasksProps } from "./props";
import { useRowWindow } from "../../shared/windowed";
import type { TaskResult } from "../../runtime/records";
import { PathCounters, PathRow, count_path_results, failed_first_order, path_rows } from "./task_view";

type T = TasksProps["T"];

const COUNTERS: Array<{ key: keyof PathCounters; label: string; icon: ReactNode }> = [
  { key: "path", label: "app.result.detail.counter.path", icon: <LuFile size={14} /> },
  { key: "path_ok", label: "app.result.detail.counter.ok", icon: <FaCircleCheck size={14} /> },
  { key: "path_error", label: "app.result.detail.counter.failed", icon: <LuSquareX size={14} /> },
  { key: "path_ignore", label: "app.result.detail.counter.ignored", icon: <LuBan size={14} /> },
];

export function TaskCounters({ counters, T }: { counters: PathCounters; T: T }) {
  return (
    <div aria-label="Task Counters" className="flex items-center justify-center gap-4 py-1 text-sm opacity-[.65]">
      {COUNTERS.filter(({ key }) => counters[key] > 0).map(({ key, label, icon }) => (
        <Tooltip key={key} content={T(label)} size="sm" closeDelay={0}>
          <span aria-label={label} className="flex items-center gap-1">
            {icon}
            <span>{counters[key]}</span>
          </span>
        </Tooltip>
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

function RevealButton({ path, locate }: { path: string; locate: (paths: string[]) => void }) {
  return (
    <Button
      aria-label="Reveal Output"
      isIconOnly
      size="sm"
      radius="full"
      variant="light"
      className="h-6 w-6 min-w-6 shrink-0"
      onPress={() => locate([path])}
    >
      <LuFolderOpen size={14} />
    </Button>
  );
}

// A path on one line that gives way from its folder part: the folder is cut
// (an ellipsis where it is cut), the file name stays whole while it fits.
export function PathText({ path }: { path: string }) {
  const at = path.lastIndexOf("/", path.length - 2);
  const folder = at >= 0 ? path.slice(0, at + 1) : "";
  const name = path.slice(at + 1);
  return (
    <span className="flex min-w-0 max-w-full">
      {folder && (
        <span aria-label="path-folder" className="min-w-[1.5em] shrink truncate">
          {folder}
        </span>
      )}
      <span aria-label="path-name" className="shrink-0 truncate" style={{ maxWidth: "100%" }}>
        {name}
      </span>
    </span>
  );
}

const ROW_HEIGHT_PX = 36;
const COLUMN_WIDTHS: Record<Column, string> = {
  "app.result.detail.file.serial": "3.5rem",
  "app.result.detail.file.status": "4.5rem",
  "app.result.detail.file.source": "32%",
  "app.result.detail.file.target": "32%",
  "app.result.detail.file.message": "auto",
};

// One line per cell: long texts are cut, with the whole text in the tooltip.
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
          className="block max-w-full text-left text-inherit"
          title={row.source}
          onPress={() => locate([row.source])}
        >
          <PathText path={row.source} />
        </Link>
      ) : null;
    case "app.result.detail.file.target":
      return row.targets.length > 0 ? (
        <div className="flex min-w-0 items-center gap-1" title={row.targets.join("\n")}>
          {row.targets.map((path, i) => (
            <div key={i} className="flex min-w-0 items-center gap-1">
              <PathText path={path} />
              <RevealButton path={path} locate={locate} />
            </div>
          ))}
        </div>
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
  const rows = useRowWindow(total, ROW_HEIGHT_PX);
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
              <tr key={row.key} role="row" className={row.isError ? "text-error" : undefined} style={{ height: ROW_HEIGHT_PX }}>
                {COLUMNS.map((column, i) =>
                  i === 0 ? (
                    <td key={column} role="rowheader" className="px-3">
                      {cell(row, column, dryRun, locate_paths)}
                    </td>
                  ) : (
                    <td key={column} role="gridcell" className="overflow-hidden px-3">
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

import { ReactNode } from "react";
import { Button, Link, Table, TableBody, TableCell, TableColumn, TableHeader, TableRow, Tooltip } from "@heroui/react";
import { LuBan, LuCircleCheck, LuFile, LuFolderOpen, LuSquareX } from "react-icons/lu";
import { FaCircleCheck } from "react-icons/fa6";
import { PassingProps } from "../../state/context";
import { PathCounters, PathRow, count_path_results, path_rows } from "./task_view";

type T = PassingProps["T"];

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
          className="break-words text-left text-inherit"
          onPress={() => locate([row.source])}
        >
          {row.source}
        </Link>
      ) : null;
    case "app.result.detail.file.target":
      return row.targets.length > 0 ? (
        <div className="flex flex-col gap-0.5">
          {row.targets.map((path, i) => (
            <div key={i} className="flex items-center gap-1">
              <span className="break-words">{path}</span>
              <RevealButton path={path} locate={locate} />
            </div>
          ))}
        </div>
      ) : null;
    case "app.result.detail.file.message":
      return row.message ? <span className="break-words">{row.message}</span> : null;
  }
}

export function PathResultTable({ result, stateProps }: { result: any; stateProps: PassingProps }) {
  const { T, locate_paths } = stateProps;
  const rows = path_rows(result?.path_results, T);
  if (rows.length === 0) return null;
  const dryRun = result?.dry_run === true;
  return (
    <div className="flex w-full flex-col gap-2">
      <TaskCounters counters={count_path_results(result.path_results)} T={T} />
      <Table aria-label="File Details" className="select-text" classNames={{ wrapper: "bg-black/20 shadow-none" }}>
        <TableHeader>
          {COLUMNS.map((column) => (
            <TableColumn key={column}>{T(column)}</TableColumn>
          ))}
        </TableHeader>
        <TableBody items={rows}>
          {(row) => (
            <TableRow key={row.key} className={row.isError ? "text-error" : undefined}>
              {(column) => <TableCell>{cell(row, column as Column, dryRun, locate_paths)}</TableCell>}
            </TableRow>
          )}
        </TableBody>
      </Table>
    </div>
  );
}

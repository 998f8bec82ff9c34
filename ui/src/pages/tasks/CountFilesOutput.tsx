import { Table, TableBody, TableCell, TableColumn, TableHeader, TableRow } from "@heroui/react";
import { human_byte_size } from "../../i18n/text";
import type { TasksProps } from "./props";

type T = TasksProps["T"];
type Row = { key: string; cells: Record<string, unknown> };

const KEY = "app.marshs.file.count_files.";

function object_of(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function show(value: unknown): string {
  return value === undefined || value === null ? "" : String(value);
}

function CountTable({ label, columns, rows }: { label: string; columns: Array<{ key: string; title: string }>; rows: Row[] }) {
  return (
    <Table aria-label={label} className="select-text" classNames={{ wrapper: "bg-black/20 shadow-none" }}>
      <TableHeader columns={columns}>{(column) => <TableColumn key={column.key}>{column.title}</TableColumn>}</TableHeader>
      <TableBody items={rows}>
        {(row) => (
          <TableRow key={row.key}>
            {(columnKey) => <TableCell className="break-all">{show(row.cells[columnKey as string])}</TableCell>}
          </TableRow>
        )}
      </TableBody>
    </Table>
  );
}

export function count_files_tables(output: unknown, T: T) {
  const all = object_of(output);
  const total = object_of(all.total);
  const sum = Number(total.file_size_sum) || 0;

  const totals: Row[] = [
    ["dir_quantity", total.dir_quantity],
    ["file_quantity", total.file_quantity],
    ["file_type_quantity", total.file_type_quantity],
    ["total_size", `${human_byte_size(sum)} (${sum} bytes)`],
  ].map(([name, value]) => ({
    key: name as string,
    cells: { "count-file.item-name": T(KEY + name), "count-file.item-value": value },
  }));

  const paths: Row[] = Object.entries(all)
    .filter(([path]) => path !== "total")
    .map(([path, counted]) => {
      const c = object_of(counted);
      return {
        key: `path:${path}`,
        cells: {
          [KEY + "file_path"]: path,
          [KEY + "dir_quantity"]: c.dir_quantity,
          [KEY + "file_quantity"]: c.file_quantity,
          [KEY + "file_size_sum"]: human_byte_size(c.file_size_sum),
        },
      };
    });

  const quantities = object_of(total.file_quantity_of_types);
  const types: Row[] = Object.entries(object_of(total.file_size_of_types)).map(([ext, size]) => ({
    key: `type:${ext}`,
    cells: {
      [KEY + "file_type"]: ext,
      [KEY + "file_quantity"]: quantities[ext],
      [KEY + "total_size"]: human_byte_size(size),
    },
  }));

  return { totals, paths, types };
}

function columns_of(keys: string[], T: T) {
  return keys.map((key) => ({ key, title: T(key) }));
}

export function CountFilesOutput({ output, T }: { output: unknown; T: T }) {
  const { totals, paths, types } = count_files_tables(output, T);
  return (
    <div aria-label="Count Files Output" className="flex w-full flex-col gap-4">
      <CountTable
        label="Count Files - Total"
        columns={[
          { key: "count-file.item-name", title: T(KEY + "total_sum") },
          { key: "count-file.item-value", title: "" },
        ]}
        rows={totals}
      />
      <CountTable
        label="Count Files - Paths"
        columns={columns_of([KEY + "file_path", KEY + "dir_quantity", KEY + "file_quantity", KEY + "file_size_sum"], T)}
        rows={paths}
      />
      <CountTable
        label="Count Files File Types"
        columns={columns_of([KEY + "file_type", KEY + "file_quantity", KEY + "total_size"], T)}
        rows={types}
      />
    </div>
  );
}

import { ReactNode, useId, useState, useSyncExternalStore } from "react";
import { Button, Spinner, Tooltip } from "@heroui/react";
import toast from "react-hot-toast";
import { LuFile, LuFilePlus, LuFolderPlus, LuInfo, LuX } from "react-icons/lu";
import { text_of } from "../../bridge/ipc";
import { FileKindIcon } from "./file_icons";
import { load_file_info } from "./file_info";
import { HomeProps } from "./props";
import { useRowWindow } from "../../shared/windowed";
import { SpokenKey, named_by } from "../../shared/a11y";
import { is_parsing_selection, subscribe_parsing } from "../../state/selection";
import type { PathItem } from "../../bridge/types";

// Matches the rows' h-10.
const ROW_HEIGHT_PX = 40;

function useParsing(): boolean {
  return useSyncExternalStore(subscribe_parsing, is_parsing_selection);
}

function BusyMark() {
  return <Spinner aria-label="Parsing Paths" size="sm" color="success" className="mx-2" />;
}

type TipButtonProps = { tip: SpokenKey; label: string; onPress: () => void; children: ReactNode; busy?: boolean; T: HomeProps["T"]; of?: string };

// A small icon button with its tooltip below it; its tooltip text is also its name.
// A busy button shows a spinner but stays enabled: disabling it would drop the
// focus, and a dialog it opens could then not give the focus back to it.
function TipButton({ tip, label, onPress, children, busy, T, of }: TipButtonProps) {
  return (
    <Tooltip content={T(tip)} placement="bottom">
      <Button
        aria-label={label}
        {...named_by([tip], ...(of ? [of] : []))}
        aria-busy={busy || undefined}
        isIconOnly
        size="sm"
        variant="light"
        className="text-lg"
        onPress={onPress}
      >
        {busy ? <Spinner size="sm" color="current" aria-hidden /> : children}
      </Button>
    </Tooltip>
  );
}

function FileLanding({ T, openFileDialogForTaskSource }: HomeProps) {
  const textId = useId();
  return (
    <div className="flex w-full items-stretch gap-3">
      <Button
        id="file-landing"
        aria-label="button-file-landing"
        aria-labelledby={textId}
        variant="bordered"
        className="h-56 flex-1 flex-col gap-4 rounded-3xl border-2 border-dashed border-white/20 bg-white/[.03] hover:border-success/60"
        onPress={() => openFileDialogForTaskSource({ isMultiple: true, isDirectory: false })}
      >
        <LuFile className="landing-icon text-white/60" />
        <span id={textId} className="landing-text whitespace-normal px-6 text-center text-base font-medium">
          {T("app.paths.file-landing-placeholder", [T("app.paths.files")])}
        </span>
      </Button>
      <Tooltip content={T("app.paths.add-folders")} placement="left">
        <Button
          aria-label="button-folder-add"
          {...named_by(["app.paths.add-folders"])}
          isIconOnly
          variant="bordered"
          className="h-56 w-14 rounded-3xl border-2 border-dashed border-white/20 bg-white/[.03] text-2xl text-white/60 hover:border-success/60"
          onPress={() => openFileDialogForTaskSource({ isMultiple: true, isDirectory: true })}
        >
          <LuFolderPlus aria-hidden />
        </Button>
      </Tooltip>
    </div>
  );
}

function PathsToolbar({ T, openFileDialogForTaskSource, on_paths_change, busy }: HomeProps & { busy: boolean }) {
  const count = window.app.paths.selected.length;
  const countId = useId();
  return (
    <div className="flex items-center gap-1 border-b border-white/10 px-2 py-1.5">
      <TipButton
        tip="app.paths.add-files" T={T}
        label="button-add-files"
        onPress={() => openFileDialogForTaskSource({ isMultiple: true, isDirectory: false })}
      >
        <LuFilePlus />
      </TipButton>
      <TipButton
        tip="app.paths.add-folders" T={T}
        label="button-add-folders"
        onPress={() => openFileDialogForTaskSource({ isMultiple: true, isDirectory: true })}
      >
        <LuFolderPlus />
      </TipButton>
      <div className="flex-1" />
      {busy && <BusyMark />}
      <Tooltip content={T("app.paths.clear-selected")} placement="bottom">
        <Button
          aria-label="button-clear-selected"
          {...named_by(["app.paths.clear-selected"], countId)}
          size="sm"
          variant="light"
          startContent={<LuX />}
          className="text-xs text-white/70"
          onPress={() => on_paths_change({ action: "clear", paths: [] })}
        >
          <span id={countId}>
            {T("app.paths.selected")} {count}
          </span>
        </Button>
      </Tooltip>
    </div>
  );
}

export function display_name(item: { stem?: string; ext?: string; is_file?: boolean }): string {
  const ext = String(item.ext ?? "").toLowerCase();
  return item.is_file && ext ? `${item.stem}.${ext}` : String(item.stem ?? "");
}

function PathRow({ item, index, props }: { item: PathItem; index: number; props: HomeProps }) {
  const { T, fileInfos, on_paths_change } = props;
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  // The row's buttons are always in the Tab order; they show on hover and on focus.
  const hover = hovered || focused;
  // The row's buttons are named with the file they act on.
  const nameId = useId();
  const info = fileInfos?.[item.full];
  const loading = Boolean(info && (info.isLoadingBasic || info.isLoadingMetadata));

  const open_info = async () => {
    if (loading) return;
    const show = () => {
      props.setCurFileInfoPath(item.full);
      props.setShowModalFileMetadata(true);
    };
    if (info?.basic?.PathName) return show();
    try {
      const entry = await load_file_info({ path: item.full, stateProps: props });
      if (entry.basic?.PathName) show();
      else fail(T("No data returned"));
    } catch (e) {
      fail(text_of(e));
    }
  };
  const fail = (text: string) =>
    toast.error(
      <div className="flex flex-col">
        <b>{T("Failed to get file info")}</b>
        <span>{text}</span>
      </div>,
    );

  return (
    <li
      aria-label="path-row"
      className="group flex h-10 items-center gap-2 px-3 text-sm hover:bg-white/[.06]"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocused(false);
      }}
    >
      <span className="w-6 shrink-0 text-right text-xs text-white/30">{index + 1}</span>
      <FileKindIcon item={item} />
      <span id={nameId} className="shrink-0 truncate font-medium" style={{ maxWidth: hover ? "45%" : "100%" }} title={item.full}>
        {display_name(item)}
      </span>
      {hover && (
        <span className="min-w-0 flex-1 truncate text-xs text-white/40" title={item.full}>
          {item.rel_full}
        </span>
      )}
      <span aria-label="path-row-buttons" className={"ml-auto flex shrink-0 items-center" + (hover || loading ? "" : " opacity-0")}>
        <TipButton tip="app.paths.info" T={T} of={nameId} label="button-path-info" busy={loading} onPress={open_info}>
          <LuInfo />
        </TipButton>
        <TipButton
          tip="app.paths.cancel" T={T}
          of={nameId}
          label="button-path-remove"
          onPress={() => on_paths_change({ action: "remove", paths: [item.full] })}
        >
          <LuX />
        </TipButton>
      </span>
    </li>
  );
}

// Only the rows in sight are drawn, so a selection of any size stays light.
export function PathsPanel(props: HomeProps) {
  const items: PathItem[] = Array.isArray(props.parsedPaths) ? props.parsedPaths : [];
  const busy = useParsing();
  const rows = useRowWindow(items.length, ROW_HEIGHT_PX);
  if (items.length === 0) {
    if (!busy) return <FileLanding {...props} />;
    return (
      <div aria-label="Selected Paths" className="flex h-56 items-center justify-center rounded-3xl border border-white/10 bg-black/20">
        <BusyMark />
      </div>
    );
  }
  return (
    <div aria-label="Selected Paths" className="overflow-hidden rounded-2xl border border-white/10 bg-black/20">
      <PathsToolbar {...props} busy={busy} />
      <ul ref={rows.scroller} className="scrollbar-hide max-h-[45vh] overflow-y-auto py-1">
        {rows.before > 0 && <li aria-hidden style={{ height: rows.before }} />}
        {items.slice(rows.start, rows.end).map((item, i) => (
          <PathRow key={item.full} item={item} index={rows.start + i} props={props} />
        ))}
        {rows.after > 0 && <li aria-hidden style={{ height: rows.after }} />}
      </ul>
    </div>
  );
}

import { useEffect, useState, useSyncExternalStore } from "react";
import { Button } from "@heroui/react";
import toast from "react-hot-toast";
import { LuFolderOpen, LuRefreshCw } from "react-icons/lu";
import { text_of } from "../../bridge/ipc";
import { useI18n } from "../../i18n/use_i18n";
import { fonts_missing, fonts_version, load_system_fonts, open_font_dir, recheck_font_dir, subscribe_fonts } from "./fonts";
import { named_by } from "../../shared/a11y";

// Redraws its user whenever the font list or the font folder is learnt again.
export function useFontsVersion(): number {
  return useSyncExternalStore(subscribe_fonts, fonts_version);
}

// Shown instead of a preview while no font has loaded: where the fonts are
// taken from, a way to make that folder, and a reload that needs no restart.
export function NoFontNotice() {
  const { T } = useI18n();
  useFontsVersion();
  const [busy, setBusy] = useState(false);
  const missing = fonts_missing();
  // A folder made outside the app is seen when the window is back in front.
  useEffect(() => {
    if (!missing) return;
    const recheck = () => void recheck_font_dir();
    const shown = () => document.visibilityState === "visible" && recheck();
    window.addEventListener("focus", recheck);
    document.addEventListener("visibilitychange", shown);
    return () => {
      window.removeEventListener("focus", recheck);
      document.removeEventListener("visibilitychange", shown);
    };
  }, [missing]);
  if (!missing) return null;
  const dir = window.creator.fonts.dir ?? "";
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      toast.error(text_of(e), { duration: 4000 });
    } finally {
      setBusy(false);
    }
  };
  return (
    <div aria-label="No Font Notice" className="m-auto flex max-w-md flex-col items-center gap-3 rounded-xl bg-black/80 p-4 text-center text-sm text-white shadow-lg">
      <b className="text-warning">{T("app.creator.no_fonts.title")}</b>
      <span className="opacity-80">{T("app.creator.no_fonts.summary")}</span>
      <code aria-label="Font Folder" className="select-text break-all rounded bg-black/40 px-2 py-1 text-xs">
        {dir}
      </code>
      <div className="flex flex-wrap justify-center gap-2">
        <Button
          size="sm"
          aria-label="Open Font Folder"
          {...named_by([window.creator.fonts.dirExists ? "app.creator.font_folder.open" : "app.creator.no_fonts.open_folder"])}
          startContent={<LuFolderOpen />}
          isDisabled={busy}
          onPress={() => run(open_font_dir)}
        >
          {T(window.creator.fonts.dirExists ? "app.creator.font_folder.open" : "app.creator.no_fonts.open_folder")}
        </Button>
        <Button
          size="sm"
          aria-label="Reload Fonts"
          {...named_by(["app.creator.no_fonts.reload"])}
          color="success"
          variant="flat"
          startContent={<LuRefreshCw />}
          isDisabled={busy}
          onPress={() => run(() => load_system_fonts().catch(() => {}))}
        >
          {T("app.creator.no_fonts.reload")}
        </Button>
      </div>
    </div>
  );
}

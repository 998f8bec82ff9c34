import { Button } from "@heroui/react";
import toast from "react-hot-toast";
import { LuX } from "react-icons/lu";
import { invoke_action, text_of } from "../bridge/ipc";
import { useI18n } from "../i18n/use_i18n";
import { useUpdater } from "../state/context";

export function NewVersionPopover() {
  const { T } = useI18n();
  const { isNoticeInstallNewApp, setIsNoticeInstallNewApp, appVersion } = useUpdater();
  if (!isNoticeInstallNewApp) return null;

  const install_now = async () => {
    try {
      await invoke_action("url.open", { url: window.app.version.installerPath });
    } catch (e) {
      toast.error(text_of(e), { duration: 2000 });
    }
    setIsNoticeInstallNewApp(false);
  };

  return (
    <div className="app-popover show min-w-48 bg-content1 pt-7">
      <Button
        isIconOnly
        aria-label="Close"
        radius="full"
        size="sm"
        variant="light"
        className="absolute right-2 top-2 h-6 w-6 min-w-6 text-white/70"
        onPress={() => setIsNoticeInstallNewApp(false)}
      >
        <LuX />
      </Button>
      <span className="opacity-60">{T("app.version.new-ver-downloaded")}</span>
      <span className="font-semibold">Quillmarsh v{appVersion.latest}</span>
      <Button size="sm" color="primary" onPress={install_now}>
        {T("app.version.install-now")}
      </Button>
    </div>
  );
}

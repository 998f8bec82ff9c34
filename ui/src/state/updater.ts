import { app_changed } from "../bridge/globals";
import { invoke_action, log_frontend_error, text_of } from "../bridge/ipc";
import { shell_invoke, shell_listen } from "../bridge/shell";
import type { AppVersion, UiConfig } from "../bridge/types";
import type { Setter } from "./setter";
import { Store, create_store, member_setter } from "./store";
import { auto_update_enabled, store_ui_items } from "./ui_config";

const HOUR_MS = 3_600_000;

export type UpdateStateProps = {
  updateAppVersion: <K extends keyof AppVersion>(key: K, value: AppVersion[K]) => void;
  updateUiConfigItems: (items: UiConfig) => void;
  platform?: string | null;
};

// The event under which the shell's updater reports the download.
export const UPDATE_PROGRESS_EVENT = "updater://download-progress";
// Platforms on which a found release is downloaded and installed in place.
const INSTALLS_IN_PLACE = new Set(["linux", "macos"]);

// True when interval_hours have passed since the stored time (0 when absent).
export function interval_passed(last_time: unknown, interval_hours: number, now = Date.now()): boolean {
  const last = Number(last_time) || 0;
  return now - last >= interval_hours * HOUR_MS;
}

function auto_update_on(): boolean {
  return auto_update_enabled(window.app.config.ui);
}

type FoundRelease = { version: unknown; notes?: AppVersion["newVerInfo"] };

function is_found_release(update: unknown): update is FoundRelease {
  return Boolean(update && typeof update === "object" && (update as FoundRelease).version);
}

type CheckOptions = { interval_hours?: number; manual_check?: boolean; stateProps: UpdateStateProps };

export async function check_app_updates({ interval_hours = 12, manual_check = false, stateProps }: CheckOptions): Promise<void> {
  const version = window.app.version;
  if (version.updating || version.checking) return;
  if (!auto_update_on() && !manual_check) return;
  if (interval_hours > 0) {
    if (!interval_passed(window.app.config.ui.appUpdatesCheckingLastTime, interval_hours)) return;
    stateProps.updateUiConfigItems({ appUpdatesCheckingLastTime: Date.now() });
  }

  stateProps.updateAppVersion("checking", true);
  stateProps.updateAppVersion("checkError", "");
  stateProps.updateAppVersion("updateError", "");
  let update: unknown = null;
  let failure: string | null = null;
  try {
    update = await shell_invoke("plugin:updater|check");
  } catch (e) {
    failure = text_of(e);
    log_frontend_error({ "check.updates - error": failure });
  } finally {
    stateProps.updateAppVersion("checking", false);
  }
  // A failed check tells nothing about the latest version: the settings page
  // shows the failure instead of "up to date".
  if (failure !== null) {
    stateProps.updateAppVersion("checkError", failure || "Unknown error");
    return;
  }

  if (!is_found_release(update)) {
    stateProps.updateAppVersion("latest", window.app.version.current);
    return;
  }
  stateProps.updateAppVersion("latest", String(update.version));
  stateProps.updateAppVersion("newVerInfo", update.notes ?? {});
  if (INSTALLS_IN_PLACE.has(String(stateProps.platform))) await download_and_install(stateProps);
}

type DownloadEvent = { event?: string; data?: { contentLength?: number | null; chunkLength?: number } };

// The shell's updater fetches, verifies and installs the release it found;
// the restart is then offered by the settings page.
async function download_and_install(stateProps: UpdateStateProps): Promise<void> {
  stateProps.updateAppVersion("updating", true);
  let received = 0;
  let total: number | null | undefined = null;
  const unlisten = await shell_listen(UPDATE_PROGRESS_EVENT, (payload) => {
    const e = (payload ?? {}) as DownloadEvent;
    if (e.event === "Started") total = e.data?.contentLength;
    else if (e.event === "Progress") received += Number(e.data?.chunkLength) || 0;
    else if (e.event === "Finished") console.log(`update downloaded: ${received} of ${total ?? "?"} bytes`);
  }).catch(() => null);
  try {
    await shell_invoke("plugin:updater|download_and_install", { onEvent: UPDATE_PROGRESS_EVENT });
    stateProps.updateAppVersion("newAppReady", true);
  } catch (e) {
    const why = text_of(e);
    log_frontend_error({ "update.downloadAndInstall - error": why });
    // The settings page says why the release found is not offered.
    stateProps.updateAppVersion("updateError", why || "Unknown error");
  } finally {
    unlisten?.();
    stateProps.updateAppVersion("updating", false);
  }
}

type PackageRefresh = { flag: "functions" | "i18n"; time_key: keyof UiConfig; action: string; label: string };

async function refresh_package({ flag, time_key, action, label }: PackageRefresh, interval_hours: number): Promise<void> {
  if (window.app.isUpdating[flag] || !auto_update_on()) return;
  if (!interval_passed(window.app.config.ui[time_key], interval_hours)) return;
  store_ui_items({ [time_key]: Date.now() });

  window.app.isUpdating[flag] = true;
  try {
    await invoke_action(action, {});
  } catch (e) {
    log_frontend_error({ [label]: text_of(e) });
  } finally {
    window.app.isUpdating[flag] = false;
  }
}

export function auto_update_functions(interval_hours: number): Promise<void> {
  return refresh_package(
    { flag: "functions", time_key: "functionsUpdateLastTime", action: "updater.update_functions", label: "functions.update - error" },
    interval_hours,
  );
}

export function auto_update_i18n(interval_hours: number): Promise<void> {
  return refresh_package(
    { flag: "i18n", time_key: "i18nUpdateLastTime", action: "updater.update_i18n", label: "i18n.update - error" },
    interval_hours,
  );
}

// The update work that runs once, some seconds after start-up: each step waited for,
// a failed step never stopping the next.
export async function run_update_work(stateProps: UpdateStateProps): Promise<void> {
  const steps: Array<() => Promise<void>> = [
    () => check_app_updates({ stateProps }),
    () => auto_update_functions(12),
    () => auto_update_i18n(12),
  ];
  for (const step of steps) {
    try {
      await step();
    } catch (e) {
      console.error("update work failed:", e);
    }
  }
}

// The release check and the content updates, and whether the downloaded release
// is offered for installing. The version facts stay in window.app.version;
// useUpdater reads them from there.
export type UpdaterStore = {
  isNoticeInstallNewApp: boolean;
  setIsNoticeInstallNewApp: Setter<boolean>;
  updateAppVersion: <K extends keyof AppVersion>(key: K, value: AppVersion[K]) => void;
  check_app_updates: typeof check_app_updates;
  auto_update_functions: typeof auto_update_functions;
  auto_update_i18n: typeof auto_update_i18n;
};

export type UpdaterState = UpdaterStore & { appVersion: AppVersion };

export function update_app_version<K extends keyof AppVersion>(key: K, value: AppVersion[K]): void {
  window.app.version[key] = value;
  app_changed("version");
}

export function create_updater_store(): Store<UpdaterStore> {
  const store: Store<UpdaterStore> = create_store<UpdaterStore>({
    isNoticeInstallNewApp: false,
    setIsNoticeInstallNewApp: member_setter(() => store, "isNoticeInstallNewApp"),
    updateAppVersion: update_app_version,
    check_app_updates,
    auto_update_functions,
    auto_update_i18n,
  });
  return store;
}

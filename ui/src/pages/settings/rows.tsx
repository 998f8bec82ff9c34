import { ReactNode, useEffect, useId, useState } from "react";
import { Button, Link, Popover, PopoverContent, PopoverTrigger, Select, SelectItem, Snippet, Switch, Tooltip } from "@heroui/react";
import toast from "react-hot-toast";
import { invoke_action, text_of } from "../../bridge/ipc";
import { shell_invoke } from "../../bridge/shell";
import type { JsonObject } from "../../bridge/types";
import { I18nClient } from "../../i18n";
import type { I18n } from "../../i18n/use_i18n";
import type { SettingsState, UpdaterState } from "../../state/context";
import type { Links } from "../../state/links";
import { auto_update_enabled } from "../../state/ui_config";
import { app_links, download_page_url, feedback_mail_link } from "./app_links";
import { is_newer, release_notes } from "./version_info";
import { named_by } from "../../shared/a11y";

type RowProps = { stateProps: I18n & SettingsState & UpdaterState & Links };

function SettingRow({ title, summary, more, action }: { title: ReactNode; summary?: ReactNode; more?: ReactNode; action?: ReactNode }) {
  return (
    <div className="setting-row">
      <div className="flex min-w-0 flex-col">
        <div className="setting-row-title">{title}</div>
        {summary !== undefined && <div className="setting-row-summary">{summary}</div>}
        {more !== undefined && <div className="setting-row-more">{more}</div>}
      </div>
      {action !== undefined && <div className="setting-row-action">{action}</div>}
    </div>
  );
}

// The aria-label is a fixed handle; the name is the visible, translated text.
function ExternalLink({ text, onPress, label }: { text: string; onPress: () => void; label?: string }) {
  const textId = useId();
  return (
    <Link isExternal showAnchorIcon size="sm" color="foreground" aria-label={label} aria-labelledby={textId} className="cursor-pointer text-xs" onPress={onPress}>
      <span id={textId}>{text}</span>
    </Link>
  );
}

function TextButton({ label, text, ...rest }: { label: string; text: string; onPress: () => void; color?: "primary" }) {
  const textId = useId();
  return (
    <Button size="sm" aria-label={label} aria-labelledby={textId} {...rest}>
      <span id={textId}>{text}</span>
    </Button>
  );
}

export function VersionRow({ stateProps }: RowProps) {
  const { T, appVersion, uiConfig, updateAppVersion, check_app_updates, open_link } = stateProps;
  const [notes, setNotes] = useState("");

  useEffect(() => {
    shell_invoke("plugin:app|version").then(
      (version) => updateAppVersion("current", String(version)),
      (e) => console.error("app version query failed:", e),
    );
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- asked once, when the row is first drawn

  useEffect(() => setNotes(release_notes(appVersion.newVerInfo, uiConfig.lang)), [appVersion.newVerInfo, uiConfig.lang]);

  let detail: ReactNode = " ";
  if (appVersion.checking) detail = <span>{T("app.settings.version.checking")}</span>;
  else if (appVersion.checkError) {
    detail = (
      <span aria-label="Check Failed" title={appVersion.checkError}>
        {T("app.settings.version.check-failed", [appVersion.checkError])}
      </span>
    );
  } else if (appVersion.latest && is_newer(appVersion.latest, appVersion.current)) {
    detail = (
      <span>
        {T("app.settings.version.has-new")}
        <Tooltip showArrow placement="bottom" content={<div className="max-w-sm whitespace-pre-wrap text-xs">{notes}</div>}>
          <span aria-label="New Version" className="cursor-default underline">
            v{appVersion.latest}
          </span>
        </Tooltip>
      </span>
    );
  } else if (appVersion.latest) {
    detail = <span>{`${T("app.title")} ${T("app.settings.version.is-up-to-date")}`}</span>;
  }

  return (
    <SettingRow
      title={
        <>
          {T("app.settings.version.current")}
          {appVersion.current && <span aria-label="Current Version">v{appVersion.current}</span>}
        </>
      }
      more={
        <>
          <span aria-label="Version State" className={appVersion.checkError && !appVersion.checking ? "setting-row-error" : undefined}>
            {detail}
          </span>
          {appVersion.updateError && !appVersion.checking && !appVersion.updating ? (
            <span aria-label="Update Failed" className="setting-row-error" title={appVersion.updateError}>
              {T("app.settings.version.update-failed", [appVersion.updateError])}
            </span>
          ) : null}
          <ExternalLink
            onPress={() => open_link(download_page_url(uiConfig.lang))}
            label="Download Page Link"
            text={T("app.settings.version.open-download-page")}
          />
        </>
      }
      action={
        <TextButton label="Check Updates" text={T("app.settings.version.to-check")} onPress={() => check_app_updates({ interval_hours: 0, manual_check: true, stateProps })} />
      }
    />
  );
}

export function AutoUpdateRow({ stateProps }: RowProps) {
  const { T, appVersion, uiConfig, updateUiConfigItems, check_app_updates } = stateProps;

  const restart = () => {
    shell_invoke("plugin:process|restart").then(
      (r) => console.log("restart:", r),
      (e) => console.error("restart failed:", e),
    );
  };
  const install_now = () => {
    invoke_action("url.open", { url: appVersion.installerPath }).catch((e) => {
      toast.error(text_of(e), { duration: 2000 });
    });
  };
  const on_switch = (on: boolean) => {
    updateUiConfigItems({ switchAutoUpdate: on });
    if (on) check_app_updates({ interval_hours: 0, manual_check: false, stateProps });
  };

  const more = appVersion.updating ? undefined : (
    <>
      {appVersion.newAppReady && (
        <>
          <span>{T("app.settings.version.new-ver-ready")}</span>
          <TextButton color="primary" label="Restart" text={T("app.settings.version.restart")} onPress={restart} />
        </>
      )}
      {appVersion.newAppDownloaded && (
        <>
          <span>
            {T("app.settings.version.new-ver-downloaded")} v{appVersion.latest}
          </span>
          <TextButton label="Install Now" text={T("app.settings.version.install-now")} onPress={install_now} />
        </>
      )}
    </>
  );

  return (
    <SettingRow
      title={T("app.settings.update.auto-update")}
      summary={T("app.settings.update.auto-update-summary")}
      more={appVersion.newAppReady || appVersion.newAppDownloaded ? more : undefined}
      action={
        <Switch
          size="sm"
          aria-label="Auto Update Switch"
          {...named_by(["app.settings.update.auto-update"])}
          isSelected={auto_update_enabled(uiConfig)}
          onValueChange={on_switch}
        />
      }
    />
  );
}

export function LanguageRow({ stateProps }: RowProps) {
  const { T, get_lang, updateUiConfigItems } = stateProps;
  const lang = get_lang() || "en";

  const choose = async (code: string) => {
    try {
      const reply = await invoke_action<JsonObject>("i18n.load.translation", { lang_code: code || "en" });
      I18nClient.set_translation(reply?.content as JsonObject);
      if (code) I18nClient.set_lang(code);
      updateUiConfigItems({ lang: code });
    } catch (e) {
      toast.error(T("app.error.failed-to-load-translation", [text_of(e)]));
    }
  };

  return (
    <SettingRow
      title={T("app.settings.language.title")}
      summary={T("app.settings.language.summary")}
      action={
        <Select
          aria-label="Language selection"
          {...named_by(["app.settings.language.title"])}
          className="w-48"
          size="sm"
          isRequired
          placeholder={T("app.settings.language.placeholder")}
          selectedKeys={[lang]}
          onSelectionChange={(keys) => {
            const code = keys === "all" ? "" : String([...keys][0] ?? "");
            if (code !== lang) void choose(code);
          }}
        >
          {window.app.languages.map((l) => (
            <SelectItem key={String(l.code)}>{String(l.name)}</SelectItem>
          ))}
        </Select>
      }
    />
  );
}

export function OnlineFeedbackRow({ stateProps }: RowProps) {
  const { T, open_link } = stateProps;
  return (
    <SettingRow
      title={T("app.settings.feedback.online")}
      summary={T("app.settings.feedback.online-summary")}
      action={
        <TextButton label="Open Feedback Board" text={T("app.settings.open-webpage")} onPress={() => open_link(app_links().feedback_board)} />
      }
    />
  );
}

export function EmailFeedbackRow({ stateProps }: RowProps) {
  const { T, appVersion, open_link } = stateProps;
  const address = app_links().contact_email;
  return (
    <SettingRow
      title={T("app.settings.feedback.email")}
      more={
        <Snippet size="sm" symbol="" variant="flat" aria-label="Contact Email">
          {address}
        </Snippet>
      }
      action={
        <TextButton label="Open Email" text={T("app.settings.feedback.open-email")} onPress={() => open_link(feedback_mail_link(address, appVersion.current))} />
      }
    />
  );
}

function GroupCode({ label, image, number }: { label: string; image: string; number: string }) {
  const textId = useId();
  const [missing, setMissing] = useState(!image);
  return (
    <Popover showArrow placement="bottom">
      <PopoverTrigger>
        <button type="button" aria-label={`${label} Code`} aria-labelledby={textId} className="cursor-pointer text-sm underline">
          <span id={textId}>{label}</span>
        </button>
      </PopoverTrigger>
      <PopoverContent aria-label={`${label} Popover`} className="flex flex-col items-center gap-2 p-3">
        {!missing && (
          <img
            src={image}
            alt={label}
            width={128}
            height={128}
            className="h-32 w-32 rounded-lg"
            draggable={false}
            onContextMenu={(e) => e.preventDefault()}
            onError={() => setMissing(true)}
          />
        )}
        <Snippet size="sm" symbol="" variant="flat">
          {number}
        </Snippet>
      </PopoverContent>
    </Popover>
  );
}

// Shown for the stored language "zh" only; its texts are fixed.
export function CommunityRow() {
  const links = app_links();
  return (
    <SettingRow
      title="中文交流群"
      summary="加入中文用户群，即时交流与互助"
      action={
        <div className="flex gap-3">
          <GroupCode label="微信群" image={links.wechat_group_image} number={links.community_group} />
          <GroupCode label="QQ群" image={links.qq_group_image} number={links.community_group} />
        </div>
      }
    />
  );
}

export function AppDataDirRow({ stateProps }: RowProps) {
  const { T } = stateProps;
  const reveal = () => {
    invoke_action("path.locate.app_data_dir", {}).catch((e) => console.error("path.locate.app_data_dir failed:", e));
  };
  return (
    <SettingRow
      title={T("app.settings.dirs.app-data-dir")}
      summary={T("app.settings.dirs.app-data-dir-summary")}
      action={
        <TextButton label="Open App Data Folder" text={T("app.settings.open-folder")} onPress={reveal} />
      }
    />
  );
}

import { useEffect, useLayoutEffect, useState } from "react";
import { Button, CircularProgress, Link, Spinner } from "@heroui/react";
import { LuCircle, LuCircleCheck, LuExternalLink } from "react-icons/lu";
import { localized_text } from "../../i18n/text";
import { text_of } from "../../bridge/ipc";
import { useI18n } from "../../i18n/use_i18n";
import { open_link } from "../../state/links";
import {
  ToolRecord,
  VERSION_ERROR,
  availability_patch,
  check_tool_version,
  install_tool,
  is_openable_link,
  manual_links,
  update_tool,
} from "./tool_state";

export function ToolInstallButton({ tool }: { tool: ToolRecord }) {
  const { T } = useI18n();
  return (
    <Button
      aria-label={"install-button-" + tool.name}
      size="sm"
      radius="full"
      color="primary"
      className="h-6 min-w-0 px-3 text-tiny"
      onPress={() => void install_tool(tool)}
    >
      {T("app.tools.install")}
    </Button>
  );
}

export function ManualInstallHint({ tool }: { tool: ToolRecord }) {
  const { T, get_lang } = useI18n();
  const links = manual_links(tool, get_lang());
  return (
    <div
      aria-label="Manual Install Hint"
      className="flex flex-wrap items-center gap-x-2 gap-y-0.5 rounded-lg bg-orange-800/70 px-2 py-0.5 text-tiny"
    >
      <span>{T("Please install it manually.")}</span>
      {links.length > 0 && <span className="opacity-80">{T("You can refer to")}</span>}
      {links.map((link, i) => (
        <Link
          key={i}
          as="button"
          size="sm"
          color="foreground"
          className="gap-0.5 text-tiny underline"
          onPress={() => {
            if (is_openable_link(link.url)) void open_link(link.url);
          }}
        >
          {String(link.text ?? link.url)}
          <LuExternalLink />
        </Link>
      ))}
    </div>
  );
}

function InstallProgress({ tool }: { tool: ToolRecord }) {
  const { T } = useI18n();
  const progress = tool.installProgress;
  if (!progress) {
    return (
      <span className="flex items-center gap-1 text-tiny opacity-70">
        <Spinner size="sm" color="success" />
        {T("app.tools.auto-installing")}
      </span>
    );
  }
  const value = Number(progress.value) || 0;
  const message = typeof progress.message === "string" && progress.message ? T(progress.message) : "";
  return (
    <span className="flex items-center gap-1 text-tiny opacity-70">
      <CircularProgress
        aria-label="Progress Circle - Installing"
        size="sm"
        color="success"
        minValue={0}
        maxValue={100}
        value={value}
      />
      {message || T("app.tools.auto-installing")}
    </span>
  );
}

export function ToolRow({ toolName }: { toolName: string }) {
  const { T } = useI18n();
  const tool: ToolRecord | undefined = window.app.tools?.items?.[toolName];
  const [view, setView] = useState<ToolRecord | undefined>(() => (tool ? { ...tool } : undefined));

  useLayoutEffect(() => {
    if (!tool) return;
    tool.update_tool_states = (patch) => {
      Object.assign(tool, patch);
      setView({ ...tool });
    };
    setView({ ...tool });
    if (tool.checking || tool.installing || tool.checked) return;
    check_tool_version(tool).then(
      () => update_tool(tool, { checked: true }),
      (e) => update_tool(tool, { checking: false, error: VERSION_ERROR + text_of(e) }),
    );
  }, [tool]);

  useEffect(() => {
    if (!tool) return;
    const patch = availability_patch(tool);
    if (patch) update_tool(tool, patch);
  }, [tool, view?.version]);

  if (!tool || !view) return null;
  const title = localized_text(view.profile?.title);
  const website = view.profile?.website;
  const showError = Boolean(view.error) && view.available !== false;

  return (
    <div
      aria-label={"Tool Row " + toolName}
      data-tool={toolName}
      className="flex w-full flex-col gap-0.5 rounded-2xl bg-white/[.04] px-4 py-2 ring-1 ring-white/[.06]"
    >
      <div className="flex min-h-7 items-center gap-2">
        <span className="flex items-center gap-1.5 font-bold">
          {view.available === true ? (
            <LuCircleCheck aria-label="Tool Available" className="text-success" />
          ) : (
            <LuCircle aria-label="Tool Not Available" className="opacity-50" />
          )}
          {title}
        </span>
        {view.version && view.func_type === "tool.exe" && (
          <span aria-label="Tool Version" className="text-tiny opacity-50">
            v{view.version}
          </span>
        )}
        {view.available === false &&
          !view.installing &&
          (view.installation?.auto !== false ? <ToolInstallButton tool={tool} /> : <ManualInstallHint tool={tool} />)}
        {view.checking && (
          <span className="flex items-center gap-1 text-tiny opacity-70">
            <CircularProgress aria-label="Progress Circle - Checking" size="sm" color="success" isIndeterminate />
            {T("app.tools.checking")}
          </span>
        )}
        {view.installing && <InstallProgress tool={view} />}
        {typeof website === "string" && website && (
          <Link
            aria-label="Tool Website Link"
            as="button"
            size="sm"
            color="foreground"
            className="ml-auto gap-1 text-tiny opacity-70"
            onPress={() => {
              if (is_openable_link(website)) void open_link(website);
            }}
          >
            {T("app.tools.website")}
            <LuExternalLink />
          </Link>
        )}
      </div>
      {showError ? (
        <div aria-label="Tool Error" className="text-tiny text-danger">
          {T(view.error as string, [], false)}
        </div>
      ) : (
        <div aria-label="Tool Summary" className="text-tiny opacity-50">
          {localized_text(view.profile?.summary)}
        </div>
      )}
    </div>
  );
}

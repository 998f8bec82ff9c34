import { ReactNode, useEffect } from "react";
import { Button } from "@heroui/react";
import { useLocation } from "react-router-dom";
import { MainLayout } from "../../app/MainLayout";
import { invoke_action } from "../../bridge/ipc";
import { useI18n } from "../../i18n/use_i18n";
import { useSettings, useUpdater } from "../../state/context";
import { links } from "../../state/links";
import {
  AppDataDirRow,
  AutoUpdateRow,
  CommunityRow,
  EmailFeedbackRow,
  LanguageRow,
  OnlineFeedbackRow,
  VersionRow,
} from "./rows";
import "./settings.css";

const HIGHLIGHT = "bg-sky-600";
const HIGHLIGHT_MS = 1000;

export function SettingsSectionHeader({ title, id }: { title: string; id?: string }) {
  const { T } = useI18n();
  return (
    <div id={id} className="settings-section-header">
      {T(title)}
    </div>
  );
}

function Section({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-1">{children}</div>;
}

// Scrolls the element the fragment names into view and lights it up for a second.
function useFragmentHighlight(hash: string) {
  useEffect(() => {
    if (!hash || hash === "#") return;
    let id = hash.slice(1);
    try {
      id = decodeURIComponent(id);
    } catch {
      // kept as written
    }
    const element = document.getElementById(id);
    if (!element) return;
    element.scrollIntoView?.({ behavior: "smooth" });
    element.classList.add(HIGHLIGHT);
    const timer = setTimeout(() => element.classList.remove(HIGHLIGHT), HIGHLIGHT_MS);
    return () => {
      clearTimeout(timer);
      element.classList.remove(HIGHLIGHT);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- only the fragment the page was entered with
}

export default function SettingsPage() {
  const stateProps = { ...useI18n(), ...useSettings(), ...useUpdater(), ...links };
  const { isDebug, uiConfig } = stateProps;
  useFragmentHighlight(useLocation().hash);

  const open_dev_tools = () => {
    invoke_action("open.dev_tools", {}).catch((e) => console.error("open.dev_tools failed:", e));
  };

  return (
    <MainLayout>
      <div aria-label="Settings Page" className="mx-auto flex w-full max-w-4xl flex-col gap-8 px-4 py-5">
        <Section>
          <SettingsSectionHeader title="app.settings.app" />
          <VersionRow stateProps={stateProps} />
          <AutoUpdateRow stateProps={stateProps} />
          <LanguageRow stateProps={stateProps} />
        </Section>
        <Section>
          <SettingsSectionHeader title="app.settings.feedback.title" id="section-contact" />
          <OnlineFeedbackRow stateProps={stateProps} />
          {uiConfig.lang === "zh" ? <CommunityRow /> : <EmailFeedbackRow stateProps={stateProps} />}
        </Section>
        <Section>
          <SettingsSectionHeader title="app.settings.dirs.title" />
          <AppDataDirRow stateProps={stateProps} />
        </Section>
        {isDebug === true && (
          <div>
            <Button size="sm" variant="flat" aria-label="Dev Tools" onPress={open_dev_tools}>
              {stateProps.T("dev tools")}
            </Button>
          </div>
        )}
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}

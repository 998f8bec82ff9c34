import { useNavigate } from "react-router-dom";
import { MainLayout } from "../../app/MainLayout";
import { useHomePageStart } from "../../app/shell_events";
import { useI18n } from "../../i18n/use_i18n";
import { useCreator, useSelection, useSettings, useTasks } from "../../state/context";
import { links } from "../../state/links";
import { FileInfoModal } from "./FileInfoModal";
import { FunctionBar, FunctionFinderModal } from "./FunctionBar";
import { FunctionModal } from "./FunctionModal";
import { PathsPanel } from "./PathsPanel";
import { TemplateEntry } from "./TemplateEntry";
import { HomeProps } from "./props";
import "./home.css";

export default function HomePage() {
  useHomePageStart();
  const props: HomeProps = {
    ...useI18n(),
    ...useSelection(),
    ...useTasks(),
    ...useSettings(),
    ...useCreator(),
    ...links,
    navigate: useNavigate(),
  };
  const hasFunctions = (props.supportedFileFunctions?.names ?? []).length > 0;
  return (
    <MainLayout>
      <div aria-label="Home Page" className="flex min-h-full flex-col justify-between gap-4 px-4 py-6">
        <div className="flex flex-col gap-4">
          <PathsPanel {...props} />
          {hasFunctions && <FunctionBar {...props} />}
        </div>
        {!hasFunctions && <TemplateEntry {...props} />}
      </div>
      <FileInfoModal {...props} />
      <FunctionModal {...props} />
      <FunctionFinderModal {...props} />
    </MainLayout>
  );
}

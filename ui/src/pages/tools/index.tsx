import { useNavigate } from "react-router-dom";
import { Link, Spinner } from "@heroui/react";
import { LuArrowRight } from "react-icons/lu";
import { MainLayout } from "../../app/MainLayout";
import { useI18n } from "../../i18n/use_i18n";
import { useAppPart } from "../../state/store";
import { ToolRow } from "./ToolRow";

// window.app.tools is filled by the shared state's first load; the page follows its arrival.
function useToolList() {
  return useAppPart("tools", () => window.app.tools);
}

function ToolSection({ title, names, loaded }: { title: string; names: unknown; loaded: boolean }) {
  const { T } = useI18n();
  const list = Array.isArray(names) ? (names as string[]) : [];
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h2 className="text-sm font-bold opacity-70">{T(title)}</h2>
      {!loaded ? (
        <Spinner size="sm" className="self-center" />
      ) : list.length === 0 ? (
        <p className="text-sm opacity-50">({T("app.tools.no-tools")})</p>
      ) : (
        list.map((name) => <ToolRow key={name} toolName={name} />)
      )}
    </section>
  );
}

export default function ToolsPage() {
  const { T } = useI18n();
  const navigate = useNavigate();
  const tools = useToolList();
  const loaded = tools !== null && tools !== undefined;
  return (
    <MainLayout>
      <div aria-label="Tools Page" className="mx-auto flex w-full max-w-4xl flex-col gap-6 px-4 py-5">
        <div className="flex flex-col items-center gap-1 text-center">
          <p className="text-sm opacity-50">{T("app.tools.description")}</p>
          <p className="flex items-center gap-1 text-tiny opacity-50">
            {T("If you encounter difficulties in installing the tool, you can contact us for help.")}
            <Link
              aria-label="Tools Contact Link"
              as="button"
              size="sm"
              className="text-tiny"
              onPress={() => navigate("/settings#section-contact")}
            >
              <LuArrowRight />
            </Link>
          </p>
        </div>
        <ToolSection title="app.tools.executable-tools" names={tools?.exe_names} loaded={loaded} />
        <ToolSection title="app.tools.model-tools" names={tools?.model_names} loaded={loaded} />
        <div className="bottom-base-line" />
      </div>
    </MainLayout>
  );
}

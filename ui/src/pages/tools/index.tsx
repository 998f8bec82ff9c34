import { LuWrench } from "react-icons/lu";
import { PagePlaceholder } from "../../app/PagePlaceholder";

export default function ToolsPage() {
  return <PagePlaceholder titleKey="app.tools.title" icon={<LuWrench />} />;
}

import { LuListChecks } from "react-icons/lu";
import { PagePlaceholder } from "../../app/PagePlaceholder";

export default function TasksPage() {
  return <PagePlaceholder titleKey="app.tasks.title" icon={<LuListChecks />} />;
}

import { LuSettings } from "react-icons/lu";
import { PagePlaceholder } from "../../app/PagePlaceholder";

export default function SettingsPage() {
  return <PagePlaceholder titleKey="app.settings.title" icon={<LuSettings />} />;
}

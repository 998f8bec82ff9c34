import { LuHouse } from "react-icons/lu";
import { PagePlaceholder } from "../../app/PagePlaceholder";
import { useHomePageStart } from "../../app/shell_events";

export default function HomePage() {
  useHomePageStart();
  return <PagePlaceholder titleKey="app.home.title" icon={<LuHouse />} />;
}

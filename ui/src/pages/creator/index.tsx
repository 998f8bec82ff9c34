import { useEffect } from "react";
import { LuPalette } from "react-icons/lu";
import { PagePlaceholder } from "../../app/PagePlaceholder";
import { useAppState } from "../../state/context";

export default function CreatorPage() {
  const { setShowCreatorPage } = useAppState();
  useEffect(() => setShowCreatorPage(true), [setShowCreatorPage]);
  return <PagePlaceholder titleKey="app.creator.title" icon={<LuPalette />} />;
}

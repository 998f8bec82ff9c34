import { useEffect } from "react";
import { useBlocker } from "react-router-dom";

// Back and forward (history POP) never move the interface; its own navigations pass.
export function BackNavigationBlocker() {
  const blocker = useBlocker(({ historyAction }) => historyAction === "POP");
  useEffect(() => {
    if (blocker.state === "blocked") blocker.reset();
  }, [blocker]);
  return null;
}

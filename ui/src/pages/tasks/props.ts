import type { I18n } from "../../i18n/use_i18n";
import type { TasksState } from "../../state/context";
import type { Links } from "../../state/links";

// What the tasks page hands its parts: the lookups, the tasks slice and the path actions.
export type TasksProps = I18n & TasksState & Links;

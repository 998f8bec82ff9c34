import { NavigateFunction } from "react-router-dom";
import type { I18n } from "../../i18n/use_i18n";
import type { CreatorState, SelectionState, SettingsState, TasksState } from "../../state/context";
import type { Links } from "../../state/links";

// Every child of the home page gets the slices it draws from and the router's navigate.
export type HomeProps = I18n & SelectionState & TasksState & SettingsState & CreatorState & Links & { navigate: NavigateFunction };

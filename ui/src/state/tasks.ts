import type { Setter } from "./setter";
import { Store, create_store, member_setter } from "./store";

// The task whose result is shown on the tasks page, and whether its view is open.
export type TasksState = {
  selectedTaskId: string | null;
  setSelectedTaskId: Setter<string | null>;
  showTaskResult: boolean;
  setShowTaskResult: Setter<boolean>;
  // For callbacks that outlive the render that made them (a task that ends later).
  latest_state: () => TasksState;
};

export function create_tasks_store(): Store<TasksState> {
  const store: Store<TasksState> = create_store<TasksState>({
    selectedTaskId: null,
    setSelectedTaskId: member_setter(() => store, "selectedTaskId"),
    showTaskResult: false,
    setShowTaskResult: member_setter(() => store, "showTaskResult"),
    latest_state: () => store.get(),
  });
  return store;
}

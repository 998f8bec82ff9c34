import { useEffect, useState } from "react";
import { MainLayout } from "../../app/MainLayout";
import { useI18n } from "../../i18n/use_i18n";
import { useTasks } from "../../state/context";
import { links } from "../../state/links";
import type { TasksProps } from "./props";
import { TaskRow } from "./TaskRow";
import { TaskResultModal } from "./TaskResultModal";
import { tasks_newest_first } from "./task_view";
import "./tasks.css";

export default function TasksPage() {
  const stateProps: TasksProps = { ...useI18n(), ...useTasks(), ...links };
  const { T, selectedTaskId, setShowTaskResult } = stateProps;

  // Taken before the result view's first drawing marks the record as read.
  const [openOnEntry] = useState(() => {
    const task = selectedTaskId ? window.fileTaskManager.tasks[selectedTaskId] : undefined;
    return task?.status?.result_read === false;
  });
  useEffect(() => {
    if (openOnEntry) setShowTaskResult(true);
  }, [openOnEntry, setShowTaskResult]);

  const tasks = tasks_newest_first(window.fileTaskManager.tasks);
  return (
    <MainLayout>
      <div aria-label="Tasks Page" className="mx-auto flex w-full max-w-4xl flex-col gap-2 px-4 py-5">
        <p className="pb-2 text-center text-sm opacity-50">{T("app.tasks.description")}</p>
        {tasks.map((task) => (
          <TaskRow key={task.task_id} task={task} stateProps={stateProps} />
        ))}
        <div className="bottom-base-line" />
        <TaskResultModal stateProps={stateProps} />
      </div>
    </MainLayout>
  );
}

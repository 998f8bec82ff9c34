// The hidden frame's document and the look-up of the script's entry in it.

export const MAIN_LOOKS = 21;
export const MAIN_LOOK_INTERVAL_MS = 50;
export const MAIN_NOT_FOUND = "Handler function not found in worker code after max attempts";

// Both scripts run as one classic script, the utilities first.
export function frame_document(utils_code: string, code: string): string {
  return [
    "",
    "<!DOCTYPE html>",
    "<html>",
    "<head></head>",
    "<body>",
    "<script>",
    utils_code,
    code,
    "window.task_function_main=main;",
    "</script>",
    "</body>",
    "</html>",
    "",
  ].join("\n");
}

type Entry = (args: { action: unknown; task: unknown }) => unknown;

// One look at load, then up to 20 more at 50 ms intervals; `found` is called at most once.
export function look_for_main(
  frame_window: () => unknown,
  found: (main: Entry) => void,
  missing: () => void,
): void {
  let looks = 0;
  const look = () => {
    looks += 1;
    let main: unknown;
    try {
      main = (frame_window() as { task_function_main?: unknown } | null | undefined)?.task_function_main;
    } catch {
      main = undefined;
    }
    if (typeof main === "function") found(main as Entry);
    else if (looks < MAIN_LOOKS) setTimeout(look, MAIN_LOOK_INTERVAL_MS);
    else missing();
  };
  look();
}

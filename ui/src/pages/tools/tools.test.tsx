import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, within } from "@testing-library/react";
import toast from "react-hot-toast";
import { install_fake_shell, ok, startup_answers } from "../../test/fake_shell";
import { render_app_at } from "../../test/app_at";
import { I18nClient } from "../../i18n";
import { availability_patch, is_openable_link } from "./tool_state";
import "./index";

// Scripted workers: tool id → action → the result the worker ends with (or a rejection).
type Outcome = { status?: "ok" | "error"; message?: string; version?: string; reject?: boolean; progress?: [number, string][] };
const workers: Record<string, Record<string, Outcome[]>> = {};
const started: string[] = [];

vi.mock("../../runtime", () => ({
  start_function_task: async (start: any) => {
    const id = start.the_function.name;
    started.push(`${id}:${start.action_name}`);
    const outcome = workers[id]?.[start.action_name]?.shift() ?? { version: "" };
    const record: any = { result: { status: outcome.status ?? "ok", message: outcome.message ?? "", output: null } };
    if (start.action_name === "get_version" && outcome.version !== undefined) record.result.output = { version: outcome.version };
    start.on_task_started?.(record);
    setTimeout(() => {
      for (const [value, message] of outcome.progress ?? []) start.on_task_progress?.({ task: record, value, message });
      if (outcome.reject) start.on_task_error?.(record);
      else start.on_task_done?.(record);
    }, 0);
  },
}));

function tool(name: string, extra: Record<string, any> = {}) {
  return {
    name,
    func_type: name.startsWith("tool.exe.") ? "tool.exe" : "tool.model",
    profile: { title: { en: name.split(".").pop(), zh: "中" + name.split(".").pop() }, summary: "summary of " + name, website: "" },
    required_bin_version: { min: "", max: "" },
    installation: null,
    ...extra,
  };
}

function tool_list(tools: any[]) {
  const items: Record<string, any> = {};
  for (const t of tools) items[t.name] = t;
  return {
    items,
    exe_names: tools.filter((t) => t.func_type === "tool.exe").map((t) => t.name).sort(),
    model_names: tools.filter((t) => t.func_type === "tool.model").map((t) => t.name).sort(),
  };
}

// `held`: the list is answered only once it settles.
function start_app(tools: any[] | null, held?: Promise<void>) {
  const shell = install_fake_shell({
    ...startup_answers(),
    "action:tool_data.get_all_tools": async () => {
      await held;
      return ok(tools ? tool_list(tools) : { items: {}, exe_names: [], model_names: [] });
    },
    "action:url.open": () => ok(null),
  });
  if (tools) {
    // As the shared state leaves a fetched list.
    const list = tool_list(tools);
    for (const t of Object.values<any>(list.items)) Object.assign(t, { available: null, version: null, installing: false });
    window.app.tools = list;
  }
  const router = render_app_at("/tools");
  return { shell, router };
}

const row = (name: string) => screen.findByLabelText("Tool Row " + name);

beforeEach(() => {
  I18nClient.set_translation({ messages: {} });
  for (const key of Object.keys(workers)) delete workers[key];
  started.length = 0;
});

describe("availability", () => {
  const base = { name: "t", func_type: "tool.exe", checking: false, installing: false };
  it.each([
    [{ version: null }, null],
    [{ version: "1.0", checking: true }, null],
    [{ version: "1.0", installing: true }, null],
    [{ version: "" }, { available: false }],
    [{ version: "1.0", required_bin_version: undefined }, { available: true }],
    [{ version: "1.0", required_bin_version: { min: "", max: "" } }, { available: true, checking: false, error: null }],
    [
      { version: "1.2", required_bin_version: { min: "1.2.0", max: "" } },
      { available: true, checking: false, error: "The installed version is too low: 1.2, at least 1.2.0 is required" },
    ],
    [
      { version: "1.10.0", required_bin_version: { min: "", max: "1.9" } },
      { available: true, checking: false, error: "The installed version is too high: 1.10.0, at most 1.9 is required" },
    ],
    [
      { version: "5", required_bin_version: { min: "6", max: "4" } },
      { available: true, checking: false, error: "The installed version is too high: 5, at most 4 is required" },
    ],
  ])("%j gives %j", (fields, expected) => {
    expect(availability_patch({ ...base, ...fields } as any)).toEqual(expected);
  });

  it.each([
    ["https://example.org/a", true],
    ["http://example.org", true],
    ["mailto:help@example.org", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["/usr/bin/x", false],
    [42, false],
  ])("link %j opens: %s", (url, expected) => {
    expect(is_openable_link(url)).toBe(expected);
  });
});

describe("tools page", () => {
  it("shows a spinner in each section until the list arrives, then the empty marks", async () => {
    let release = () => {};
    start_app(null, new Promise<void>((r) => (release = r)));
    const page = await screen.findByLabelText("Tools Page");
    expect(within(page).getAllByLabelText("Loading")).toHaveLength(2);
    release();
    await act(() => new Promise((r) => setTimeout(r, 1500)));
    expect(await screen.findAllByText("(app.tools.no-tools)")).toHaveLength(2);
  });

  it("checks each tool once and offers installation by the definition's `auto`", async () => {
    workers["tool.exe.auto"] = { get_version: [{ version: "" }] };
    workers["tool.exe.manual"] = { get_version: [{ version: "" }] };
    workers["tool.exe.nolinks"] = { get_version: [{ version: "" }] };
    workers["tool.exe.ok"] = { get_version: [{ version: "12.57" }] };
    workers["tool.model.m"] = { get_version: [{ status: "error", message: "boom" }] };
    const manual = {
      auto: false,
      manual: {
        en: {
          links: [
            { url: "https://example.org/install", text: "Guide" },
            { url: "javascript:alert(1)", text: "Bad" },
          ],
        },
      },
    };
    const { shell, router } = start_app([
      tool("tool.exe.auto", { installation: { auto: true } }),
      tool("tool.exe.manual", { installation: manual }),
      tool("tool.exe.nolinks", { installation: { auto: false, manual: { zh: { links: [{ url: "https://x.org", text: "x" }] } } } }),
      tool("tool.exe.ok", { required_bin_version: { min: "12.0", max: "" }, profile: { title: "OK", website: "https://exiftool.org/" } }),
      tool("tool.model.m"),
    ]);

    const auto = await row("tool.exe.auto");
    expect(await within(auto).findByLabelText("install-button-tool.exe.auto")).toBeTruthy();
    const manualRow = await row("tool.exe.manual");
    await within(manualRow).findByText("Please install it manually.");
    within(manualRow).getByText("You can refer to");
    fireEvent.click(within(manualRow).getByText("Guide"));
    fireEvent.click(within(manualRow).getByText("Bad"));
    const nolinks = await row("tool.exe.nolinks");
    await within(nolinks).findByText("Please install it manually.");
    expect(within(nolinks).queryByText("You can refer to")).toBeNull();

    const okRow = await row("tool.exe.ok");
    expect((await within(okRow).findByLabelText("Tool Version")).textContent).toBe("v12.57");
    within(okRow).getByLabelText("Tool Available");
    expect(within(okRow).queryByLabelText("Tool Error")).toBeNull();
    fireEvent.click(within(okRow).getByLabelText("Tool Website Link"));

    // A failed check: no offer, the error line instead of the summary.
    const model = await row("tool.model.m");
    expect((await within(model).findByLabelText("Tool Error")).textContent).toBe("Failed to get tool version: boom");
    expect(within(model).queryByLabelText(/install-button/)).toBeNull();
    expect(window.app.tools!.items!["tool.model.m"].available).toBeNull();

    const opened = shell.actions("url.open").map((c) => JSON.parse(c.args!.params).url);
    expect(opened).toHaveLength(2);
    expect(opened[0]).toMatch(/^https:\/\/example\.org\/install\?referrer=/);
    expect(opened[1]).toMatch(/^https:\/\/exiftool\.org\/\?referrer=/);

    // Leaving and coming back starts no second check.
    const checks = started.length;
    await act(() => router.navigate("/tasks"));
    await act(() => router.navigate("/tools"));
    await row("tool.exe.ok");
    expect(started.length).toBe(checks);
    expect(started.filter((s) => s === "tool.exe.ok:get_version")).toHaveLength(1);
  });

  it("an out-of-range version stays available with the red line", async () => {
    workers["tool.exe.low"] = { get_version: [{ version: "1.2" }] };
    start_app([tool("tool.exe.low", { required_bin_version: { min: "1.2.0", max: "" } })]);
    const low = await row("tool.exe.low");
    expect((await within(low).findByLabelText("Tool Error")).textContent).toBe(
      "The installed version is too low: 1.2, at least 1.2.0 is required",
    );
    within(low).getByLabelText("Tool Available");
  });

  it.each([
    ["success", [{ progress: [[40, "Downloading the model file"]] as [number, string][] }], [{ version: "is_exists" }], "success"],
    ["install fails", [{ status: "error" as const, message: "404 Not Found. URL: x" }], [], "error"],
    ["install worker rejects", [{ reject: true, message: "install failed: boom" }], [], "error"],
    ["re-check fails", [{}], [{ status: "error" as const, message: "probe broke" }], "error"],
    ["re-check finds nothing", [{}], [{ version: "" }], "error"],
  ])("installation: %s", async (_name, install, recheck, outcome) => {
    const success = vi.spyOn(toast, "success");
    const error = vi.spyOn(toast, "error");
    workers["tool.model.m"] = { get_version: [{ version: "" }, ...recheck], install };
    start_app([tool("tool.model.m", { installation: { auto: true } })]);
    const m = await row("tool.model.m");
    fireEvent.click(await within(m).findByLabelText("install-button-tool.model.m"));
    await vi.waitFor(() => expect(window.app.tools!.items!["tool.model.m"].installing).toBe(false));
    const record = window.app.tools!.items!["tool.model.m"];
    if (outcome === "success") {
      expect(success).toHaveBeenCalledWith("app.tools.install-success", { duration: 3000 });
      expect(error).not.toHaveBeenCalled();
      expect(record.installProgress).toEqual({ value: 40, message: "Downloading the model file" });
      await within(m).findByLabelText("Tool Available");
      expect(record.available).toBe(true);
    } else {
      expect(success).not.toHaveBeenCalled();
      expect(error).toHaveBeenCalledTimes(1);
      expect(error.mock.calls[0][0]).toMatch(/^Failed to install m\./);
      expect(error.mock.calls[0][1]).toEqual({ duration: 4000 });
      expect(record.available).toBe(false);
      await within(m).findByLabelText("install-button-tool.model.m");
    }
  });
});

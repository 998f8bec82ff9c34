import { describe, expect, it, vi } from "vitest";
import { act, screen } from "@testing-library/react";
import type { RouteObject } from "react-router-dom";
import toast from "react-hot-toast";
import { install_fake_shell, ok } from "../test/fake_shell";
import { render_app_at } from "../test/app_at";
import { routes } from "../routes";
import { I18nClient } from "../i18n";
import { on_file_drop, on_notify_user, register_shell_events } from "./shell_events";
import { tasks_badge } from "./tasks_badge";

function Boom(): never {
  throw new Error("render failed");
}

function start_app(path: string) {
  install_fake_shell({
    "action:env.is_debug": () => ok(false),
    "action:env.platform": () => ok("linux"),
  });
  const tree: RouteObject[] = [{ ...(routes[0] as RouteObject & { index?: false }), children: [...routes[0].children!, { path: "boom", element: <Boom /> }] }];
  return render_app_at(path, { tree });
}

describe("routes and layouts", () => {
  it("an unknown path shows the main layout with 404", async () => {
    start_app("/x");
    expect(await screen.findByText("404")).toBeTruthy();
    expect(screen.getByLabelText("Main Layout")).toBeTruthy();
    expect(screen.getByLabelText("Navigate to Settings")).toBeTruthy();
  });

  it("a page shows inside the main layout, in the loaded language", async () => {
    start_app("/settings");
    expect(await screen.findByLabelText("Settings Page")).toBeTruthy();
    act(() => I18nClient.set_translation({ app: { settings: { title: "设置" }, home: { title: "首页" } } }));
    expect(screen.getAllByText("设置").length).toBeGreaterThan(0);
    expect(screen.getByText("首页")).toBeTruthy();
  });

  it("a page that throws shows the error page, and leaving it shows the next page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    I18nClient.set_translation({ messages: {} });
    const router = start_app("/boom");
    expect(await screen.findByText("Page error")).toBeTruthy();
    expect(screen.getByLabelText("Left Navigation")).toBeTruthy();
    await act(() => router.navigate("/settings"));
    expect(await screen.findByLabelText("Settings Page")).toBeTruthy();
    expect(screen.queryByText("Page error")).toBeNull();
  });

  it("back and forward navigation is dropped", async () => {
    const router = start_app("/");
    await act(() => router.navigate("/tools"));
    await act(() => router.navigate(-1));
    expect(router.state.location.pathname).toBe("/tools");
  });

  it("shows the tasks item only once a file task exists, and the creator item once the creator was opened", async () => {
    const router = start_app("/");
    await screen.findByLabelText("Home Page", {}, { timeout: 15000 });
    expect(screen.queryByLabelText("Navigate to Tasks")).toBeNull();
    expect(screen.queryByLabelText("Navigate to Creator - Button")).toBeNull();

    window.fileTaskManager.tasks["1"] = { status: { running: true, result_read: false }, result: { status: "ok" } } as any;
    await act(() => router.navigate("/creator"));
    expect(await screen.findByLabelText("Navigate to Tasks")).toBeTruthy();
    expect(await screen.findByLabelText("Navigate to Creator - Button")).toBeTruthy();
    expect(document.getElementById("function-worker-container")?.className).toBe("hidden");
  });
});

describe("tasks badge", () => {
  const task = (running: boolean, result_read: boolean, status = "ok") => ({ status: { running, result_read }, result: { status } });
  it.each<[Record<string, any>, boolean, string]>([
    [{}, false, "hidden"],
    [{ a: task(true, false) }, true, "hidden"],
    [{ a: task(true, false), b: task(false, false, "error") }, false, "running"],
    [{ a: task(false, false, "error"), b: task(false, false) }, false, "error"],
    [{ a: task(false, true, "error"), b: task(false, false) }, false, "ok"],
    [{ a: task(false, true, "error"), b: task(false, true) }, false, "hidden"],
  ])("%o on the tasks page %s: %s", (tasks, on_tasks_page, expected) => {
    expect(tasks_badge(tasks, on_tasks_page)).toBe(expected);
  });
});

describe("shell events", () => {
  it("a drop appends its paths and goes home; an empty drop changes nothing", () => {
    const on_paths_change = vi.fn();
    const navigate = vi.fn();
    on_file_drop({ paths: [] }, { on_paths_change, navigate });
    expect(on_paths_change).not.toHaveBeenCalled();

    window.history.replaceState(null, "", "/settings");
    on_file_drop({ paths: ["/a.png", "/b"] }, { on_paths_change, navigate });
    expect(on_paths_change).toHaveBeenCalledWith({ action: "append", paths: ["/a.png", "/b"] });
    expect(navigate).toHaveBeenCalledWith("/");

    window.history.replaceState(null, "", "/");
    on_file_drop({ paths: ["/c"] }, { on_paths_change, navigate });
    expect(navigate).toHaveBeenCalledTimes(1);
  });

  it("notify_user shows the translated message by type, and nothing for dependencies", () => {
    I18nClient.set_translation({ messages: { "Installing {0}": "正在安装 {0}" } });
    const spies = {
      loading: vi.spyOn(toast, "loading"),
      error: vi.spyOn(toast, "error"),
      success: vi.spyOn(toast, "success"),
    };
    on_notify_user({ scope: "dependency", data: { type: "wait", message: "Installing {0}", name: "exiftool" } });
    expect(spies.loading).not.toHaveBeenCalled();

    on_notify_user({ scope: "tool", data: { type: "wait", message: "Installing {0}", name: "exiftool" } });
    expect(spies.loading).toHaveBeenCalledWith("正在安装 exiftool");
    on_notify_user({ scope: "tool", data: { type: "error", message: "app.x.y", name: "" } });
    expect(spies.error).toHaveBeenCalledWith("app.x.y");
    on_notify_user({ scope: "tool", data: { type: "success", message: "Done" } });
    expect(spies.success).toHaveBeenCalledWith("Done");
  });

  it("registers each listener once per run", async () => {
    const shell = install_fake_shell();
    const handlers = { on_paths_change: vi.fn(), navigate: vi.fn() };
    register_shell_events(handlers);
    register_shell_events(handlers);
    await Promise.resolve();
    expect(shell.listeners["shell://file-drop"]).toHaveLength(1);
    expect(shell.listeners["notify_user"]).toHaveLength(1);
    shell.emit("shell://file-drop", { paths: ["/x"] });
    expect(handlers.on_paths_change).toHaveBeenCalledWith({ action: "append", paths: ["/x"] });
  });
});

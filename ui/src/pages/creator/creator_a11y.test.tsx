import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { HeroUIProvider } from "@heroui/react";
import { I18nClient } from "../../i18n";
import { AppStateProvider } from "../../state/AppStateProvider";
import { install_fake_shell, ok, startup_answers } from "../../test/fake_shell";
import { EditorTabs } from "./EditorTabs";
import { PreviewTabs } from "./PreviewTabs";
import { NoFontNotice } from "./NoFontNotice";
import { SpokenNames } from "../../shared/a11y";

import zh from "../../../../resources/i18n/zh/app.json";
const CJK = /[\u3400-\u9fff]/;

beforeEach(() => {
  I18nClient.set_translation({ app: zh as never, messages: {} });
  install_fake_shell({ ...startup_answers(), "action:image.svg_to_png": () => ok({ data: [] }) });
});

const ROLES = ["button", "textbox", "slider", "spinbutton", "dialog"];

// The controls drawn whose spoken name holds no Chinese, by their handle; the code
// editor's own field aside. The visual editor's frame is named like a button is.
function untranslated(): string[] {
  const named = new Set(ROLES.flatMap((role) => screen.queryAllByRole(role, { name: CJK })));
  const unnamed = ROLES.flatMap((role) => screen.queryAllByRole(role)).filter((el) => !named.has(el));
  for (const frame of document.querySelectorAll("iframe")) {
    const by = frame.getAttribute("aria-labelledby");
    if (!by || !CJK.test(document.getElementById(by)?.textContent ?? "")) unnamed.push(frame);
  }
  return unnamed
    .filter((el) => el.getAttribute("aria-label") !== "code-editor-stub")
    .map((el) => el.getAttribute("aria-label") ?? el.outerHTML.slice(0, 80));
}

describe("the creator's controls in Chinese", () => {
  it("all have a translated name: the panels, the settings dialog, the style menu and the no-font notice", async () => {
    window.creator.fonts = { system: { a: { path: "/a.ttf", full_name: "A" } } };
    render(
      <HeroUIProvider locale="zh-CN">
        <AppStateProvider>
          <SpokenNames />
          <EditorTabs />
          <PreviewTabs />
        </AppStateProvider>
      </HeroUIProvider>,
    );
    await screen.findByLabelText("button-config");
    expect(untranslated()).toEqual([]);

    fireEvent.click(screen.getByLabelText("button-config"));
    await screen.findByLabelText("slider-width");
    expect(untranslated()).toEqual([]);

    const frame = screen.getByTitle("dom-editor") as HTMLIFrameElement;
    await waitFor(() => expect(frame.contentDocument?.getElementById("dom-canvas")).toBeTruthy());
    const doc = frame.contentDocument!;
    doc.getElementById("dom-canvas")!.innerHTML = "<p>a</p>";
    doc.elementFromPoint = () => doc.querySelector("#dom-canvas p");
    fireEvent.contextMenu(screen.getByLabelText("dom-editor-cover"), { clientX: 5, clientY: 5 });
    await screen.findByLabelText("dom-context-menu");
    expect(untranslated()).toEqual([]);
  });

  it("the no-font notice's buttons", async () => {
    window.creator.fonts = { failed: "no folder", dir: "/home/u/.local/share/fonts" };
    render(
      <AppStateProvider>
        <SpokenNames />
        <NoFontNotice />
      </AppStateProvider>,
    );
    await screen.findByLabelText("Reload Fonts");
    expect(untranslated()).toEqual([]);
  });
});

import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { I18nClient } from "../../i18n";
import { AppStateProvider } from "../../state/AppStateProvider";
import { install_fake_shell, ok } from "../../test/fake_shell";
import { DomEditor } from "./DomEditor";

beforeEach(() => I18nClient.set_translation({ app: {}, messages: {} }));

function start(code: string) {
  install_fake_shell({ "action:env.is_debug": () => ok(false), "action:env.platform": () => ok("linux") });
  const onChange = vi.fn();
  const setTip = vi.fn();
  render(
    <AppStateProvider>
      <DomEditor code={code} bgValue="" bgColor="" width={400} height={200} tip="tip" setTip={setTip} onChange={onChange} />
    </AppStateProvider>,
  );
  const doc = (screen.getByTitle("dom-editor") as HTMLIFrameElement).contentDocument!;

  return { doc, onChange, setTip };
}

// The frame runs no listener, so the cover over it takes the right-click.
describe("the visual editor", () => {
  it("opens the style menu for the element under a right-click on the cover", async () => {
    const { doc, setTip } = start(`<p style="font-size: 18px">a</p><p>b</p>`);
    // The content is loaded again when the frame reports its load: elements are looked up late.
    let under = "#dom-canvas p:first-child";
    doc.elementFromPoint = () => doc.querySelector(under);
    fireEvent.contextMenu(screen.getByLabelText("dom-editor-cover"), { clientX: 10, clientY: 10 });
    expect(((await screen.findByLabelText("font-size")).querySelector("input") as HTMLInputElement).value).toBe("18");
    expect(setTip).toHaveBeenCalledWith("");
    under = "#dom-canvas p:last-child";
    fireEvent.contextMenu(screen.getByLabelText("dom-editor-cover"), { clientX: 10, clientY: 30 });
    await waitFor(() => expect((screen.getByLabelText("font-size").querySelector("input") as HTMLInputElement).value).toBe("12"));
    expect((doc.querySelector(under) as HTMLElement).style.fontSize).toBe("12px");
    // The container itself has no menu.
    fireEvent.mouseDown(screen.getByLabelText("dom-editor-cover"), { button: 0 });
    under = "#dom-canvas";
    fireEvent.contextMenu(screen.getByLabelText("dom-editor-cover"), { clientX: 10, clientY: 90 });
    expect(screen.queryByLabelText("dom-context-menu")).toBeNull();
  });

  it("puts its own document back, with the latest edits, when the frame leaves it", async () => {
    const { doc, onChange } = start(`<p contenteditable="true">a</p>`);
    const frame = screen.getByTitle("dom-editor") as HTMLIFrameElement;
    await waitFor(() => expect(doc.getElementById("dom-canvas")?.innerHTML).toBe(`<p contenteditable="true">a</p>`));
    // A link taken from the keyboard would open a new window, which the sandbox refuses.
    expect(doc.querySelector("head base")?.getAttribute("target")).toBe("_blank");
    doc.querySelector("#dom-canvas p")!.textContent = "typed";
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(`<p contenteditable="true">typed</p>`));
    // Another document in the frame (a link followed all the same) gives way to its own one,
    const setAttribute = vi.spyOn(frame, "setAttribute");
    Object.defineProperty(frame, "contentDocument", { configurable: true, get: () => ({ URL: "app://localhost/settings" }) });
    fireEvent.load(frame);
    expect(setAttribute).toHaveBeenCalledWith("srcdoc", expect.stringContaining("<body></body>"));
    // which takes the edits, not the text the editor was given.
    Reflect.deleteProperty(frame, "contentDocument");
    const fresh = frame.contentDocument!;
    fresh.getElementById("dom-canvas")?.remove();
    onChange.mockClear();
    fireEvent.load(frame);
    await waitFor(() => expect(fresh.getElementById("dom-canvas")?.innerHTML).toBe(`<p contenteditable="true">typed</p>`));
    expect(onChange).not.toHaveBeenCalledWith(`<p contenteditable="true">a</p>`);
  });

  it("keeps a typed field value in its defaultValue attribute and reports it", async () => {
    const { doc, onChange } = start(`<input value="a">`);
    await new Promise((r) => setTimeout(r, 100));
    const field = doc.querySelector("input")!;
    field.focus();
    field.value = "typed";
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(expect.stringContaining(`defaultvalue="typed"`)));
    act(() => void 0);
  });
});

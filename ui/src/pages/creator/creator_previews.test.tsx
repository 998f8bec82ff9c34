import { beforeEach, describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import toast from "react-hot-toast";
import { install_fake_shell, ok, startup_answers } from "../../test/fake_shell";
import { AppStateProvider } from "../../state/AppStateProvider";
import { CreatorPageState, useCreatorPage } from "./page_state";
import { I18nClient } from "../../i18n";
import { bgDotsBlack, bgDotsWhite } from "../../state/creator";
import { PngPreview, SvgPreview } from "./Previews";
import { EditorTabs } from "./EditorTabs";
import { save_image } from "./save";
import { render_svg, SvgResult } from "./render";
import { load_system_fonts } from "./fonts";
import { same_inputs, usePageInputs } from "./made";
import type { RenderInputs } from "../../state/creator";

vi.mock("./render", async (original) => ({ ...(await original<typeof import("./render")>()), render_svg: vi.fn() }));

// A promise the test settles by hand, to finish requests in any order.
function later<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, bad) => {
    resolve = ok;
    reject = bad;
  });
  return { promise, resolve, reject };
}

let state: CreatorPageState;
let inputs: RenderInputs | null;
function Probe() {
  state = useCreatorPage();
  inputs = usePageInputs();
  return null;
}

type Pending = { svg: string; width: number; height: number; reply: ReturnType<typeof later<string>> };

function start(children: React.ReactNode, answers: Record<string, (args: any) => unknown> = {}) {
  const pngs: Pending[] = [];
  const shell = install_fake_shell({
    ...startup_answers(),
    "action:image.svg_to_png": (args) => {
      const reply = later<string>();
      pngs.push({ ...JSON.parse(args.params), reply });
      return reply.promise;
    },
    "plugin:dialog|save": () => "/tmp/out.file",
    "action:file.write": () => ok(null),
    ...answers,
  });
  render(
    <AppStateProvider>
      <Probe />
      {children}
    </AppStateProvider>,
  );
  return { shell, pngs };
}

const FAILED = "app.file.save_failed: content is required";
const deps = () => ({ T: state.T, locate_paths: async () => {}, success: vi.fn() });
// A save pressed now: it takes the page's inputs at the press.
const save_now = (kind: "svg" | "png") => save_image(deps(), kind, inputs!);

beforeEach(() => {
  I18nClient.set_translation({ app: { title: "Quillmarsh" }, messages: {} });
  window.creator.fonts = { system: { a: { path: "/fonts/a.ttf", full_name: "A" } } };
  // jsdom has no object addresses.
  URL.createObjectURL = vi.fn((blob: Blob) => `blob:${blob.size}`);
  URL.revokeObjectURL = vi.fn();
});

describe("the PNG preview", () => {
  it("shows and keeps only the render of the page's inputs, the double size one last", async () => {
    const { pngs, shell } = start(<PngPreview />);
    act(() => state.setCanvasSize({ width: 800, height: 400 }));
    act(() => state.setCodeForJsxCompiler("<p>old</p>"));
    act(() => state.setSvgForPngRender({ text: "<svg>old</svg>", inputs: inputs! }));
    await waitFor(() => expect(pngs).toHaveLength(1));
    act(() => state.setCodeForJsxCompiler("<p>new</p>"));
    act(() => state.setSvgForPngRender({ text: "<svg>new</svg>", inputs: inputs! }));
    await waitFor(() => expect(pngs).toHaveLength(2));
    expect(pngs.map((p) => [p.svg, p.width, p.height])).toEqual([
      ["<svg>old</svg>", 800, 400],
      ["<svg>new</svg>", 800, 400],
    ]);

    pngs[1].reply.resolve(ok({ width: 800, height: 400, data: [1] }));
    await waitFor(() => expect(pngs).toHaveLength(3));
    expect([pngs[2].svg, pngs[2].width, pngs[2].height]).toEqual(["<svg>new</svg>", 1600, 800]);
    pngs[2].reply.resolve(ok({ width: 1600, height: 800, data: [2, 2] }));
    await waitFor(() => expect(screen.getByLabelText("png-bottom-bar").textContent).toMatch(/^PNG 2x generated in \d+ ms/));
    const shown = screen.getByAltText("png-preview").getAttribute("src");

    // The older render finishing late changes nothing and asks for no double size.
    pngs[0].reply.resolve(ok({ width: 800, height: 400, data: [9, 9, 9] }));
    await new Promise((r) => setTimeout(r, 600));
    expect(pngs).toHaveLength(3);
    expect(screen.getByAltText("png-preview").getAttribute("src")).toBe(shown);
    expect(window.creator.png.data).toEqual([2, 2]);

    // The kept double size is what is saved: nothing is drawn again.
    await save_now("png");
    const write = shell.actions("file.write").map((c) => JSON.parse(c.args!.params));
    expect(write).toEqual([{ output_file: "/tmp/out.file", format: "bytes", content: [2, 2] }]);
    expect(pngs).toHaveLength(3);

    // Other inputs: the image of the old ones is not shown.
    act(() => state.setCodeForJsxCompiler("<p>newer</p>"));
    expect(screen.queryByAltText("png-preview")).toBeNull();
  });

  it("after a failed render shows the error; a save with nothing to draw fails before asking for a place", async () => {
    const { pngs, shell } = start(<PngPreview />);
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    act(() => state.setCanvasSize({ width: 1500, height: 1000 }));
    act(() => state.setSvgForPngRender({ text: "<svg/>", inputs: inputs! }));
    await waitFor(() => expect(pngs).toHaveLength(1));
    pngs[0].reply.reject("Invalid SVG");
    expect(await screen.findByText("Error: Invalid SVG")).toBeTruthy();
    // 1,500,000 pixels: no double size.
    await new Promise((r) => setTimeout(r, 200));
    expect(pngs).toHaveLength(1);
    // The page's text is empty: there is nothing to draw.
    await save_now("png");
    expect(error).toHaveBeenLastCalledWith(FAILED);
    expect(shell.calls.some((c) => c.command === "plugin:dialog|save")).toBe(false);
  });
});

describe("the SVG preview", () => {
  const renders: Array<{ tree: any; reply: ReturnType<typeof later<SvgResult | undefined>> }> = [];
  beforeEach(() => {
    renders.length = 0;
    vi.mocked(render_svg).mockImplementation((tree) => {
      const reply = later<SvgResult | undefined>();
      renders.push({ tree, reply });
      return reply.promise;
    });
  });
  const result = (name: string): SvgResult => ({ svg: `<svg>${name}</svg>`, url: `data:${name}`, status: "SVG generated in 1 ms" });

  it("shows only the render of the page's inputs; a save takes the kept one or draws its own", async () => {
    const { shell } = start(<SvgPreview />);
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    const writes = () => shell.actions("file.write").map((c) => JSON.parse(c.args!.params));

    act(() => state.setCodeForJsxCompiler("<p>old</p>"));
    await waitFor(() => expect(renders).toHaveLength(1));
    act(() => state.setCodeForJsxCompiler("<p>new</p>"));
    await waitFor(() => expect(renders).toHaveLength(2));
    expect(renders.map((r) => r.tree.props.children)).toEqual(["old", "new"]);

    act(() => renders[1].reply.resolve(result("new")));
    await waitFor(() => expect(screen.getByAltText("svg-preview").getAttribute("src")).toBe("data:new"));
    act(() => renders[0].reply.resolve(result("old")));
    await new Promise((r) => setTimeout(r, 100));
    expect(state.svgForPngRender?.text).toBe("<svg>new</svg>");
    expect(screen.getByAltText("svg-preview").getAttribute("src")).toBe("data:new");
    expect(screen.getByLabelText("svg-bottom-bar").textContent).toBe("SVG generated in 1 ms14 B");

    await save_now("svg");
    expect(writes()).toEqual([{ output_file: "/tmp/out.file", format: "text", content: "<svg>new</svg>" }]);
    expect(renders).toHaveLength(2);

    // Saved at once after typing: the save draws the text typed, the preview shows nothing older.
    act(() => state.setCodeForJsxCompiler("<p>next</p>"));
    expect(screen.queryByAltText("svg-preview")).toBeNull();
    const saving = save_now("svg");
    await waitFor(() => expect(renders).toHaveLength(3));
    expect(renders[2].tree.props.children).toBe("next");
    act(() => renders[2].reply.resolve(result("next")));
    await saving;
    expect(writes()[1]).toEqual({ output_file: "/tmp/out.file", format: "text", content: "<svg>next</svg>" });

    act(() => state.setCodeForJsxCompiler("<p>broken</p>"));
    await waitFor(() => expect(renders.filter((r) => r.tree.props.children === "broken")).toHaveLength(1));
    act(() => renders[renders.length - 1].reply.resolve({ error: "Unsupported element" }));
    expect(await screen.findByText("Error: Unsupported element")).toBeTruthy();
    expect(state.svgForPngRender).toBeNull();
    const failing = save_now("svg");
    await waitFor(() => expect(renders.filter((r) => r.tree.props.children === "broken")).toHaveLength(2));
    act(() => renders[renders.length - 1].reply.resolve({ error: "Unsupported element" }));
    await failing;
    expect(error).toHaveBeenLastCalledWith("app.file.save_failed: Unsupported element");
    expect(writes()).toHaveLength(2);
  });
});

describe("a template switch", () => {
  const TEMPLATES = [
    { name: "card", meta: { title: "Card", content_file: "index.html", canvas: { width: 800, height: 400 } }, preview: [] },
    { name: "badge", meta: { title: "Badge", content_file: "index.html", canvas: { width: 400, height: 120 } }, preview: [] },
  ];
  // The card's render takes long, the badge's is quick: a late card must never win.
  const RENDER_MS: Record<string, number> = { card: 700, badge: 20 };
  beforeEach(() => {
    vi.mocked(render_svg).mockImplementation(async (tree: any, _fonts, width, height) => {
      const name = String(tree.props.children);
      await new Promise((r) => setTimeout(r, RENDER_MS[name]));
      const svg = `<svg width="${width}" height="${height}">${name}</svg>`;
      return { svg, url: `data:${name}@${width}x${height}`, status: "SVG generated in 1 ms" };
    });
  });

  it("draws and saves only the chosen template, at its canvas, after switches back and forth", async () => {
    // A PNG's bytes name the SVG and the size it was made from.
    const png = (args: any) => {
      const { svg, width, height } = JSON.parse(args.params);
      return ok({ width, height, data: Array.from(new TextEncoder().encode(`${svg}@${width}x${height}`)) });
    };
    const { shell } = start(
      <>
        <SvgPreview />
        <PngPreview />
      </>,
      {
        "action:template.list_templates": () => ok(TEMPLATES),
        "action:template.get_template_content": (args) => ok(`<p>${JSON.parse(args.params).template}</p>`),
        "action:image.svg_to_png": png,
      },
    );
    vi.spyOn(toast, "error").mockImplementation(() => "");
    // What a save would take without drawing: the kept results of the page's inputs.
    const saved = () =>
      same_inputs(window.creator.png.inputs, inputs) ? new TextDecoder().decode(new Uint8Array(window.creator.png.data ?? [])) : "";
    const choose = (name: string) => act(() => state.setCurTemplate({ ...TEMPLATES.find((t) => t.name === name)! }));
    // Whatever can be saved at any moment belongs to the chosen template and its canvas.
    const check = (name: string) => {
      const size = name === "card" ? "800x400" : "400x120";
      const svg = same_inputs(window.creator.svg.inputs, inputs) ? window.creator.svg.text ?? "" : "";
      if (svg) expect(svg).toBe(`<svg width="${size.split("x")[0]}" height="${size.split("x")[1]}">${name}</svg>`);
      if (saved()) expect(saved()).toMatch(new RegExp(`>${name}</svg>@`));
      const src = screen.queryByAltText("svg-preview")?.getAttribute("src");
      if (src) expect(src).toBe(`data:${name}@${size}`);
    };
    const settled = async (name: string, double: string) => {
      await waitFor(() => expect(saved()).toMatch(new RegExp(`>${name}</svg>@${double}$`)), { timeout: 10000 });
      check(name);
    };

    act(() => {
      state.setTemplateScope("html-to-image");
      state.setTemplateCategory("text-to-svg");
    });
    await settled("card", "1600x800");

    // Switches in quick succession, some while the card's render runs, some after it.
    for (const [name, wait] of [["badge", 0], ["card", 450], ["badge", 50], ["card", 800], ["badge", 450], ["card", 0], ["badge", 0]] as const) {
      choose(name);
      check(name);
      for (let t = 0; t < wait; t += 50) {
        await act(() => new Promise((r) => setTimeout(r, 50)));
        check(name);
      }
    }
    await settled("badge", "800x240");
    // The late card renders finish meanwhile and change nothing.
    await act(() => new Promise((r) => setTimeout(r, 1200)));
    check("badge");
    expect(state.svgForPngRender?.text).toBe('<svg width="400" height="120">badge</svg>');
    expect(screen.getByAltText("png-preview")).toBeTruthy();
    // No PNG was ever asked of an SVG at a size other than its own (or twice it).
    for (const call of shell.actions("image.svg_to_png")) {
      const { svg, width, height } = JSON.parse(call.args!.params);
      const [, w, h] = /width="(\d+)" height="(\d+)"/.exec(svg)!.map(Number);
      expect([[w, h], [w * 2, h * 2]]).toContainEqual([width, height]);
    }
  });
});

describe("the creator without fonts", () => {
  beforeEach(() => {
    vi.mocked(render_svg).mockImplementation(async () => ({ svg: "<svg/>", url: "data:x", status: "SVG generated in 1 ms" }));
  });
  const DIR = "/home/u/.local/share/fonts";

  it.each([
    ["no font folder", () => Promise.reject("No such file or directory (os error 2)"), false],
    ["a folder without fonts", async () => ok({ fonts: [], home_dir: "/home/u" }), true],
  ])("with %s names the folder, starts no render, makes and opens it, and a reload takes new fonts", async (_, first, there) => {
    window.creator.fonts = {};
    I18nClient.set_translation({
      app: { creator: { no_fonts: { open_folder: "Create and open the folder" }, font_folder: { open: "Open the folder" } } },
    });
    let listing: () => unknown = first;
    let exists = there;
    const { shell } = start(<SvgPreview />, {
      "action:font.list_system_fonts": () => listing(),
      "action:font.user_font_dir": (args) => {
        if (JSON.parse(args.params).create) exists = true;
        return ok(DIR);
      },
      "action:path.exists": () => ok(exists),
      "action:url.open": (args) => ok(JSON.parse(args.params).url),
    });
    const open = () => screen.getByLabelText("Open Font Folder").textContent;
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    await act(() => load_system_fonts().catch(() => {}));
    act(() => state.setCodeForJsxCompiler("<p>hi</p>"));
    expect((await screen.findByLabelText("Font Folder")).textContent).toBe(DIR);
    await new Promise((r) => setTimeout(r, 900));
    expect(render_svg).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();

    // Once the folder is there, the button says it opens it.
    await waitFor(() => expect(open()).toBe(there ? "Open the folder" : "Create and open the folder"));
    fireEvent.click(screen.getByLabelText("Open Font Folder"));
    await waitFor(() => expect(shell.actions("url.open")).toHaveLength(1));
    await waitFor(() => expect(open()).toBe("Open the folder"));
    expect(shell.actions("font.user_font_dir").map((c) => JSON.parse(c.args!.params))).toContainEqual({ create: true });
    expect(JSON.parse(shell.actions("url.open")[0].args!.params)).toEqual({ url: DIR });

    listing = () => ok({ fonts: [{ path: DIR + "/a.ttf", full_name: "A" }], home_dir: "/home/u" });
    fireEvent.click(screen.getByLabelText("Reload Fonts"));
    await waitFor(() => expect(render_svg).toHaveBeenCalledTimes(1));
    expect(await screen.findByAltText("svg-preview")).toBeTruthy();
    expect(screen.queryByLabelText("No Font Notice")).toBeNull();
  });
});

describe("the font folder made outside the app", () => {
  it("is seen when the window comes back, before any reload", async () => {
    window.creator.fonts = {};
    I18nClient.set_translation({
      app: { creator: { no_fonts: { open_folder: "Create and open the folder" }, font_folder: { open: "Open the folder" } } },
    });
    let exists = false;
    const { shell } = start(<SvgPreview />, {
      "action:font.list_system_fonts": () => Promise.reject("No such file or directory (os error 2)"),
      "action:font.user_font_dir": () => ok("/home/u/.local/share/fonts"),
      "action:path.exists": () => ok(exists),
    });
    await act(() => load_system_fonts().catch(() => {}));
    const open = () => screen.getByLabelText("Open Font Folder").textContent;
    await waitFor(() => expect(open()).toBe("Create and open the folder"));
    exists = true;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(open()).toBe("Open the folder"));
    expect(shell.actions("font.list_system_fonts")).toHaveLength(1);
  });
});

describe("the background switch", () => {
  it("changes the background with every press, the first one included", async () => {
    start(<EditorTabs />);
    const bg = () => state.canvasBgValue;
    act(() => state.setCanvasBg(bgDotsBlack));
    const button = await screen.findByLabelText("color-switch");
    fireEvent.click(button);
    await waitFor(() => expect(bg()).toBe(bgDotsWhite.value));
    expect(state.canvasBgColor).toBe(bgDotsWhite.color);
    fireEvent.click(button);
    await waitFor(() => expect(bg()).toBe(bgDotsBlack.value));
    // A template that brings the white background: the next press makes it black.
    act(() => state.setCanvasBg(bgDotsWhite));
    fireEvent.click(button);
    await waitFor(() => expect(bg()).toBe(bgDotsBlack.value));
  });
});

describe("the editor panel", () => {
  it("loads the latest text into both editors mounted again", async () => {
    let show!: (v: boolean) => void;
    function Mount() {
      const [shown, setShown] = useState(false);
      show = setShown;
      return shown ? <EditorTabs /> : null;
    }
    start(<Mount />);
    act(() => {
      state.setCodeForCodeEditor("<p>template</p>");
      state.setCodeLatestForEditor("<p>typed</p>");
    });
    act(() => show(true));
    await waitFor(() => expect((screen.getByLabelText("code-editor-stub") as HTMLTextAreaElement).value).toBe("<p>typed</p>"));
    const frame = screen.getByTitle("dom-editor") as HTMLIFrameElement;
    await waitFor(() => expect(frame.contentDocument!.getElementById("dom-canvas")!.innerHTML).toBe("<p>typed</p>"));
    expect(state.codeLatestForEditor).toBe("<p>typed</p>");
  });
});

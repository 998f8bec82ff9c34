import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import toast from "react-hot-toast";
import { install_fake_shell, ok, startup_answers } from "../../test/fake_shell";
import { AppStateProvider } from "../../state/AppStateProvider";
import { CreatorPageState, useCreatorPage } from "./page_state";
import { I18nClient } from "../../i18n";
import { EditorTabs } from "./EditorTabs";
import { PreviewTabs } from "./PreviewTabs";
import { render_svg } from "./render";

vi.mock("./render", async (original) => ({ ...(await original<typeof import("./render")>()), render_svg: vi.fn() }));

// Four templates whose renders take very different times: a slow one is often
// still drawing when the next is chosen.
const TEMPLATES = [
  { name: "title", meta: { title: "Title card", content_file: "index.html", canvas: { width: 1200, height: 630 } }, preview: [] },
  { name: "quote", meta: { title: "Quote", content_file: "index.html", canvas: { width: 800, height: 500 } }, preview: [] },
  { name: "badge", meta: { title: "Badge", content_file: "index.html", canvas: { width: 400, height: 400 } }, preview: [] },
  { name: "banner", meta: { title: "Two-line banner", content_file: "index.html", canvas: { width: 1200, height: 300 } }, preview: [] },
];
type Name = "title" | "quote" | "badge" | "banner";
const SVG_MS: Record<Name, number> = { title: 900, quote: 40, badge: 500, banner: 20 };
const PNG_MS: Record<Name, number> = { title: 300, quote: 30, badge: 200, banner: 10 };
const speed = (table: Record<Name, number>, text: string) => Object.entries(table).find(([n]) => text.startsWith(n))?.[1] ?? 10;
const canvas = (name: Name) => TEMPLATES.find((t) => t.name === name)!.meta.canvas;
const sleep = (ms: number) => act(() => new Promise<void>((r) => setTimeout(r, ms)));

// The text the tree draws, whatever its nesting.
function text_of(node: any): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(text_of).join("");
  return text_of(node.props?.children);
}
const svg_of = (text: string, width: number, height: number) => `<svg width="${width}" height="${height}">${text}</svg>`;
// A PNG's "pixels": what was drawn, at which size.
const pixels = (svg: string, width: number, height: number) => Array.from(new TextEncoder().encode(`${svg}@${width}x${height}`));
// The template's own picture at its canvas: its text, typed additions included, at twice the canvas.
function own_png(name: Name, typed: string): string {
  const { width, height } = canvas(name);
  return decode(pixels(svg_of(name + typed, width, height), width * 2, height * 2));
}
const decode = (bytes: number[]) => new TextDecoder().decode(new Uint8Array(bytes));

let state: CreatorPageState;
function Probe() {
  state = useCreatorPage();
  return null;
}

async function start() {
  let saves = 0;
  const shell = install_fake_shell({
    ...startup_answers(),
    "action:template.list_templates": () => ok(TEMPLATES),
    "action:template.get_template_content": (args) => ok(`<p>${JSON.parse(args.params).template}</p>`),
    "action:image.svg_to_png": async (args) => {
      const { svg, width, height } = JSON.parse(args.params);
      await new Promise((r) => setTimeout(r, speed(PNG_MS, /<svg[^>]*>(.*)<\/svg>/.exec(svg)![1])));
      return ok({ width, height, data: pixels(svg, width, height) });
    },
    "plugin:dialog|save": () => `/tmp/out${++saves}.png`,
    "action:file.write": () => ok(null),
  });
  render(
    <AppStateProvider>
      <Probe />
      <EditorTabs />
      <PreviewTabs />
    </AppStateProvider>,
  );
  act(() => {
    state.setTemplateScope("html-to-image");
    state.setTemplateCategory("text-to-svg");
  });
  // A person chooses from the list once it is there.
  await waitFor(() => expect(state.curTemplate?.name).toBe("title"));
  const written = () => shell.actions("file.write").map((c) => JSON.parse(c.args!.params));
  return { shell, written };
}

const container = () => (screen.getByTitle("dom-editor") as HTMLIFrameElement).contentDocument!.getElementById("dom-canvas")!;

// As the template select does it.
function choose(name: Name) {
  act(() => state.setCurTemplate({ ...TEMPLATES.find((t) => t.name === name)!, content: undefined }));
}

// Typing into the visual editor once it shows the template.
async function type(name: Name, typed: string, letter: string) {
  await waitFor(() => expect(state.templateLoading).toBe(false));
  await waitFor(() => expect(container().textContent).toBe(name + typed));
  await act(async () => {
    container().querySelector("p")!.append(letter);
  });
  await waitFor(() => expect(state.codeForJsxCompiler).toBe(`<p>${name}${typed}${letter}</p>`));
}

async function png_2x_shown() {
  await waitFor(() => expect(screen.getByLabelText("png-bottom-bar").textContent).toMatch(/^PNG 2x generated in \d+ ms/), {
    timeout: 15000,
  });
}

async function save(written: () => unknown[]) {
  const before = written().length;
  fireEvent.click(screen.getByLabelText("button-save-image"));
  await waitFor(() => expect(written().length).toBe(before + 1), { timeout: 5000 });
  return decode((written()[before] as { content: number[] }).content);
}

beforeEach(() => {
  I18nClient.set_translation({ app: { title: "Quillmarsh" }, messages: {} });
  window.creator.fonts = { system: { a: { path: "/fonts/a.ttf", full_name: "A" } } };
  window.creator.curPreview = "png";
  window.creator.curEditor = "dom";
  window.creator.png = {};
  window.creator.svg = {};
  let urls = 0;
  URL.createObjectURL = vi.fn(() => `blob:${++urls}`);
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(toast, "error").mockImplementation(() => "");
  vi.mocked(render_svg).mockImplementation(async (tree: any, _fonts, width, height) => {
    const text = text_of(tree);
    await new Promise((r) => setTimeout(r, speed(SVG_MS, text)));
    const svg = svg_of(text, width, height);
    return { svg, url: "data:image/svg+xml," + encodeURIComponent(svg), status: "SVG generated in 1 ms" };
  });
});

describe("saving the creator's picture", () => {
  it("saves each template of the dialog's order as its own picture at its canvas", { timeout: 60000 }, async () => {
    const { written } = await start();
    for (const name of ["title", "quote", "badge", "banner"] as const) {
      if (name !== "title") choose(name);
      await png_2x_shown();
      await sleep(2500);
      const { width, height } = canvas(name);
      expect(decodeURIComponent(screen.getByAltText("svg-preview").getAttribute("src")!)).toBe(
        "data:image/svg+xml," + svg_of(name, width, height),
      );
      expect(await save(written)).toEqual(own_png(name, ""));
    }
  });

  it("saves the banner after banner, banner typed, quote typed, quote, banner", { timeout: 60000 }, async () => {
    const { written } = await start();
    await png_2x_shown();
    choose("banner");
    await sleep(300);
    choose("banner");
    await type("banner", "", "y");
    await sleep(700);
    choose("quote");
    await type("quote", "", "z");
    await sleep(1200);
    choose("quote");
    await sleep(150);
    choose("banner");
    await png_2x_shown();
    expect(screen.getByAltText("svg-preview").getAttribute("src")).toMatch(/^data:image\/svg\+xml,%3Csvg%20width%3D%221200%22%20height%3D%22300%22/);
    expect(await save(written)).toEqual(own_png("banner", ""));
  });

  // Switches, typing and saves at random moments: a save never waits for the previews.
  it.each([11, 23, 37])("saves the chosen template's picture in random sequence %i", { timeout: 60000 }, async (seed) => {
    let s = seed;
    const random = () => {
      s = (s * 1103515245 + 12345) % 2147483648;
      return s / 2147483648;
    };
    const names: Name[] = ["title", "quote", "badge", "banner"];
    const { written } = await start();
    let cur: Name = "title";
    let typed = "";
    for (let step = 0; step < 6; step++) {
      const roll = random();
      if (roll < 0.6) {
        cur = names[Math.floor(random() * names.length)];
        typed = "";
        choose(cur);
      } else {
        const letter = "xyz"[Math.floor(random() * 3)];
        await type(cur, typed, letter);
        typed += letter;
      }
      await sleep(Math.floor(random() * 1500));
      if (random() < 0.5) expect(await save(written)).toEqual(own_png(cur, typed));
    }
    expect(await save(written)).toEqual(own_png(cur, typed));
  });
});

// Renders the preview picture of every bundled template with the creator's own
// pipeline: HTML → JSX (inert converter) → element tree → SVG (satori) → PNG
// ("image.svg_to_png" of quillmarsh-ipc) → preview.webp (vips).
//
//   cd ui && npx vite-node ../tools/template_previews/make.ts [build dir]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { JSDOM } from "../../ui/node_modules/jsdom/lib/api.js";

const root = resolve(__dirname, "../..");
const build = resolve(process.argv[2] ?? join(root, "build"));
const templates = join(root, "resources/templates/html-to-image/text-to-svg");
const PREVIEW_WIDTH = 480;

const dom = new JSDOM("");
Object.assign(globalThis, { document: dom.window.document, Node: dom.window.Node });

const { default: satori } = await import("../../ui/node_modules/satori/dist/index.js");
const { html_to_jsx, strip_contenteditable } = await import("../../ui/src/pages/creator/html_to_jsx");
const { evaluate_jsx } = await import("../../ui/src/pages/creator/evaluate");

const fonts = [
  { name: "preview-latin", data: readFileSync("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), lang: "zh-CN" },
  { name: "preview-cjk", data: readFileSync("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"), lang: "zh-CN" },
];

// Until the native rasteriser is in the build, librsvg through vips stands in for it.
function svg_to_png(svg: string, width: number, height: number, out: string): void {
  const request = { id: 1, command: "action_call", args: { action: "image.svg_to_png", params: JSON.stringify({ svg, width, height }) } };
  const reply = JSON.parse(
    execFileSync(join(build, "quillmarsh-ipc"), { input: JSON.stringify(request) + "\n", maxBuffer: 1 << 28 }).toString(),
  );
  if (!reply.ok && String(reply.err).startsWith("Unknown command")) {
    const file = out.replace(/\.png$/, ".svg");
    writeFileSync(file, svg);
    execFileSync("vips", ["copy", file, out]);
    return;
  }
  if (!reply.ok) throw new Error(`image.svg_to_png: ${reply.err}`);
  writeFileSync(out, Buffer.from(JSON.parse(reply.ok).content.data));
}

const work = mkdtempSync(join(tmpdir(), "template-previews-"));
try {
  for (const name of readdirSync(templates).sort()) {
    const dir = join(templates, name);
    if (!statSync(dir).isDirectory()) continue;
    const meta = JSON.parse(readFileSync(join(dir, "meta.json"), "utf8"));
    const { width, height } = meta.canvas;
    const html = readFileSync(join(dir, meta.content_file), "utf8");
    const tree = evaluate_jsx(html_to_jsx(strip_contenteditable(html.trim())));
    const svg = await satori(tree, { width, height, fonts, embedFont: true });
    const png = join(work, `${name}.png`);
    svg_to_png(svg, width, height, png);
    execFileSync("vips", ["thumbnail", png, join(dir, "preview.webp[Q=82]"), String(PREVIEW_WIDTH)]);
    console.log(`${name}: ${width}×${height} → preview.webp`);
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

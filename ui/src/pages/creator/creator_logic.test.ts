import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Loopback, start_loopback } from "../../test/loopback_server.mjs";
import toast from "react-hot-toast";
import { correctCode } from "../../state/correct_code";
import { emoji_code_points, emoji_hosts, emoji_url, load_emoji } from "./emoji";
import { html_to_jsx, strip_contenteditable, used_fonts } from "./html_to_jsx";
import { background_switched, code_editor_changed, dom_editor_reported } from "./text_flow";
import { bgDotsBlack, bgDotsWhite } from "../../state/creator";
import { font_key } from "./fonts";
import { to_hex_color } from "./ColorPicker";
import { I18nClient } from "../../i18n";
import { evaluate_jsx as evaluate_tree } from "./evaluate";

// The trees are read member by member below.
const evaluate_jsx = evaluate_tree as (jsx: string) => Promise<any>;

describe("correctCode", () => {
  it.each([
    ["  <p>a</p>  ", "<p>a</p>", null],
    ["<p>a</p><script>alert(1)</script>", "<p>a</p>", "不支持 script 标签, 已被清除"],
    ["<script src='x'>\n</script><p>a</p>", "<script src='x'>\n</script><p>a</p>", null],
    ["<style>p{}</style><iframe src=x></iframe><script>1</script>", "", "不支持 script 和 style 和 iframe 标签, 已被清除"],
    ["<p>a</p><script src=x />b", "<p>a</p>b", null],
    ["<iframe src=x/>\n<style/>", "\n", null],
    ["<SCRIPT>1</SCRIPT>x", "x", "不支持 script 标签, 已被清除"],
  ])("%j gives %j", (code, expected, notice) => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    expect(correctCode({ code })).toBe(expected);
    if (notice) expect(error).toHaveBeenCalledWith(notice);
    else expect(error).not.toHaveBeenCalled();
    error.mockClear();
    correctCode({ code, silent: true });
    expect(error).not.toHaveBeenCalled();
  });
});

describe("the removed-tags notice", () => {
  it("is given in the interface's language, the Chinese text without a translation", () => {
    const error = vi.spyOn(toast, "error").mockImplementation(() => "");
    I18nClient.set_translation({ messages: { "不支持 {0} 标签, 已被清除": "{0} tags are not supported and were removed", " 和 ": " and " } });
    correctCode({ code: "<style>p{}</style><script>1</script>" });
    expect(error).toHaveBeenLastCalledWith("script and style tags are not supported and were removed");
    I18nClient.set_translation({ messages: {} });
    correctCode({ code: "<script>1</script>" });
    expect(error).toHaveBeenLastCalledWith("不支持 script 标签, 已被清除");
  });
});

describe("text flow between the editors", () => {
  const flow = (overrides: Record<string, string> = {}) => ({
    codeLatestForEditor: "latest",
    codeForCodeEditor: "code",
    setCodeLatestForEditor: vi.fn(),
    setCodeForCodeEditor: vi.fn(),
    setCodeForDomEditor: vi.fn(),
    setCodeForJsxCompiler: vi.fn(),
    setCanvasBg: vi.fn(),
    ...overrides,
  });

  it("a code edit reaches the visual editor and the preview, never the code editor", () => {
    vi.spyOn(toast, "error").mockImplementation(() => "");
    const s = flow();
    window.creator.curEditor = "code";
    code_editor_changed(" <p>x</p><script>1</script> ", s);
    for (const set of [s.setCodeLatestForEditor, s.setCodeForDomEditor, s.setCodeForJsxCompiler]) expect(set).toHaveBeenCalledWith("<p>x</p>");
    expect(s.setCodeForCodeEditor).not.toHaveBeenCalled();
    expect(toast.error).toHaveBeenCalledWith("不支持 script 标签, 已被清除");

    const idle = flow();
    window.creator.curEditor = "dom";
    code_editor_changed("<p>y</p>", idle);
    expect(idle.setCodeForDomEditor).not.toHaveBeenCalled();
  });

  it("a visual edit reaches the code editor and the preview, never the visual editor", () => {
    const s = flow();
    window.creator.curEditor = "dom";
    dom_editor_reported("<p>z</p>", s);
    for (const set of [s.setCodeLatestForEditor, s.setCodeForCodeEditor, s.setCodeForJsxCompiler]) expect(set).toHaveBeenCalledWith("<p>z</p>");
    expect(s.setCodeForDomEditor).not.toHaveBeenCalled();

    const same = flow();
    dom_editor_reported("code", same);
    expect(same.setCodeForCodeEditor).not.toHaveBeenCalled();
    window.creator.curEditor = "code";
    dom_editor_reported("<p>other</p>", same);
    expect(same.setCodeForCodeEditor).not.toHaveBeenCalled();
  });

  it("the background switch reloads both editors with the latest text", () => {
    const s = flow();
    background_switched("white", s);
    expect(s.setCodeForCodeEditor).toHaveBeenCalledWith("latest");
    expect(s.setCodeForDomEditor).toHaveBeenCalledWith("latest");
    expect(s.setCanvasBg).toHaveBeenCalledWith(bgDotsWhite);
    background_switched("black", s);
    expect(s.setCanvasBg).toHaveBeenLastCalledWith(bgDotsBlack);
  });
});

describe("used fonts and the converter", () => {
  it("collects inline font families in order of first appearance", () => {
    const html = `<div style="font-family: 'A B', &quot;C D&quot;, serif"><p style='font-family:"C D"; color: red'>x</p><p style="color: red">y</p><span style="font-family: E">z</span></div>`;
    expect(used_fonts(html)).toEqual(["A B", "C D", "serif", "E"]);
    expect(used_fonts("")).toEqual([]);
  });

  it("drops contenteditable=true in every spelling", () => {
    expect(strip_contenteditable(`<p contenteditable="true">a</p><p contentEditable='true'>b</p><p CONTENTEDITABLE=true>c</p><p contenteditable="false">d</p>`)).toBe(
      `<p>a</p><p>b</p><p>c</p><p contenteditable="false">d</p>`,
    );
  });

  it("writes one JSX expression with literal texts and style objects", async () => {
    expect(html_to_jsx(`<div class="a" style="font-size: 18px; background-color: red">Hi {x} &amp; <br></div>`)).toBe(
      `<div className={"a"} style={{"fontSize": "18px", "backgroundColor": "red"}}>Hi {"{"}x{"}"} {"&"} <br /></div>`,
    );
    expect(html_to_jsx("<p>a</p>\n<p>b</p>")).toBe("<div><p>a</p>\n<p>b</p></div>");
    const tree = await evaluate_jsx(html_to_jsx(`<div style="display: flex"><span>1</span><!-- note */ x --></div>`));
    expect(tree.type).toBe("div");
    expect(tree.props.style).toEqual({ display: "flex" });
    expect(await evaluate_jsx("<div>")).toBeNull();
  });

  it("runs no handler of the HTML and carries none into the JSX", async () => {
    (window as any).__hit = 0;
    const html = `<img src="x" onerror="window.__hit = 1"><p onclick="window.__hit = 2" ONMOUSEOVER="window.__hit = 3">a</p><svg onload="window.__hit = 4"></svg><script>window.__hit = 5</script>`;
    const jsx = html_to_jsx(html);
    used_fonts(html);
    expect(jsx.toLowerCase()).not.toMatch(/\son\w+=/);
    const tree = await evaluate_jsx(jsx);
    JSON.stringify(tree, (_k, v) => {
      if (typeof v === "function") throw new Error("a function in the tree");
      return v;
    });
    await new Promise((r) => setTimeout(r, 50));
    expect((window as any).__hit).toBe(0);
    // Attribute values with quotes or braces stay texts.
    expect((await evaluate_jsx(html_to_jsx(`<p title='"}{window.__hit=6}{"'>x</p>`))).props.title).toBe(`"}{window.__hit=6}{"`);
    expect((window as any).__hit).toBe(0);
  });
});

describe("emoji", () => {
  it.each([
    ["😀", "1f600"],
    ["❤️", "2764"],
    ["👨‍👩‍👧", "1f468-200d-1f469-200d-1f467"],
    ["🏳️‍🌈", "1f3f3-fe0f-200d-1f308"],
    ["1️⃣", "31-20e3"],
  ])("%s has the code points %s", (text, points) => {
    expect(emoji_code_points(text)).toBe(points);
  });

  it("addresses each set with its case", () => {
    const points = "1f3f3-fe0f-200d-1f308";
    expect(emoji_url("fluentFlat", points)).toBe(
      `${emoji_hosts.others}/gh/${emoji_hosts.fluent_owner}/fluentui-emoji-unicode/assets/1f3f3-fe0f-200d-1f308_flat.svg`,
    );
    expect(emoji_url("fluent", points)).toMatch(/_color\.svg$/);
    expect(emoji_url("openmoji", points)).toBe(`${emoji_hosts.others}/npm/@svgmoji/openmoji@2.0.0/svg/1F3F3-FE0F-200D-1F308.svg`);
    expect(emoji_url("noto", "1f600")).toBe(`${emoji_hosts.others}/gh/svgmoji/svgmoji/packages/svgmoji__noto/svg/1F600.svg`);
    expect(emoji_url("blobmoji", "1f600")).toBe(`${emoji_hosts.others}/npm/@svgmoji/blob@2.0.0/svg/1F600.svg`);
    for (const set of ["", "twemoji", "unknown"])
      expect(emoji_url(set, "1f600")).toBe(`${emoji_hosts.twemoji}/ajax/libs/twemoji/14.0.2/svg/1f600.svg`);
  });

  describe("fetched from a loopback server", () => {
    let failNext = true;
    let server: Loopback;
    const saved = { ...emoji_hosts };
    beforeAll(async () => {
      server = await start_loopback((url) => {
        if (url.includes("2764") && failNext) {
          failNext = false;
          return { status: 503 };
        }
        return { status: 200, body: `<svg id="${url}">é</svg>`, type: "image/svg+xml" };
      });
      emoji_hosts.twemoji = server.base;
      emoji_hosts.others = server.base;
    });
    afterAll(() => {
      Object.assign(emoji_hosts, saved);
      server.close();
    });

    it("answers a Base64 data address once per set, code and text", async () => {
      expect(await load_emoji("twemoji", "zh-CN", "中")).toBeUndefined();
      const url = await load_emoji("openmoji", "emoji", "😀");
      const svg = new TextDecoder().decode(Uint8Array.from(atob(url!.split(",")[1]), (c) => c.charCodeAt(0)));
      expect(svg).toBe(`<svg id="/npm/@svgmoji/openmoji@2.0.0/svg/1F600.svg">é</svg>`);
      await load_emoji("openmoji", "emoji", "😀");
      expect(server.hits.filter((h) => h.includes("1F600"))).toHaveLength(1);
    });

    it("asks again after a failed fetch", async () => {
      await expect(load_emoji("twemoji", "emoji", "❤️")).rejects.toThrow();
      const url = await load_emoji("twemoji", "emoji", "❤️");
      expect(url).toMatch(/^data:image\/svg\+xml;base64,/);
      expect(server.hits.filter((h) => h.endsWith("/2764.svg"))).toHaveLength(2);
    });
  });
});

describe("small conversions", () => {
  it.each([
    ["rgb(255, 0, 0)", "#ff0000"],
    ["rgba(1, 2, 3, 0.5)", "#010203"],
    ["rgb()", ""],
    ["#abcdef", "#abcdef"],
    ["", ""],
    ["white", "#ffffff"],
    ["RebeccaPurple", "#663399"],
    ["#f0a", "#ff00aa"],
    ["#11223344", "#112233"],
  ])("colour %j shows as %j", (value, shown) => expect(to_hex_color(value)).toBe(shown));

  it("keys fonts by the Base64 of their UTF-8 names, without commas", () => {
    expect(font_key("DejaVu Sans")).toBe(btoa("DejaVu Sans"));
    const key = font_key("思源黑体, Bold");
    expect(key).not.toContain(",");
    expect(new TextDecoder().decode(Uint8Array.from(atob(key), (c) => c.charCodeAt(0)))).toBe("思源黑体, Bold");
  });
});

// The creator page in the real window: opened from the home page's template
// entry, an edit typed into the code editor reaching the SVG preview (with an
// emoji from a loopback image host), the double-size PNG saved through the
// dialog, template switches back and forth (one with a slow render) drawing and
// saving the chosen template, HTML handlers that never run, the style menu from the
// keyboard, a style change from the visual editor's menu and typing into its canvas
// reaching the code, and screenshots of both layouts and languages.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { inflateSync } from "node:zlib";
import { setTimeout as sleep } from "node:timers/promises";
import { Driver, closeAll, configCall, openCreator, until } from "../lib/webdriver.mjs";

const DEJAVU = "/usr/share/fonts/truetype/dejavu";
const PAGE = '[aria-label="creator-page"]';
const FRAME = 'iframe[aria-label="dom-editor"]';
const SVG_IMG = 'img[alt="svg-preview"]';
const PNG_IMG = 'img[alt="png-preview"]';
const MENU = '[aria-label="dom-context-menu"]';
// The Title card's subtitle in the visual editor's canvas.
const SUBTITLE = `[...document.querySelector('${FRAME}').contentDocument.querySelectorAll("#dom-canvas div div")].find((d) => d.textContent.startsWith("Rename"))`;
const EMOJI = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 36 36"><circle cx="18" cy="18" r="18" fill="#ffcc4d"/></svg>`;
// Renders wait on a busy machine: satori, the font bytes and the PNG requests.
const RENDER_MS = 90000;
const KEY = { ctrl: "\uE009", end: "\uE010", left: "\uE012" };
const TEMPLATES = join(dirname(new URL(import.meta.url).pathname), "../../resources/templates");
// The quote's emoji image comes late: its first render is a slow one.
const SLOW_EMOJI = "/ajax/libs/twemoji/14.0.2/svg/1f422.svg";
const SLOW_MS = 2500;

function emojiServer() {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    const known = req.url.endsWith("/1f98a.svg") || req.url === SLOW_EMOJI;
    setTimeout(
      () => {
        res.writeHead(known ? 200 : 404, { "content-type": "image/svg+xml", "access-control-allow-origin": "*" });
        res.end(known ? EMOJI : "");
      },
      req.url === SLOW_EMOJI ? SLOW_MS : 0,
    );
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok({ server, hits, base: `http://127.0.0.1:${server.address().port}` })));
}

// The pixels of an 8-bit RGB or RGBA PNG: {width, height, at(x, y) → [r, g, b, a]}.
function decodePng(bytes) {
  let width, height, type;
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    const kind = bytes.toString("latin1", at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (kind === "IHDR") {
      [width, height, type] = [body.readUInt32BE(0), body.readUInt32BE(4), body[9]];
      assert.equal(body[8], 8, "8 bits a sample");
      assert.ok(type === 2 || type === 6, `colour type ${type}`);
    } else if (kind === "IDAT") data.push(body);
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const bpp = type === 6 ? 4 : 3;
  const stride = width * bpp;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= bpp ? px[y * stride + i - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? px[(y - 1) * stride + i - bpp] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const add = [0, a, b, (a + b) >> 1, paeth][filter];
      px[y * stride + i] = (x + add) & 255;
    }
  }
  const at = (x, y) => {
    const o = y * stride + x * bpp;
    return [px[o], px[o + 1], px[o + 2], bpp === 4 ? px[o + 3] : 255];
  };
  return { width, height, at };
}

const near = ([r, g, b, a], [R, G, B, A = 255], d = 24) =>
  Math.abs(r - R) <= d && Math.abs(g - G) <= d && Math.abs(b - B) <= d && Math.abs(a - A) <= d;

// Width and height from a PNG's header.
function pngSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [137, 80, 78, 71, 13, 10, 26, 10], "a PNG signature");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("the creator page", () => {
  let driver, session, emoji, out;

  const keys = (...values) =>
    session.cmd("POST", "/actions", {
      actions: [{ type: "key", id: "keyboard", actions: values.flatMap((v) => [{ type: "keyDown", value: v }, { type: "keyUp", value: v }]) }],
    });
  const chord = (mod, key) =>
    session.cmd("POST", "/actions", {
      actions: [
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: mod },
            { type: "keyDown", value: key },
            { type: "keyUp", value: key },
            { type: "keyUp", value: mod },
          ],
        },
      ],
    });
  const type = (text) => keys(...Array.from(text));
  // The window takes its new size a moment after the request.
  const resize = async (width, height) => {
    await session.cmd("POST", "/window/rect", { width, height });
    await session.waitFor(`return window.innerWidth === ${width} && window.innerHeight === ${height};`, `a ${width} × ${height} window`);
  };
  // The code editor's text as it shows it, without white space (wrapped lines
  // show indented; every line is on screen for these short texts).
  const codeText = () => session.exec(`return document.querySelector("#code-editor .view-lines")?.textContent.replace(/\\s+/g, "") ?? "";`);
  const svgText = () => session.exec(`return window.creator.svg?.text ?? "";`);
  // A press and release of one mouse button at a point of the viewport.
  const pressAt = (x, y, button) =>
    session.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, origin: "viewport", x, y },
            { type: "pointerDown", button },
            { type: "pointerUp", button },
          ],
        },
      ],
    });

  before(async () => {
    emoji = await emojiServer();
    driver = await Driver.start({ QUILLMARSH_EMOJI_CDN_TWEMOJI: emoji.base, QUILLMARSH_EMOJI_CDN: emoji.base });
    // The shipped templates as the account's own copy, the quote with a slow emoji.
    const own = join(driver.home.env.XDG_DATA_HOME, "Quillmarsh", "templates", "v0.7");
    cpSync(TEMPLATES, own, { recursive: true });
    const quote = join(own, "html-to-image", "text-to-svg", "02-quote", "index.html");
    writeFileSync(quote, readFileSync(quote, "utf8").replace("A tidy desk", "A tidy desk &#x1F422;"));
    const fonts = join(driver.home.env.XDG_DATA_HOME, "fonts");
    mkdirSync(fonts, { recursive: true });
    for (const f of ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf"]) copyFileSync(join(DEJAVU, f), join(fonts, f));
    out = join(driver.home.root, "out");
    mkdirSync(out);
    configCall(driver.home, "ui", "set", { lang: "en" });
    session = await driver.openPage();
    await resize(1280, 800);
  });

  after(() => closeAll(session, driver, emoji));

  test("the template entry opens the creator with the first template", async () => {
    await openCreator(session, RENDER_MS);
    const frameText = `return document.querySelector('${FRAME}')?.contentDocument?.getElementById("dom-canvas")?.textContent ?? "";`;
    await session.waitFor(`${frameText.slice(0, -1)}.includes("A toolbox for files");`, "the title card in the visual editor", RENDER_MS);
    const size = await session.exec(`const f = document.querySelector('${FRAME}'); return [f.offsetWidth, f.offsetHeight];`);
    assert.deepEqual(size, [800, 400]);
    // Narrower than the canvas, the pane draws it whole at a smaller scale
    // (once the layout has settled: the pane's height grows as the page fills in).
    const measure = `const f = document.querySelector('${FRAME}').getBoundingClientRect();
       const pane = document.querySelector('[aria-label="dom-canvas-box"]').parentElement.getBoundingClientRect();
       const drawn = [Math.round(f.width), Math.round(f.height), f.right <= pane.right + 1 && f.bottom <= pane.bottom + 1, Math.round(pane.width)];`;
    await session
      .waitFor(`${measure} return Math.abs(drawn[0] - drawn[3]) <= 2;`, "the canvas scaled to the pane's width", RENDER_MS)
      .catch(() => {});
    const drawn = await session.exec(`${measure} return drawn;`);
    assert.ok(drawn[2] && drawn[0] < 800 && Math.abs(drawn[0] - drawn[3]) <= 2 && Math.abs(drawn[1] - drawn[0] / 2) <= 1, `the canvas drawn ${drawn}`);
    await session.waitFor(`return document.querySelector('${SVG_IMG}')?.src.startsWith("data:image/svg+xml,");`, "the SVG preview", RENDER_MS);
    await session.paintedScreenshot("creator-horizontal-en.png");
  });

  test("an edit typed into the code editor reaches the SVG preview, with an emoji from the image host", async () => {
    await session.click('[aria-label="button-code-editor"]');
    await session.waitFor(`return !!document.querySelector("#code-editor .view-lines");`, "the code editor", RENDER_MS);
    await until(async () => (await codeText()).includes("Atoolboxforfiles"), "the template in the code editor", RENDER_MS);
    await session.click("#code-editor .view-lines");
    // From the end of the text to just before the subtitle's closing tag.
    await chord(KEY.ctrl, KEY.end);
    await keys(...Array(13).fill(KEY.left));
    await type(" &#x1F98A; edited");
    await until(async () => (await codeText()).includes("inafewclicks&#x1F98A;edited</div>"), "the typed text", RENDER_MS);
    await until(async () => (await svgText()).includes("data:image/svg+xml;base64,"), "the SVG with the emoji image", RENDER_MS);
    assert.ok(emoji.hits.some((h) => h === "/ajax/libs/twemoji/14.0.2/svg/1f98a.svg"), `emoji requests: ${emoji.hits}`);
    await session.paintedScreenshot("creator-code-en.png");
  });

  test("the PNG preview is twice the 800 × 400 canvas, and saving it writes that PNG", async () => {
    await session.click('[aria-label="button-png-preview"]');
    const size = await session.waitFor(
      `const img = document.querySelector('${PNG_IMG}');
       return img?.complete && img.naturalWidth > 0 && /^PNG 2x generated in \\d+ ms/.test(document.querySelector('[aria-label="png-bottom-bar"]').textContent)
         ? [img.naturalWidth, img.naturalHeight] : null;`,
      "the double-size PNG",
      RENDER_MS,
    );
    assert.deepEqual(size, [1600, 800]);
    const path = join(out, "card.png");
    await session.exec(`return window.__shell.test.answerDialogs([arguments[0]]);`, path);
    await session.click('[aria-label="button-save-image"]');
    await until(() => existsSync(path) && readFileSync(path).length > 0, "the saved PNG", RENDER_MS);
    assert.deepEqual(pngSize(readFileSync(path)), [1600, 800]);
    await session.paintedScreenshot("creator-png-en.png");
  });

  const chooseTemplate = async (name) => {
    // Every move of the focus from here on, for the message when it does not come back.
    await session.exec(
      `window.__focusMoves = [];
       const at = (e) => e?.getAttribute?.("aria-label") ?? e?.tagName ?? String(e);
       window.__focusLog ??= (document.addEventListener("focusin", (e) => window.__focusMoves.push(["in", at(e.target), Math.round(performance.now())]), true),
         document.addEventListener("focusout", (e) => window.__focusMoves.push(["out", at(e.target), Math.round(performance.now())]), true), true);`,
    );
    await session.click('[aria-label="button-select-template"]');
    // A press on an option while its list still opens can be lost, as a person's can: the
    // select then still names the previous template, and the option is pressed again.
    const OPTION = `[role="listbox"] [role="option"][data-key="${name}"]`;
    const VALUE = '[aria-label="Select Template"] [data-slot="value"]';
    await until(async () => {
      // A press on the opening button can be lost too: the dialog is opened again.
      if (!(await session.exec(`return !!document.querySelector('section[role="dialog"]');`)))
        await session.click('[aria-label="button-select-template"]', 2000).catch(() => {});
      if (!(await session.exec(`return !!document.querySelector('${OPTION}');`)))
        await session.click('[aria-label="Select Template"] button', 2000).catch(() => {});
      const title = await session.exec(`return document.querySelector('${OPTION}')?.textContent ?? null;`);
      await session.click(OPTION, 2000).catch(() => {});
      await sleep(300);
      return title !== null && (await session.exec(`return document.querySelector('${VALUE}')?.textContent ?? "";`)) === title;
    }, `${name} chosen`, 30000);
    // The dialog's own close button; a press while the list still fades out may miss.
    // Pressed only while the dialog is open, not while it fades out: a press that
    // lands once it has gone falls on the page and takes the focus from the button.
    const OPEN = 'section[role="dialog"][data-open="true"]';
    await until(async () => {
      if (await session.exec(`return !document.querySelector('${OPEN}');`)) return true;
      await session.click(`${OPEN} button[aria-label="Close"]`, 2000).catch(() => {});
      await session.waitFor(`return !document.querySelector('${OPEN}');`, "the dialog closing", 2000).catch(() => {});
    }, "the template dialog closed");
    await session.waitFor(`return !document.querySelector('section[role="dialog"]');`, "the template dialog gone");
    // Focus is back on the button that opened the dialog (late on a loaded machine).
    await session
      .waitFor(`return document.activeElement?.getAttribute("aria-label") === "button-select-template";`, "the focus back on the template button", 10000)
      .catch(async (e) => {
        // Where the focus went instead.
        const at = await session.exec(
          `const a = document.activeElement;
           return JSON.stringify({ tag: a?.tagName ?? null, label: a?.getAttribute("aria-label") ?? null, text: (a?.textContent ?? "").slice(0, 40),
             connected: a?.isConnected ?? null, dialogs: document.querySelectorAll('section[role="dialog"]').length,
             listboxes: document.querySelectorAll('[role="listbox"]').length, hasFocus: document.hasFocus(), moves: window.__focusMoves });`,
        );
        throw new Error(`${e.message}; the focus is on ${at}`);
      });
  };
  // Settled: the PNG preview shows the double size of the canvas, and stays so.
  const settled = async (width, height) => {
    const shown = () =>
      session.exec(
        `const img = document.querySelector('${PNG_IMG}');
         const svg = window.creator.svg?.text ?? "";
         return !!img?.complete && img.naturalWidth === ${width * 2} && img.naturalHeight === ${height * 2}
           && /^PNG 2x generated/.test(document.querySelector('[aria-label="png-bottom-bar"]').textContent)
           && svg.startsWith('<svg width="${width}" height="${height}"') && (window.creator.png?.data?.length ?? 0) > 0;`,
      );
    await until(shown, `the ${width} × ${height} template drawn`, RENDER_MS).catch(async (e) => {
      // What the page shows instead tells a missed choice from a render that never came.
      const state = await session.exec(
        `const text = (sel) => document.querySelector(sel)?.textContent ?? null;
         const img = (sel) => { const i = document.querySelector(sel); return i ? [i.complete, i.naturalWidth, i.naturalHeight] : null; };
         const frame = document.querySelector('${FRAME}')?.contentDocument?.querySelector("#dom-canvas");
         return JSON.stringify({ svg: (window.creator.svg?.text ?? "").slice(0, 60), png: window.creator.png?.data?.length ?? 0,
           svgBar: text('[aria-label="svg-bottom-bar"]'), pngBar: text('[aria-label="png-bottom-bar"]'),
           svgImg: img('${SVG_IMG}'), pngImg: img('${PNG_IMG}'), editor: frame?.textContent?.slice(0, 60) ?? null });`,
      );
      throw new Error(`${e.message}; the page shows ${state}`);
    });
    // Long enough for the slow render of the quote to have come back.
    await sleep(SLOW_MS + 500);
    assert.ok(await shown(), `the ${width} × ${height} template still drawn`);
  };
  const save = async (name) => {
    const path = join(out, name);
    await session.exec(`return window.__shell.test.answerDialogs([arguments[0]]);`, path);
    await session.click('[aria-label="button-save-image"]');
    await until(() => existsSync(path) && readFileSync(path).length > 0, `the saved ${name}`, RENDER_MS);
    return decodePng(readFileSync(path));
  };

  test("switching templates back and forth draws and saves the chosen one, a slow render of another never", async () => {
    // The quote's slow render runs while the badge, the title card and the badge again are chosen.
    await chooseTemplate("02-quote");
    // Past the quiet time: the quote's render has started and waits for its emoji.
    await until(() => emoji.hits.includes(SLOW_EMOJI), "the quote's render asking for its emoji", RENDER_MS);
    await chooseTemplate("03-badge");
    await sleep(600);
    await chooseTemplate("01-title-card");
    await sleep(100);
    await chooseTemplate("03-badge");
    await settled(400, 120);
    await session.paintedScreenshot("creator-template-badge-en.png");
    const badge = await save("badge.png");
    assert.deepEqual([badge.width, badge.height], [800, 240]);
    // The badge's corners are clear and its right half green; the other templates fill the whole canvas.
    assert.equal(badge.at(2, 2)[3], 0, "a clear corner");
    assert.ok(near(badge.at(470, 120), [0x16, 0xa3, 0x4a]), `green at the right half: ${badge.at(470, 120)}`);

    await chooseTemplate("02-quote");
    await settled(800, 500);
    const quote = await save("quote.png");
    assert.deepEqual([quote.width, quote.height], [1600, 1000]);
    assert.ok(near(quote.at(4, 4), [0x11, 0x18, 0x27]), `the quote's dark corner: ${quote.at(4, 4)}`);

    // Back to the title card for the tests below.
    await chooseTemplate("01-title-card");
    await settled(800, 400);
    const card = await save("card-again.png");
    assert.deepEqual([card.width, card.height], [1600, 800]);
    assert.ok(near(card.at(4, 4), [0x1e, 0x3a, 0x8a], 40), `the title card's blue corner: ${card.at(4, 4)}`);
    await session.click('[aria-label="button-code-editor"]');
  });

  test("random switches with saves at random moments write each chosen template's own picture", async () => {
    const SIZES = { "01-title-card": [800, 400], "02-quote": [800, 500], "03-badge": [400, 120], "04-banner": [1200, 300] };
    const names = Object.keys(SIZES);
    // Each template's own picture at its canvas, saved once it is drawn and has stayed so.
    const own = {};
    for (const name of names) {
      await chooseTemplate(name);
      await settled(...SIZES[name]);
      own[name] = await save(`own-${name}.png`);
    }
    // The same picture: its size, and its pixels on a grid across it.
    const same = (saved, name, label) => {
      const ref = own[name];
      assert.deepEqual([saved.width, saved.height], [ref.width, ref.height], `${label}: the size of ${name}`);
      for (let gy = 1; gy < 12; gy++)
        for (let gx = 1; gx < 12; gx++) {
          const [x, y] = [Math.floor((ref.width * gx) / 12), Math.floor((ref.height * gy) / 12)];
          assert.ok(near(saved.at(x, y), ref.at(x, y), 8), `${label}: ${name} at ${x},${y}: ${saved.at(x, y)} for ${ref.at(x, y)}`);
        }
    };
    let seed = 46;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed / 2147483648);
    for (let step = 0; step < 8; step++) {
      const name = names[Math.floor(random() * names.length)];
      await chooseTemplate(name);
      // A save at once or after a pause of up to 1.5 s: whatever the previews show meanwhile.
      await sleep(Math.floor(random() * 1500));
      same(await save(`random-${step}.png`), name, `step ${step}`);
    }
    await chooseTemplate("01-title-card");
    await settled(800, 400);
  });

  test("an image with an error handler typed into the code editor runs nothing", async () => {
    const typed = "<img src=x onerror=top.__pwned=1>";
    await session.click("#code-editor .view-lines");
    // Just before the last closing tag: the image joins the card.
    await chord(KEY.ctrl, KEY.end);
    await keys(...Array(6).fill(KEY.left));
    await type(typed);
    await keys("\uE00C");
    await until(async () => (await codeText()).includes("<imgsrc=xonerror=top.__pwned=1></div>"), "the typed image", RENDER_MS);
    // The visual editor has the image with its handler, and the image has failed to load.
    await session.waitFor(
      `const img = document.querySelector('${FRAME}').contentDocument.querySelector("#dom-canvas img");
       return !!img && img.getAttribute("onerror") === "top.__pwned=1" && img.complete;`,
      "the image in the visual editor",
      RENDER_MS,
    );
    await until(async () => (await svgText()) !== "" || (await session.exec(`return document.querySelector('[aria-label="svg-bottom-bar"]').parentElement.textContent.includes("Error:");`)), "the render of the image", RENDER_MS);
    await sleep(1000);
    assert.equal(await session.exec(`return window.__pwned ?? null;`), null);
    assert.equal(await session.exec(`return document.querySelector('${FRAME}').contentWindow.__pwned ?? null;`), null);
    await until(async () => {
      if (!(await codeText()).includes("<img")) return true;
      await chord(KEY.ctrl, "z");
      await sleep(300);
    }, "the image taken back", RENDER_MS);
  });

  // The visual editor shown, the window point over the Title card's subtitle in it, and the
  // scale at which the pane draws the canvas (the points of the frame's own document are larger).
  const subtitleInVisualEditor = async () => {
    await session.click('[aria-label="button-dom-editor"]');
    await session.waitFor(`return !!${SUBTITLE};`, "the subtitle in the visual editor", RENDER_MS);
    return session.exec(
      `const f = document.querySelector('${FRAME}');
       const frame = f.getBoundingClientRect();
       const s = frame.width / f.offsetWidth;
       const el = ${SUBTITLE}.getBoundingClientRect();
       return [Math.round(frame.left + (el.left + 20) * s), Math.round(frame.top + (el.top + el.height / 2) * s), s];`,
    );
  };

  // Only real key presses reach the shell's menu key: the driver's own are not taken by GTK.
  const ownDisplay = process.env.QUILLMARSH_E2E_OWN_DISPLAY === "1";
  test("Shift+F10 in the visual editor opens the style menu of the element at the caret, Escape gives the focus back", { skip: !ownDisplay && "needs a display of its own" }, async () => {
    const [x, y] = await subtitleInVisualEditor();
    await pressAt(x, y, 0);
    await session.waitFor(`return document.activeElement === document.querySelector('${FRAME}');`, "the canvas focused");
    for (const key of ["shift+F10", "Menu"]) {
      execFileSync("xdotool", ["key", key]);
      await session.waitFor(`return document.querySelector('${MENU} [aria-label="font-size"] input')?.value === "24";`, `the menu from ${key}`, RENDER_MS);
      await session.waitFor(`return !!document.activeElement?.closest('${MENU}');`, "the focus in the menu");
      if (key === "Menu") await session.paintedScreenshot("creator-key-menu-en.png");
      execFileSync("xdotool", ["key", "Escape"]);
      await session.waitFor(`return !document.querySelector('${MENU}');`, "the menu closed");
      await session.waitFor(`return document.activeElement === document.querySelector('${FRAME}');`, "the focus back in the canvas");
    }
  });

  test("a right-click style change in the visual editor reaches the code", async () => {
    const [x, y, scale] = await subtitleInVisualEditor();
    // A real right-click over the canvas, at the subtitle (the driver keeps the right
    // button pressed afterwards: see the start in Chinese below).
    await pressAt(x, y, 2);
    await session.waitFor(`return document.querySelector('${MENU} [aria-label="font-size"] input')?.value === "24";`, "the menu with the subtitle's size", RENDER_MS);
    await session.click(`${MENU} [aria-label="font-size"] input`);
    await chord(KEY.ctrl, "a");
    await type("40");
    // The colour field opens the system's colour chooser, which the driver cannot reach: the picked value is set as it would set it.
    await session.exec(
      `const field = document.querySelector('${MENU} input[aria-label="color-picker"]');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "#ff0000");
       field.dispatchEvent(new Event("input", { bubbles: true }));`,
    );
    await session.waitFor(`const s = ${SUBTITLE}.style; return s.fontSize === "40px" && s.color === "rgb(255, 0, 0)";`, "the new style in the visual editor", RENDER_MS);
    await session.paintedScreenshot("creator-menu-en.png");
    await until(async () => {
      const code = await codeText();
      return code.includes("font-size:40px") && code.includes("color:rgb(255,0,0)");
    }, "the new style in the code", RENDER_MS);
    await until(async () => /#ff0000|255,\s*0,\s*0\)|"red"/i.test(await svgText()), "the red text in the SVG", RENDER_MS);
    // Typing at a caret placed by a click goes into the content.
    await session.click('[aria-label="close-menu"]');
    await pressAt(Math.round(x - 19 * scale), y, 0);
    await type("qwerty");
    await session.waitFor(`return ${SUBTITLE}.textContent.includes("qwerty");`, "the typed word in the canvas", RENDER_MS);
    await until(async () => (await codeText()).includes("qwerty"), "the typed word in the code", RENDER_MS);
  });

  test("screenshots of both layouts in both languages", async () => {
    const shown = async (layout, name) => {
      await session.waitFor(`return !!document.querySelector('${PAGE}.layout-${layout}');`, `the ${layout} layout`, RENDER_MS);
      await session.waitFor(`return document.querySelector('${SVG_IMG}')?.src.startsWith("data:image/svg+xml,");`, "the SVG preview", RENDER_MS);
      await session.paintedScreenshot(name);
    };
    await resize(800, 600);
    await shown("vertical", "creator-vertical-en.png");
    // The code editor drawn again in the new layout shows the latest text.
    assert.match(await codeText(), /qwerty/);
    // A start in Chinese. WebKit's driver releases a right button as the left one and
    // keeps the right one pressed for the rest of its session, so every later click
    // would be chorded, which the interface kit's buttons do not take: the right-click
    // above ends with this session.
    await session.end();
    configCall(driver.home, "ui", "set", { lang: "zh" });
    session = await driver.openPage();
    await resize(800, 600);
    await openCreator(session, RENDER_MS);
    await shown("vertical", "creator-vertical-zh.png");
    assert.equal(await session.exec("return document.documentElement.lang;"), "zh");
    await resize(1280, 800);
    await shown("horizontal", "creator-horizontal-zh.png");
  });
});

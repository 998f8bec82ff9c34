// HTML to JSX over an inert document: the text is parsed by a document that has
// no browsing context, so nothing in it is loaded or run, and no event handler
// attribute is carried into the JSX. Every text and attribute value is written as
// a string literal, so the JSX holds no code of the user's.

const ATTRIBUTE_NAMES: Record<string, string> = {
  class: "className",
  for: "htmlFor",
  tabindex: "tabIndex",
  contenteditable: "contentEditable",
  colspan: "colSpan",
  rowspan: "rowSpan",
  readonly: "readOnly",
  maxlength: "maxLength",
  minlength: "minLength",
  srcset: "srcSet",
  crossorigin: "crossOrigin",
  autocomplete: "autoComplete",
  autofocus: "autoFocus",
  spellcheck: "spellCheck",
  cellpadding: "cellPadding",
  cellspacing: "cellSpacing",
  frameborder: "frameBorder",
  allowfullscreen: "allowFullScreen",
  usemap: "useMap",
  datetime: "dateTime",
  accesskey: "accessKey",
  enctype: "encType",
  "accept-charset": "acceptCharset",
  "http-equiv": "httpEquiv",
  "xlink:href": "xlinkHref",
  "xml:space": "xmlSpace",
  "xml:lang": "xmlLang",
};

const VOID = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);
const TAG_NAME = /^[A-Za-z][A-Za-z0-9-]*$/;
const ATTR_NAME = /^[A-Za-z_][A-Za-z0-9_.:-]*$/;

export function inert_document(html: string): Document {
  const doc = document.implementation.createHTMLDocument("");
  doc.body.innerHTML = html;
  return doc;
}

const camel = (name: string) => name.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

function style_object(element: Element): string {
  const style = (element as HTMLElement).style;
  const parts: string[] = [];
  for (let i = 0; i < style.length; i++) {
    const property = style[i];
    const key = property.startsWith("--") ? property : camel(property.replace(/^-ms-/, "ms-"));
    parts.push(`${JSON.stringify(key)}: ${JSON.stringify(style.getPropertyValue(property))}`);
  }
  return `{{${parts.join(", ")}}}`;
}

function attribute_name(element: Element, name: string): string | null {
  const lower = name.toLowerCase();
  if (lower.startsWith("on")) return null;
  if (!ATTR_NAME.test(name)) return null;
  if (ATTRIBUTE_NAMES[lower]) return ATTRIBUTE_NAMES[lower];
  if (lower.startsWith("data-") || lower.startsWith("aria-")) return lower;
  // Presentation attributes of SVG are written in camel case in JSX.
  if (element.namespaceURI === "http://www.w3.org/2000/svg" && name.includes("-")) return camel(name);
  if (name.includes(":")) return null;
  return name;
}

function attributes(element: Element): string {
  let out = "";
  for (const attr of Array.from(element.attributes)) {
    const name = attribute_name(element, attr.name);
    if (!name) continue;
    if (name === "style") out += ` style=${style_object(element)}`;
    else out += ` ${name}={${JSON.stringify(attr.value)}}`;
  }
  return out;
}

// JSX text with the characters that JSX would read as syntax written as literals.
function text(value: string): string {
  return value.replace(/[{}<>&]/g, (c) => `{${JSON.stringify(c)}}`);
}

function node(n: Node): string {
  if (n.nodeType === Node.TEXT_NODE) return text(n.nodeValue ?? "");
  if (n.nodeType === Node.COMMENT_NODE) return `{/* ${(n.nodeValue ?? "").replace(/\*\//g, "* /")} */}`;
  if (n.nodeType !== Node.ELEMENT_NODE) return "";
  const element = n as Element;
  const tag = element.localName;
  const children = Array.from(element.childNodes).map(node).join("");
  if (!TAG_NAME.test(tag)) return children;
  if (VOID.has(tag) || (children === "" && element.namespaceURI === "http://www.w3.org/2000/svg"))
    return `<${tag}${attributes(element)} />`;
  return `<${tag}${attributes(element)}>${children}</${tag}>`;
}

// One JSX expression for the HTML; several top-level nodes are wrapped in a div.
export function html_to_jsx(html: string): string {
  const body = inert_document(html).body;
  const top = Array.from(body.childNodes).filter(
    (n) => n.nodeType === Node.ELEMENT_NODE || (n.nodeType === Node.TEXT_NODE && (n.nodeValue ?? "").trim() !== ""),
  );
  if (top.length === 1 && top[0].nodeType === Node.ELEMENT_NODE) return node(top[0]);
  return `<div>${Array.from(body.childNodes).map(node).join("")}</div>`;
}

export type HtmlToJsxConverter = { convert: (html: string) => string };

declare global {
  interface Window {
    htmlToJsxConverter?: HtmlToJsxConverter;
  }
}

// The inline font families of the content, in order of first appearance, without repeats.
export function used_fonts(html: string): string[] {
  const names: string[] = [];
  for (const element of Array.from(inert_document(html).querySelectorAll("[style]"))) {
    const family = /(?:^|;)\s*font-family\s*:\s*([^;]*)/i.exec(element.getAttribute("style") ?? "")?.[1] ?? "";
    for (const raw of family.split(",")) {
      const name = raw.trim().replace(/["']/g, "");
      if (name && !names.includes(name)) names.push(name);
    }
  }
  return names;
}

// contenteditable="true" (any quotes, any case) is an editing aid of the visual editor only.
export function strip_contenteditable(html: string): string {
  return html.replace(/\s+contenteditable\s*=\s*(?:"true"|'true'|true(?![\w-]))/gi, "");
}

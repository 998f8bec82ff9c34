// Controls whose accessible name a person would not get: none at all, a raw
// translation key, or a fixed English handle standing in for the translated text.
import { computeAccessibleName } from "dom-accessibility-api";

const CONTROLS = [
  "button",
  "a[href]",
  "input:not([type=hidden])",
  "select",
  "textarea",
  '[role="button"]',
  '[role="link"]',
  '[role="switch"]',
  '[role="tab"]',
  '[role="checkbox"]',
  '[role="combobox"]',
  '[role="progressbar"]',
  '[tabindex]:not([tabindex="-1"])',
].join(",");

const KEY = /^[\w-]+(\.[\w-]+)+$/;
const NOT_ASCII = /[^ -~]/;

function out_of_sight(element: Element): boolean {
  return Boolean(element.closest('[hidden], [aria-hidden="true"]'));
}

export function badly_named_controls(root: ParentNode = document.body): string[] {
  const problems: string[] = [];
  for (const element of root.querySelectorAll(CONTROLS)) {
    // The kit names its inputs' clear buttons "clear input" and keeps them out of the Tab order.
    if (out_of_sight(element) || element.matches('[data-slot="clear-button"]')) continue;
    const name = computeAccessibleName(element).trim();
    const handle = element.getAttribute("aria-label");
    const what = `<${element.tagName.toLowerCase()}${handle ? ` aria-label="${handle}"` : ""}${element.id ? ` id="${element.id}"` : ""}>`;
    if (!name) problems.push(`${what}: no name`);
    else if (KEY.test(name)) problems.push(`${what}: the key ${name}`);
    else if (handle && name === handle && !NOT_ASCII.test(handle)) problems.push(`${what}: the handle ${name}`);
  }
  return problems;
}

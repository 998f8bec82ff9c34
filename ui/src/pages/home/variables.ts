// The variable form's rules: which variables show, the text under a field,
// how typed text becomes a value, and the checks made on submit.
import { human_byte_size, localized_text } from "../../i18n/text";
import { translate } from "../../i18n";
import type { MarshConfig } from "../../bridge/types";
import { invoke_action, text_of } from "../../bridge/ipc";

// One variable of a function's form, as its definition gives it.
export type Variable = {
  name: string;
  type: string;
  label?: unknown;
  description?: unknown;
  value_descriptions?: { [value: string]: unknown };
  placeholder?: unknown;
  unit?: unknown;
  default?: unknown;
  required?: boolean;
  hidden?: boolean;
  style_width?: string;
  min?: number;
  max?: number;
  step?: number;
  options?: unknown;
  filters?: unknown;
  is_dir?: boolean | null;
  to_format?: unknown;
  true?: { label?: unknown };
  false?: { label?: unknown };
  validation?: { regex?: unknown; syntax?: unknown } | null;
  when_matches?: unknown;
  when_not_matches?: unknown;
  [key: string]: unknown;
};

export type Args = { [name: string]: unknown };

export const SAVE_TO = "@save_to";
export const MSG_INVALID_VARIABLES = "Invalid file_function/function variables format, must be an array.";
export const MSG_UNKNOWN_TYPE = "Unknown function variable type: ";
export const MSG_INVALID_INPUT = "Invalid input, please check the format.";
export const MSG_REQUIRED = "Required field is not filled in";

export const NUMBER_TYPES = ["integer", "int", "number"];
export const INPUT_TYPES = [...NUMBER_TYPES, "float", "text", "string", "color"];
export const KNOWN_TYPES = [...INPUT_TYPES, "select", "switch", "file", SAVE_TO];

// A text that may be given per language, through the translation.
export function tr(value: unknown): string {
  const text = localized_text(value);
  return text ? translate(text) : "";
}

function is_condition(value: unknown): value is Record<string, unknown[]> {
  if (!value || typeof value !== "object" || Array.isArray(value)) return false;
  const members = Object.values(value);
  return members.length > 0 && members.every(Array.isArray);
}

export function is_variable_visible(variable: Variable, args: Args): boolean {
  const { when_matches, when_not_matches } = variable;
  if (when_matches === undefined && when_not_matches === undefined) return true;
  if (when_matches !== undefined && !is_condition(when_matches)) {
    throw new Error(`Invalid ${variable.name}.when_matches structure`);
  }
  if (when_not_matches !== undefined && !is_condition(when_not_matches)) {
    throw new Error(`Invalid ${variable.name}.when_not_matches structure`);
  }
  for (const [arg, allowed] of Object.entries(when_matches ?? {}) as Array<[string, unknown[]]>) {
    const value = args[arg];
    if (!value) return false;
    if (Array.isArray(value) ? !value.some((v) => allowed.includes(v)) : !allowed.includes(value)) return false;
  }
  for (const [arg, banned] of Object.entries(when_not_matches ?? {}) as Array<[string, unknown[]]>) {
    const value = args[arg];
    if (Array.isArray(value) ? value.some((v) => banned.includes(v)) : banned.includes(value)) return false;
  }
  return true;
}

// Every field keeps the same height: an empty description is one blank.
export function variable_description(value: unknown, variable: Variable): string {
  let text = tr(variable.value_descriptions?.[String(value)]);
  if (!text) text = tr(variable.description);
  if (text === "@human_readable_byte_size") text = `${human_byte_size(value)} (${human_byte_size(value, false)})`;
  return text || " ";
}

// Typed text as the variable's value; undefined when it reads as no number.
export function parse_typed(type: string, text: string): number | string | undefined {
  if (NUMBER_TYPES.includes(type)) {
    const n = parseInt(text, 10);
    return Number.isNaN(n) ? undefined : n;
  }
  if (type === "float") {
    const n = parseFloat(text);
    return Number.isNaN(n) ? undefined : n;
  }
  return text;
}

export function matches_pattern(pattern: unknown, value: unknown): boolean {
  try {
    return new RegExp(String(pattern)).test(String(value));
  } catch (e) {
    console.error("invalid validation pattern:", pattern, e);
    return false;
  }
}

// A value that the task will use as a regular expression: `validation` {`syntax`: "regex"}
// for the native engine's syntax, {`syntax`: "js-regex"} for the script engine's, which a
// task that matches in its own script uses.
export function is_regex_variable(variable: Variable): boolean {
  const syntax = variable.validation?.syntax;
  return syntax === "regex" || syntax === "js-regex";
}

export const MSG_NOT_REGEX = "app.form-check.not-regex";
const PATTERN_ERROR = "pattern error: ";

// What is wrong with a pattern, as the native engine that the task uses tells it;
// "" when it compiles. An empty value is the required check's to judge, and a
// check that cannot be made at all holds nothing up: the task still reports it.
export async function pattern_problem(pattern: unknown, syntax: unknown = "regex"): Promise<string> {
  if (typeof pattern !== "string" || pattern === "") return "";
  if (syntax === "js-regex") return script_pattern_problem(pattern);
  try {
    await invoke_action("text.regex.match", { text: "", pattern });
    return "";
  } catch (e) {
    const text = text_of(e);
    if (text.startsWith(PATTERN_ERROR)) return text.slice(PATTERN_ERROR.length);
    console.error("pattern check failed:", e);
    return "";
  }
}

// The script engine's own words, without its heading that repeats the pattern.
function script_pattern_problem(pattern: string): string {
  try {
    new RegExp(pattern, "gu");
    return "";
  } catch (e) {
    return text_of(e).replace(/^Invalid regular expression: \/.*\/[a-z]*: /, "");
  }
}

// The first shown variable whose value is not a regular expression, with the reason.
export async function first_bad_pattern(variables: Variable[], args: Args): Promise<(Invalid & { problem: string }) | null> {
  for (const variable of variables) {
    if (!is_regex_variable(variable)) continue;
    let visible = false;
    try {
      visible = is_variable_visible(variable, args);
    } catch {
      continue;
    }
    if (!visible) continue;
    const problem = await pattern_problem(args[variable.name], variable.validation?.syntax);
    if (problem) return { variable, message: MSG_NOT_REGEX, field_id: field_id(variable), problem };
  }
  return null;
}

export type Invalid = { variable: Variable; message: string | null; field_id: string };

export function field_id(variable: Variable): string {
  return variable.name === SAVE_TO ? "input-save-to-path" : "arg-" + variable.name;
}

// The first invalid variable, in order, or null when all pass.
export function first_invalid(
  variables: Variable[],
  args: Args,
  save_to: { [key: string]: unknown } | undefined,
): Invalid | null {
  for (const variable of variables) {
    const invalid = (message: string | null): Invalid => ({ variable, message, field_id: field_id(variable) });
    let visible: boolean;
    try {
      visible = is_variable_visible(variable, args);
    } catch (e) {
      console.error(e);
      return invalid(null);
    }
    if (!visible) continue;
    if (variable.required) {
      const missing =
        variable.name === SAVE_TO
          ? !save_to?.output_dir && !save_to?.output_file
          : args[variable.name] === "" || args[variable.name] === undefined || args[variable.name] === null;
      if (missing) return invalid(MSG_REQUIRED);
    }
    const pattern = variable.validation?.regex;
    if (pattern !== undefined && pattern !== null && !matches_pattern(pattern, args[variable.name])) {
      return invalid(MSG_INVALID_INPUT);
    }
  }
  return null;
}

// Starred unless the settings hold an entry without a true `star`.
export function is_starred(marshs: MarshConfig | undefined, name: string): boolean {
  const entry = marshs?.[name];
  return entry === undefined ? true : entry?.star === true;
}

export function flipped_star(marshs: MarshConfig | undefined, name: string): MarshConfig[string] {
  const entry = marshs?.[name];
  const setting = entry && typeof entry === "object" ? { ...entry } : { star: true };
  setting.star = !(setting.star === true);
  return setting;
}

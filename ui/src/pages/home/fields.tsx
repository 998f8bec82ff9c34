import { useEffect, useRef } from "react";
import { Autocomplete, AutocompleteItem, Button, Input, Switch } from "@heroui/react";
import { LuFolderOpen } from "react-icons/lu";
import { shell_invoke } from "../../bridge/shell";
import { invoke_action } from "../../bridge/ipc";
import { translate } from "../../i18n";
import { localized_text } from "../../i18n/text";
import { named_by } from "../../shared/a11y";
import {
  MSG_INVALID_INPUT,
  MSG_NOT_REGEX,
  NUMBER_TYPES,
  Variable,
  is_regex_variable,
  matches_pattern,
  parse_typed,
  pattern_problem,
  tr,
  variable_description,
} from "./variables";

export type FieldProps = {
  variable: Variable;
  value: unknown;
  error: string;
  set: (value: unknown, error?: string) => void;
};

const DEFAULT_WIDTH = " w-5/12 max-w-screen-lg min-w-fit ";

function width_classes(variable: Variable, own_width = true): string {
  const width = own_width && variable.style_width ? variable.style_width : DEFAULT_WIDTH;
  return width + (variable.hidden ? " hidden" : "");
}

function picked_path(picked: unknown): string | null {
  if (typeof picked === "string" && picked) return picked;
  const path = (picked as { path?: unknown } | null | undefined)?.path;
  if (typeof path === "string" && path) return path;
  return null;
}

export const NO_SPIN_BUTTONS = "[&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none";

function format_error(variable: Variable, text: string): string {
  const pattern = variable.validation?.regex;
  const wrong = pattern !== undefined && pattern !== null && !matches_pattern(pattern, text);
  return wrong ? translate(MSG_INVALID_INPUT) : "";
}

const PATTERN_CHECK_DELAY_MS = 300;

// A value that the task will use as a regular expression is checked by the native
// engine a moment after typing stops; what is wrong shows under the field.
function usePatternCheck({ variable, value, error, set }: FieldProps): void {
  const latest = useRef({ value, error, set });
  latest.current = { value, error, set };
  const checked = is_regex_variable(variable);
  useEffect(() => {
    if (!checked) return;
    let gone = false;
    const timer = setTimeout(async () => {
      const problem = await pattern_problem(value, variable.validation?.syntax);
      if (gone || latest.current.value !== value) return;
      const text = problem ? translate(MSG_NOT_REGEX, [problem]) : format_error(variable, String(value ?? ""));
      if (text !== latest.current.error) latest.current.set(value, text);
    }, PATTERN_CHECK_DELAY_MS);
    return () => {
      gone = true;
      clearTimeout(timer);
    };
  }, [checked, value, variable]);
}

export function InputField(props: FieldProps) {
  const { variable, value, error, set } = props;
  const { type } = variable;
  const is_number = NUMBER_TYPES.includes(type) || type === "float";
  const clearable = !variable.unit && type !== "float";
  usePatternCheck(props);
  const on_change = (text: string) => {
    if (text === "") return;
    const parsed = parse_typed(type, text);
    if (parsed === undefined) return;
    set(parsed, format_error(variable, text));
  };
  return (
    <Input
      id={"arg-" + variable.name}
      size="sm"
      type={is_number ? "number" : type === "color" ? "color" : "text"}
      step={is_number ? String(variable.step ?? (type === "float" ? 0.1 : 1)) : undefined}
      min={variable.min}
      max={variable.max}
      label={tr(variable.label)}
      isRequired={Boolean(variable.required)}
      placeholder={tr(variable.placeholder)}
      description={type === "color" ? translate(String(value ?? "")) || " " : variable_description(value, variable)}
      isInvalid={Boolean(error)}
      errorMessage={error}
      isClearable={clearable}
      onClear={() => set(type === "color" ? "transparent" : "", "")}
      endContent={variable.unit ? <span className="shrink-0 ps-1 text-xs text-white/50">{tr(variable.unit)}</span> : undefined}
      // The web view draws a number field's spin buttons over the unit; with a
      // unit the arrow keys step the value instead.
      classNames={is_number && variable.unit ? { input: NO_SPIN_BUTTONS } : undefined}
      value={value === undefined || value === null ? "" : String(value)}
      onValueChange={on_change}
      className={width_classes(variable)}
    />
  );
}

type SelectOption = { value?: unknown; label?: unknown } | null | undefined;

export function SelectField({ variable, value, set }: FieldProps) {
  const options: SelectOption[] = Array.isArray(variable.options) ? variable.options : [];
  return (
    <Autocomplete
      id={"arg-" + variable.name}
      size="sm"
      label={tr(variable.label)}
      isRequired={Boolean(variable.required)}
      description={variable_description(value, variable)}
      selectedKey={value === undefined || value === null ? null : String(value)}
      // Removing the choice changes nothing, so the field has no clear button: the kit
      // would draw it with the id of the list's button.
      isClearable={false}
      endContent={<span hidden />}
      onSelectionChange={(key) => {
        if (key === null || key === undefined) return;
        const option = options.find((o) => String(o?.value) === String(key));
        if (option) set(option.value);
      }}
      className={width_classes(variable)}
    >
      {options.map((o) => (
        <AutocompleteItem key={String(o?.value)}>{tr(o?.label)}</AutocompleteItem>
      ))}
    </Autocomplete>
  );
}

export function SwitchField({ variable, value, set }: FieldProps) {
  const on = Boolean(value);
  return (
    <div className={"flex flex-col gap-1 py-1" + width_classes(variable, false)}>
      <span className="text-xs text-white/70">
        {tr(variable.label)}
        {variable.required && <span className="text-danger"> *</span>}
      </span>
      <Switch id={"arg-" + variable.name} size="sm" color="secondary" isSelected={on} onValueChange={(v) => set(v)}>
        <span className="text-sm">{tr(on ? variable.true?.label : variable.false?.label)}</span>
      </Switch>
      <span className="text-xs text-white/40">{variable_description(value, variable)}</span>
    </div>
  );
}

export function FileField({ variable, value, set }: FieldProps) {
  const pick = async () => {
    const filters = (Array.isArray(variable.filters) ? variable.filters : []).map((f: unknown) => ({
      ...(f as object),
      name: localized_text((f as { name?: unknown } | null)?.name),
    }));
    const picked = await shell_invoke("plugin:dialog|open", { multiple: false, directory: false, filters }).catch((e) => {
      console.error("open dialog failed:", e);
      return null;
    });
    const path = picked_path(picked);
    if (path) set(path);
  };
  return (
    <div className="flex w-full items-end gap-2">
      <Input
        id={"arg-" + variable.name}
        size="md"
        isReadOnly
        label={tr(variable.label)}
        isRequired={Boolean(variable.required)}
        description={variable_description(value, variable)}
        value={value ? String(value) : ""}
      />
      <Button aria-label={"button-pick-" + variable.name} {...named_by(["app.a11y.choose-file"])} isIconOnly variant="flat" className="mb-6" onPress={pick}>
        <LuFolderOpen aria-hidden />
      </Button>
    </div>
  );
}

type SaveToProps = {
  variable: Variable;
  save_to: { [key: string]: unknown } | undefined;
  to_format: unknown;
  is_multiple_files: boolean;
  first_path: string | undefined;
  set_save_to: (key: "output_dir" | "output_file", value: string) => void;
  make_unused_file_path: (request: { path: string; ext: string; callback: (path: unknown) => void }) => unknown;
};

export function save_to_mode(variable: Variable, is_multiple_files: boolean): "dir" | "file" {
  if (variable.is_dir === undefined || variable.is_dir === null) return is_multiple_files ? "dir" : "file";
  return variable.is_dir ? "dir" : "file";
}

export function SaveToField(props: SaveToProps) {
  const { variable, save_to, to_format, first_path, set_save_to } = props;
  const mode = save_to_mode(variable, props.is_multiple_files);
  const key = mode === "dir" ? "output_dir" : "output_file";
  const current = (save_to?.[key] as string | undefined) ?? "";
  const latest = useRef(props);
  latest.current = props;

  // The default place, when first shown and whenever the output format changes.
  // A definition with `suggest_path` false starts empty: its user must choose.
  const ext = to_format ?? variable.to_format;
  const suggest = variable.suggest_path !== false;
  useEffect(() => {
    const { make_unused_file_path } = latest.current;
    if (!first_path || !suggest) return;
    if (mode === "file") {
      make_unused_file_path({
        path: first_path,
        ext: ext as string,
        callback: (path) => typeof path === "string" && latest.current.set_save_to("output_file", path),
      });
    } else {
      invoke_action<{ is_file?: boolean; parent_dir?: string }>("path.read", { path: first_path }).then(
        (reply) => {
          const info = reply?.content ?? {};
          latest.current.set_save_to("output_dir", info.is_file ? (info.parent_dir as string) : first_path);
        },
        (e) => console.error("path.read for the save-to folder failed:", e),
      );
    }
  }, [ext, mode, first_path, suggest]);

  const pick = async () => {
    const title = translate("app.option.select_save_to_path");
    const request =
      mode === "dir"
        ? shell_invoke("plugin:dialog|open", { title, directory: true, multiple: false, defaultPath: current })
        : shell_invoke("plugin:dialog|save", { title, defaultPath: current });
    const picked = await request.catch((e) => {
      console.error("save-to dialog failed:", e);
      return null;
    });
    const path = picked_path(picked);
    if (path) set_save_to(key, path);
  };

  return (
    <div className="flex w-full items-end gap-2">
      <Input
        id="input-save-to-path"
        size="md"
        label={translate("app.option.save_to")}
        isRequired
        isClearable
        onClear={() => set_save_to(key, "")}
        description={variable_description(current, variable)}
        value={current}
        onValueChange={(text) => text !== "" && set_save_to(key, text)}
      />
      <Button aria-label="button-pick-save-to" {...named_by(["app.option.select_save_to_path"])} isIconOnly variant="flat" className="mb-6" onPress={pick}>
        <LuFolderOpen aria-hidden />
      </Button>
    </div>
  );
}

import { FormEvent, useEffect, useId, useRef, useState } from "react";
import { Button, Modal, ModalBody, ModalContent, ModalHeader } from "@heroui/react";
import toast from "react-hot-toast";
import { LuPlay, LuX } from "react-icons/lu";
import { text_of } from "../../bridge/ipc";
import { get_function_summary, get_function_title } from "../../i18n/text";
import { FileField, InputField, SaveToField, SelectField, SwitchField } from "./fields";
import { start_file_task } from "./start_task";
import {
  INPUT_TYPES,
  KNOWN_TYPES,
  MSG_INVALID_VARIABLES,
  MSG_UNKNOWN_TYPE,
  SAVE_TO,
  Variable,
  first_bad_pattern,
  first_invalid,
  is_variable_visible,
} from "./variables";
import { ModalCloseButton } from "../../shared/ModalCloseButton";
import { HomeProps } from "./props";

type FieldState = Record<string, { value: unknown; error: string }>;

// A function definition as the matcher hands it, read loosely: its variables are checked here.
type Definition = { variables?: unknown } | null | undefined;

function variables_of(definition: Definition): Variable[] | null {
  return Array.isArray(definition?.variables) ? definition.variables : null;
}

// Every variable without a value takes its default, shown or not.
function apply_defaults(variables: Variable[]): FieldState {
  const prepared = window.fileTaskManager.prepared;
  const state: FieldState = {};
  for (const variable of variables) {
    const current = prepared.args[variable.name];
    if (current === undefined || current === null) prepared.args[variable.name] = variable.default;
    if (variable.type === SAVE_TO && prepared.args.to_format === undefined && variable.to_format !== undefined) {
      prepared.args.to_format = variable.to_format;
    }
    state[variable.name] = { value: prepared.args[variable.name], error: "" };
  }
  return state;
}

function VariableForm({ definition, props }: { definition: Definition; props: HomeProps }) {
  const { T } = props;
  const variables = variables_of(definition);
  const [fields, setFields] = useState<FieldState>(() => (variables ? apply_defaults(variables) : {}));
  const [, setSaveTo] = useState(() => ({ ...window.fileTaskManager.prepared.save_to }));

  useEffect(() => {
    if (definition?.variables === undefined || definition?.variables === null) return;
    const checked = variables_of(definition);
    if (!checked) {
      toast.error(T(MSG_INVALID_VARIABLES));
      return;
    }
    for (const variable of checked) {
      if (!KNOWN_TYPES.includes(variable?.type)) toast.error(T(MSG_UNKNOWN_TYPE) + variable?.type);
    }
  }, [definition, T]);

  if (!variables) return null;
  const prepared = window.fileTaskManager.prepared;
  const args = prepared.args;

  const set_field = (variable: Variable) => (value: unknown, error = "") => {
    window.fileTaskManager.prepared.args[variable.name] = value;
    setFields((state) => ({ ...state, [variable.name]: { value, error } }));
  };
  const set_save_to = (key: "output_dir" | "output_file", value: string) => {
    window.fileTaskManager.prepared.save_to = { [key]: value };
    setSaveTo({ [key]: value });
  };

  return (
    <div className="flex flex-wrap items-start gap-x-4 gap-y-2">
      {variables.map((variable, index) => {
        let visible = false;
        try {
          visible = is_variable_visible(variable, args);
        } catch (e) {
          console.error(e);
        }
        if (!visible) return null;
        const field = {
          variable,
          value: fields[variable.name]?.value ?? args[variable.name],
          error: fields[variable.name]?.error ?? "",
          set: set_field(variable),
        };
        const key = `${variable.name}-${index}`;
        if (INPUT_TYPES.includes(variable.type)) return <InputField key={key} {...field} />;
        if (variable.type === "select") return <SelectField key={key} {...field} />;
        if (variable.type === "switch") return <SwitchField key={key} {...field} />;
        if (variable.type === "file") return <FileField key={key} {...field} />;
        if (variable.type === SAVE_TO) {
          return (
            <SaveToField
              key={key}
              variable={variable}
              save_to={prepared.save_to}
              to_format={args.to_format}
              is_multiple_files={Boolean(window.app.paths.parsed?.is_multiple_files)}
              first_path={window.app.paths.selected[0]}
              set_save_to={set_save_to}
              make_unused_file_path={props.make_unused_file_path}
            />
          );
        }
        return null;
      })}
    </div>
  );
}

export function FunctionModal(props: HomeProps) {
  const { T, navigate, selectedFileFunctionName, supportedFileFunctions, showModalMarsh, setShowModalMarsh } = props;
  const definition = supportedFileFunctions?.items?.[selectedFileFunctionName];
  const isOpen = Boolean(selectedFileFunctionName && definition && showModalMarsh);
  const ids = useId();

  const focus_field = (id: string) => {
    const element = document.getElementById(id);
    if (element) element.focus();
    else console.error("no field to focus:", id);
  };

  // The pattern check waits for the native side: a second press meanwhile starts nothing.
  const checking = useRef(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    // The form is only open with a definition.
    if (!definition || checking.current) return;
    const prepared = window.fileTaskManager.prepared;
    const variables = variables_of(definition) ?? [];
    const invalid = first_invalid(variables, prepared.args, prepared.save_to);
    if (invalid) {
      if (invalid.message) toast.error(T(invalid.message));
      focus_field(invalid.field_id);
      return;
    }
    // A pattern the task would refuse stops here, before anything starts; the
    // field's own check shows the reason under it as well.
    checking.current = true;
    const bad = await first_bad_pattern(variables, prepared.args).finally(() => (checking.current = false));
    if (bad) {
      toast.error(T(bad.message!, [bad.problem]));
      focus_field(bad.field_id);
      return;
    }
    setShowModalMarsh(false);
    start_file_task({ file_function: definition, stateProps: props }).then(
      () => navigate("/tasks"),
      (e) => toast.error(T("Failed to start task: ") + text_of(e)),
    );
    // Parsing the selection again also resets the prepared function and its arguments.
    props.on_paths_change({ action: "replace", paths: [...window.app.paths.selected] });
  };

  return (
    <Modal
      aria-label="Marsh Modal"
      size="5xl"
      backdrop="blur"
      scrollBehavior="inside"
      // Leaves at once, so focus goes straight back to the button that opened it.
      disableAnimation
      closeButton={<ModalCloseButton />}
      isOpen={isOpen}
      onClose={() => setShowModalMarsh(false)}
    >
      <ModalContent>
        <ModalHeader className="justify-center text-base font-medium text-white/60">{get_function_title(definition)}</ModalHeader>
        <ModalBody className="pb-5">
          <p className="text-sm text-white/70">{get_function_summary(definition)}</p>
          <form id="file_function-form" aria-label="Marsh Form" noValidate onSubmit={submit} className="flex flex-col gap-4">
            <VariableForm key={selectedFileFunctionName} definition={definition} props={props} />
            <div className="flex justify-end gap-2">
              <Button
                aria-label="button-marsh-cancel"
                aria-labelledby={ids + "-cancel"}
                variant="flat"
                startContent={<LuX aria-hidden />}
                onPress={() => setShowModalMarsh(false)}
              >
                <span id={ids + "-cancel"}>{T("app.marshs.cancel")}</span>
              </Button>
              <Button
                aria-label="button-marsh-run"
                aria-labelledby={ids + "-run"}
                type="submit"
                color="success"
                variant="shadow"
                startContent={<LuPlay aria-hidden />}
              >
                <span id={ids + "-run"}>{T("app.marshs.run")}</span>
              </Button>
            </div>
          </form>
        </ModalBody>
      </ModalContent>
    </Modal>
  );
}

import { ReactNode, useId } from "react";
import { LuX } from "react-icons/lu";

// A control keeps its fixed aria-label as the handle that tests and scripts find it by;
// what assistive technology reads is the translated text, named through aria-labelledby.
export function useSpokenName(text: string) {
  const id = useId();
  return {
    props: { "aria-labelledby": id },
    node: (
      <span id={id} hidden>
        {text}
      </span>
    ),
  };
}

// For the interface kit's fields, which add their own aria-label to the name they
// announce: the fixed handle goes on a box around the field, which has no role, so
// nothing reads it, and the field itself carries only the translated name.
export function Handle({ label, className, children }: { label: string; className?: string; children: ReactNode }) {
  return (
    <div aria-label={label} className={className}>
      {children}
    </div>
  );
}

// The close button of a dialog, named in the interface's language: a plain element,
// which the dialog gives its own handlers.
export function useCloseButton(label: string) {
  const name = useSpokenName(label);
  return (
    <button {...name.props}>
      <LuX />
      {name.node}
    </button>
  );
}

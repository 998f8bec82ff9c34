import type { ButtonHTMLAttributes } from "react";
import { LuX } from "react-icons/lu";
import { named_by } from "./a11y";

// A dialog's close button named in the interface's language. Given to a kit modal as
// `closeButton`, it receives the modal's own button props (aria-label "Close" among them).
export function ModalCloseButton(props: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button type="button" {...props} {...named_by(["app.a11y.close"])}>
      <LuX aria-hidden />
    </button>
  );
}

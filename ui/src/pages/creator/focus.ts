// WebKit does not focus a button that is clicked: the dialog it opens would give
// focus back to nothing when it closes. Focused first, the button takes it back.
export function open_from(trigger: HTMLElement | null, open: () => void): void {
  trigger?.focus();
  open();
}

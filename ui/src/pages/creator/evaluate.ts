import { generateElement } from "react-live";

// The element tree of a JSX expression, or null when it cannot be evaluated.
export function evaluate_jsx(jsx: string): any {
  if (!jsx) return null;
  try {
    const Boundary: any = generateElement({ code: jsx, enableTypeScript: false }, (e: unknown) => console.error(e));
    return new Boundary({}).render();
  } catch (e) {
    console.error("JSX evaluation failed:", e);
    return null;
  }
}

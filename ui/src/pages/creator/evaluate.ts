import type { ReactNode } from "react";

// The JSX evaluator is loaded with the first evaluation, not with the page.
let live: Promise<typeof import("react-live")> | undefined;

// The element tree of a JSX expression, or null when it cannot be evaluated.
export async function evaluate_jsx(jsx: string): Promise<ReactNode> {
  if (!jsx) return null;
  const { generateElement } = await (live ??= import("react-live"));
  try {
    // The evaluator hands back a class component; its render gives the tree.
    const Boundary = generateElement({ code: jsx, enableTypeScript: false }, (e: unknown) => console.error(e)) as unknown as new (
      props: object,
    ) => { render: () => ReactNode };
    return new Boundary({}).render();
  } catch (e) {
    console.error("JSX evaluation failed:", e);
    return null;
  }
}

// The JSX evaluator is loaded with the first evaluation, not with the page.
let live: Promise<typeof import("react-live")> | undefined;

// The element tree of a JSX expression, or null when it cannot be evaluated.
export async function evaluate_jsx(jsx: string): Promise<any> {
  if (!jsx) return null;
  const { generateElement } = await (live ??= import("react-live"));
  try {
    const Boundary: any = generateElement({ code: jsx, enableTypeScript: false }, (e: unknown) => console.error(e));
    return new Boundary({}).render();
  } catch (e) {
    console.error("JSX evaluation failed:", e);
    return null;
  }
}

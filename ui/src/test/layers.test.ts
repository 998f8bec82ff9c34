import { describe, expect, it } from "vitest";
import { check_layers, imports_of, read_sources } from "./layers.mjs";

describe("interface layers", () => {
  it("ui/src imports only downwards, never between pages, and has no import circle", () => {
    expect(check_layers(read_sources())).toEqual([]);
  });
});

describe("the layer check", () => {
  it("reads every form of import", () => {
    const source = [
      'import a from "./a";',
      'import type { B } from "./b";',
      'import "./c.css";',
      'export { d } from "./d";',
      'export type { E } from "./e";',
      'const f = lazy(() => import("./f"));',
      "import {\n  g,\n  h,\n} from './g';",
      '// import x from "./commented";',
    ].join("\n");
    expect(imports_of(source)).toEqual(["./a", "./b", "./c.css", "./d", "./e", "./f", "./g"]);
  });

  it.each([
    ["an upward import", { "bridge/ipc.ts": 'import { x } from "../state/x";', "state/x.ts": "" }, ['bridge/ipc.ts: import "../state/x" points up (bridge → state)']],
    ["a type-only upward import", { "i18n/index.ts": 'import type { X } from "../runtime/x";', "runtime/x.ts": "" }, ['i18n/index.ts: import "../runtime/x" points up (i18n → runtime)']],
    [
      "a sideways import between pages",
      { "pages/settings/a.ts": 'import { v } from "../tools/v";', "pages/tools/v.ts": "" },
      ['pages/settings/a.ts: import "../tools/v" points sideways (page settings → page tools)'],
    ],
    ["a dynamic import of a page below the entry", { "app/routes.tsx": 'const P = lazy(() => import("../pages/home"));', "pages/home/index.tsx": "" }, ['app/routes.tsx: import "../pages/home" points up (app → pages)']],
    ["a file outside the layers", { "misc/x.ts": "" }, ["misc/x.ts: not in a layer (bridge, i18n, runtime, state, shared, app, pages, entry)"]],
    ["an import of a missing file", { "app/a.ts": 'import "./gone";' }, ['app/a.ts: import "./gone" names no file']],
    [
      "a circle inside one layer",
      { "state/a.ts": 'import type { B } from "./b";', "state/b.ts": 'import { c } from "./c";', "state/c.ts": 'import { a } from "./a";' },
      ['import circle: state/a.ts (import "./b") → state/b.ts (import "./c") → state/c.ts (import "./a") → state/a.ts'],
    ],
  ])("reports %s", (_name, sources, expected) => {
    expect(check_layers(sources)).toEqual(expected);
  });

  it("lets the entry, tests and test helpers import anything", () => {
    const sources = {
      "routes.tsx": 'const P = lazy(() => import("./pages/home"));',
      "pages/home/index.tsx": 'import { MainLayout } from "../../app/MainLayout";',
      "app/MainLayout.tsx": 'import { ipc } from "../bridge/ipc";',
      "bridge/ipc.ts": "",
      "bridge/ipc.test.ts": 'import "../pages/home";',
      "test/setup.ts": 'import "../routes";',
    };
    expect(check_layers(sources)).toEqual([]);
  });
});

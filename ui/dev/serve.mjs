// Serves ui/dist with the fake shell bridge injected, for looking at the interface
// in a plain browser: node dev/serve.mjs [port]
import { createServer } from "node:http";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "dist");
const i18nDir = join(here, "..", "..", "resources", "i18n");
const functionsDir = join(here, "..", "..", "resources", "functions");
const port = Number(process.argv[2] || 4173);

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

function i18n_data() {
  const read = (p) => JSON.parse(readFileSync(p, "utf8"));
  const langs = {};
  for (const code of readdirSync(i18nDir)) {
    const dir = join(i18nDir, code);
    if (!statSync(dir).isDirectory()) continue;
    langs[code] = {};
    for (const name of ["app", "file-info", "messages"]) {
      const file = join(dir, `${name}.json`);
      if (existsSync(file)) langs[code][name] = read(file);
    }
  }
  return { languages: read(join(i18nDir, "languages.json")), langs };
}

// The bundled file functions, as the catalogue would hand them to the interface.
function functions_data() {
  const files = join(functionsDir, "files");
  if (!existsSync(files)) return {};
  const items = {};
  for (const dir of readdirSync(files).sort()) {
    const config = join(files, dir, "config.json");
    if (!existsSync(config)) continue;
    const def = JSON.parse(readFileSync(config, "utf8"));
    const name = `file.${dir}`;
    items[name] = {
      name,
      func_type: def.type,
      profile: def.profile,
      matches: def.matches,
      variables: def.variables ?? null,
      worker_file: join(files, dir, "worker.js"),
      worker_utils_file: join(functionsDir, "_utils", "file.js"),
    };
  }
  return items;
}

function fake_shell_script() {
  return (
    `window.__FAKE_I18N = ${JSON.stringify(i18n_data())};\n` +
    `window.__FAKE_FUNCTIONS = ${JSON.stringify(functions_data())};\n` +
    readFileSync(join(here, "fake-shell.js"), "utf8")
  );
}

createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, "http://localhost").pathname);
  if (path === "/__dev/sample-tasks.js") {
    res.writeHead(200, { "content-type": TYPES[".js"] });
    res.end(readFileSync(join(here, "sample-tasks.js")));
    return;
  }
  if (path === "/__dev/fake-shell.js") {
    res.writeHead(200, { "content-type": TYPES[".js"] });
    res.end(fake_shell_script());
    return;
  }
  let file = normalize(join(dist, path));
  if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
  let body = readFileSync(file);
  if (file.endsWith("index.html")) {
    body = body.toString().replace("<head>", '<head>\n    <script src="/__dev/fake-shell.js"></script>\n    <script src="/__dev/sample-tasks.js"></script>');
  }
  res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
  res.end(body);
}).listen(port, "127.0.0.1", () => console.log(`serving ${dist} on http://127.0.0.1:${port}`));

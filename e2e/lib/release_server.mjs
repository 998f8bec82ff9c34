// A release server on loopback whose manifest (and other files, by path) the tests set.
import { createServer } from "node:http";

export function releaseServer(manifest = null) {
  const state = { manifest, status: 200, requests: [], files: {} };
  const server = createServer((req, res) => {
    state.requests.push(req.url);
    const file = state.files[req.url];
    // A file with a `length` announces it, sends its body and then nothing, the connection left open.
    if (file?.length !== undefined) return res.writeHead(200, { "content-type": file.type, "content-length": file.length }).write(file.body);
    if (file) return res.writeHead(200, { "content-type": file.type }).end(file.body);
    if (req.url !== "/latest/app.json") return res.writeHead(404).end();
    if (state.status !== 200) return res.writeHead(state.status).end();
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(state.manifest));
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ state, server, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

// Whether a request is one of the start-up's update check: the latest release
// and the content manifests. It may run at any moment of a test.
export function isUpdateCheck(url) {
  return url === "/latest/app.json" || /^\/res\/(functions|i18n)\/for-app-v[^/]*\.json$/.test(url);
}

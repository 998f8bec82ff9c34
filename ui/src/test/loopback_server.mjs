// A loopback HTTP server for tests: answers every request with handler(url) → {status, body}.
import http from "node:http";

export async function start_loopback(handler) {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url ?? "");
    const { status, body, type } = handler(req.url ?? "");
    res.writeHead(status, { "content-type": type ?? "text/plain" }).end(body ?? "");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { base: `http://127.0.0.1:${server.address().port}`, hits, close: () => server.close() };
}

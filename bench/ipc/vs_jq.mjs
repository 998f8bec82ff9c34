#!/usr/bin/env node
// 100,000 "is.dev" lines answered by quillmarsh-ipc and the same lines
// answered by `jq -c` (building the same reply), alternating rounds; prints
// the median of each and their ratio at warn and at info, then the peak
// resident memory of quillmarsh-ipc for 1,000,000 calls in flight at info.
//   node bench/ipc/vs_jq.mjs [path/to/quillmarsh-ipc] [calls] [rounds] [memory calls]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const bin = resolve(process.argv[2] ?? 'build/quillmarsh-ipc');
const calls = Number(process.argv[3] ?? 100000);
const rounds = Number(process.argv[4] ?? 7);
const memoryCalls = Number(process.argv[5] ?? 1000000);
const home = mkdtempSync(join(tmpdir(), 'qm-bench-'));

const requests = (n) => {
  const lines = [];
  for (let i = 0; i < n; i++) lines.push(`{"id":${i},"command":"action_call","args":{"action":"is.dev","params":"{}"}}`);
  return lines.join('\n') + '\n';
};
const input = requests(calls);

const now = () => Number(process.hrtime.bigint()) / 1e9;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Counts reply lines; resolves with all output once `want` lines arrived.
function collect(stream, want, onCount) {
  const chunks = [];
  let lines = 0;
  return new Promise((res) => {
    stream.on('data', (c) => {
      chunks.push(c);
      for (let i = c.indexOf(10); i !== -1; i = c.indexOf(10, i + 1)) lines++;
      onCount?.(lines);
      if (lines >= want) res(Buffer.concat(chunks).toString());
    });
    stream.on('end', () => res(Buffer.concat(chunks).toString()));
  });
}

function check(out, n, what) {
  const lines = out.split('\n').filter((l) => l);
  if (lines.length !== n) throw new Error(`${what}: ${lines.length} replies for ${n} calls`);
  const ids = new Set();
  for (const l of lines) {
    const r = JSON.parse(l);
    if (r.ok !== 'false') throw new Error(`${what}: unexpected reply ${l}`);
    ids.add(r.id);
  }
  if (ids.size !== n) throw new Error(`${what}: ${ids.size} distinct ids for ${n} calls`);
}

function ipcEnv(level) {
  return { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), SPDLOG_LEVEL: level };
}

// Started and answering before the clock runs (start-up is measured elsewhere).
async function ipcRound(level, text, n, peak = false) {
  const child = spawn(bin, [], { env: ipcEnv(level), stdio: ['pipe', 'pipe', 'ignore'] });
  const warm = new Promise((res) => child.stdout.once('data', res));
  child.stdin.write('{"id":"warm","command":"action_call","args":{"action":"is.dev","params":"{}"}}\n');
  await warm;
  const start = now();
  const out = collect(child.stdout, n);
  child.stdin.write(text);
  const got = await out;
  const seconds = now() - start;
  let rss = 0;
  if (peak) rss = Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))[1]) / 1024;
  child.stdin.end();
  await new Promise((r) => child.on('exit', r));
  return { seconds, out: got, rss };
}

async function jqRound(text) {
  const start = now();
  const child = spawn('jq', ['-c', '{id, ok: "false"}'], { stdio: ['pipe', 'pipe', 'ignore'] });
  const out = collect(child.stdout, Infinity);
  child.stdin.end(text);
  const got = await out;
  await new Promise((r) => child.on('exit', r));
  return { seconds: now() - start, out: got };
}

const times = { jq: [], warn: [], info: [] };
for (let r = 0; r < rounds; r++) {
  for (const who of r % 2 ? ['info', 'warn', 'jq'] : ['jq', 'warn', 'info']) {
    const res = who === 'jq' ? await jqRound(input) : await ipcRound(who, input, calls + 0);
    if (r === 0) check(who === 'jq' ? res.out : res.out.split('\n').filter((l) => !l.includes('"warm"')).join('\n'), calls, who);
    times[who].push(res.seconds);
  }
}
const jq = median(times.jq), warn = median(times.warn), info = median(times.info);
console.log(`${calls} "is.dev" calls, ${rounds} rounds, medians:`);
console.log(`jq -c                 ${jq.toFixed(3)} s  (${Math.round(calls / jq)} lines/s)`);
console.log(`quillmarsh-ipc warn   ${warn.toFixed(3)} s  (${Math.round(calls / warn)} calls/s)  ratio ${(warn / jq).toFixed(2)}`);
console.log(`quillmarsh-ipc info   ${info.toFixed(3)} s  (${Math.round(calls / info)} calls/s)  ratio ${(info / jq).toFixed(2)}`);

if (memoryCalls > 0) {
  const small = await ipcRound('info', requests(memoryCalls / 10), memoryCalls / 10, true);
  const big = await ipcRound('info', requests(memoryCalls), memoryCalls, true);
  console.log(`peak RSS at info: ${small.rss.toFixed(1)} MiB for ${memoryCalls / 10} calls, ${big.rss.toFixed(1)} MiB for ${memoryCalls} calls`);
}
rmSync(home, { recursive: true, force: true });

#!/usr/bin/env node
// Round trips through quillmarsh-ipc: many "is.dev" calls and "path.split"-sized
// calls in flight together. Prints calls per second.
//   node bench/ipc/run.mjs [path/to/quillmarsh-ipc] [is.dev count] [path.split count]
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const bin = resolve(process.argv[2] ?? 'build/quillmarsh-ipc');
const devCalls = Number(process.argv[3] ?? 100000);
const splitCalls = Number(process.argv[4] ?? 10000);
const home = mkdtempSync(join(tmpdir(), 'qm-bench-'));

const child = spawn(bin, [], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), SPDLOG_LEVEL: process.env.SPDLOG_LEVEL ?? 'info' },
  stdio: ['pipe', 'pipe', 'ignore'],
});

const total = devCalls + splitCalls;
let received = 0;
let errors = 0;
let start;
const rl = createInterface({ input: child.stdout });
const done = new Promise((res) => {
  rl.on('line', (line) => {
    if (JSON.parse(line).err !== undefined) errors++;
    if (++received === total) res();
  });
});

const lines = [];
const splitParams = JSON.stringify({ path: '/home/user/Documents/projects/2026/report.final.pdf' });
for (let i = 0; i < total; i++) {
  const isDev = i % Math.ceil(total / splitCalls) !== 0 || i / Math.ceil(total / splitCalls) >= splitCalls;
  lines.push(JSON.stringify({
    id: i,
    command: 'action_call',
    args: isDev ? { action: 'is.dev', params: '{}' } : { action: 'path.split', params: splitParams },
  }));
}
const input = lines.join('\n') + '\n';

// Give start-up (PATH import, logger, settings) its time before the clock starts.
await new Promise((r) => setTimeout(r, 1500));
start = process.hrtime.bigint();
child.stdin.end(input);
await done;
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
await new Promise((r) => child.on('exit', r));
rmSync(home, { recursive: true, force: true });
console.log(`calls: ${total} (${total - splitCalls} is.dev, ${splitCalls} path.split), errors: ${errors}`);
console.log(`time: ${seconds.toFixed(3)} s, calls per second: ${Math.round(total / seconds)}`);

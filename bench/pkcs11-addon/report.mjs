// Prints what run.sh measured: for each way of initialising the modules, the
// addon's overhead per synchronous call against the same calls made directly
// (direct_bench), and the callback throughput; with a baseline build of the
// addon, each figure of this build also as a ratio to the baseline's.
//   node report.mjs DIR
// DIR holds direct-MODE.json (Google Benchmark output) and
// addon-BUILD-MODE-ROUND.json (addon_bench.mjs output), BUILD being "after"
// for this build and "before" for the baseline. Of the rounds, the best figure
// counts: on a shared machine the fastest round is the one least disturbed.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
const read = (name) => JSON.parse(readFileSync(join(dir, name), 'utf8'));

// PKCS#11 calls per iteration of each synchronous benchmark.
const CALLS = {
  BM_FakeSeedRandom: 1,
  BM_FakeDigest: 2,
  BM_SoftHsmGenerateRandom: 1,
  BM_SoftHsmDigest: 2,
};
const CALLBACKS = {
  fakeDualUpdate: 'fake dual update',
  softHsmInitDigest: 'SoftHSM2 init+digest',
};
const MODES = ['locking', 'plain'];

// best[build][mode] = {sync: {name: least ns}, callbacks: {name: most calls/s}}
const best = {};
for (const file of readdirSync(dir)) {
  const match = /^addon-(before|after)-(\w+)-\d+\.json$/.exec(file);
  if (match === null) continue;
  const [, build, mode] = match;
  const slot = ((best[build] ??= {})[mode] ??= { sync: {}, callbacks: {} });
  const { sync, callbacks } = read(file);
  for (const [name, ns] of Object.entries(sync)) {
    slot.sync[name] = Math.min(slot.sync[name] ?? Infinity, ns);
  }
  for (const [name, rate] of Object.entries(callbacks)) {
    slot.callbacks[name] = Math.max(slot.callbacks[name] ?? 0, rate);
  }
}

function direct(mode) {
  const least = {};
  for (const b of read(`direct-${mode}.json`).benchmarks) {
    if (b.run_type === 'iteration')
      least[b.run_name] = Math.min(least[b.run_name] ?? Infinity, b.real_time);
  }
  return least;
}

const cell = (value, digits = 0) =>
  (value === undefined || !Number.isFinite(value) ? '-' : value.toFixed(digits)).padStart(12);
const ratio = (after, before) => cell(before === undefined ? undefined : after / before, 3);

console.log('synchronous calls, ns per PKCS#11 call: a direct call, and what the addon adds');
console.log(
  `${'mode'.padEnd(8)} ${'benchmark'.padEnd(26)} ${'direct'.padStart(12)}` +
    ` ${'added before'.padStart(12)} ${'added after'.padStart(12)} ${'after/before'.padStart(12)}`,
);
for (const mode of MODES) {
  const d = direct(mode);
  for (const [name, calls] of Object.entries(CALLS)) {
    const after = best.after?.[mode]?.sync[name];
    const before = best.before?.[mode]?.sync[name];
    const overhead = (ns) => (ns === undefined ? undefined : (ns - d[name]) / calls);
    console.log(
      `${mode.padEnd(8)} ${name.padEnd(26)} ${cell(d[name] / calls)} ${cell(overhead(before))}` +
        ` ${cell(overhead(after))} ${ratio(overhead(after), overhead(before))}`,
    );
  }
}
console.log('callback calls per second, 64 in flight');
console.log(
  `${'mode'.padEnd(8)} ${'calls'.padEnd(26)} ${''.padStart(12)} ${'before'.padStart(12)}` +
    ` ${'after'.padStart(12)} ${'after/before'.padStart(12)}`,
);
for (const mode of MODES) {
  for (const [name, label] of Object.entries(CALLBACKS)) {
    const after = best.after?.[mode]?.callbacks[name];
    const before = best.before?.[mode]?.callbacks[name];
    console.log(
      `${mode.padEnd(8)} ${label.padEnd(26)} ${''.padStart(12)} ${cell(before)} ${cell(after)}` +
        ` ${ratio(after, before)}`,
    );
  }
}

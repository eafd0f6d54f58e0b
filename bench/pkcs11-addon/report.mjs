// Prints what run.sh measured: for each way of initialising the modules, the
// addon's overhead per synchronous call against the same calls made directly
// (direct_bench), and the callback throughput; with a baseline build of the
// addon, each figure of this build also as a ratio to the baseline's.
//   node report.mjs DIR
// DIR holds direct-MODE-first.json and direct-MODE-last.json (Google
// Benchmark output, from before and after the addon's runs) and
// addon-MODE.json (addon_bench.mjs output) for MODE "locking" and "plain".
import { readFileSync } from 'node:fs';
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

// The best of direct_bench's repetitions in both its runs, in ns per
// iteration.
function direct(mode) {
  const least = {};
  for (const run of ['first', 'last']) {
    for (const b of read(`direct-${mode}-${run}.json`).benchmarks) {
      if (b.run_type === 'iteration')
        least[b.run_name] = Math.min(least[b.run_name] ?? Infinity, b.real_time);
    }
  }
  return least;
}

const addon = Object.fromEntries(MODES.map((mode) => [mode, read(`addon-${mode}.json`)]));
const cell = (value, digits = 0) =>
  (value === undefined || !Number.isFinite(value) ? '-' : value.toFixed(digits)).padStart(12);
const ratio = (after, before) => cell(before === undefined ? undefined : after / before, 3);

console.log(
  'synchronous calls, ns per PKCS#11 call: made directly, through the baseline build ' +
    '(before) and this one (after), and what this build adds to a direct call',
);
console.log(
  `${'mode'.padEnd(8)} ${'benchmark'.padEnd(26)} ${'direct'.padStart(12)}` +
    ` ${'before'.padStart(12)} ${'after'.padStart(12)} ${'after/before'.padStart(12)}` +
    ` ${'added'.padStart(12)}`,
);
for (const mode of MODES) {
  const d = direct(mode);
  for (const [name, calls] of Object.entries(CALLS)) {
    const perCall = (ns) => (ns === undefined ? undefined : ns / calls);
    const after = perCall(addon[mode].after?.sync[name]);
    const before = perCall(addon[mode].before?.sync[name]);
    console.log(
      `${mode.padEnd(8)} ${name.padEnd(26)} ${cell(perCall(d[name]))} ${cell(before)}` +
        ` ${cell(after)} ${ratio(after, before)} ${cell(after - perCall(d[name]))}`,
    );
  }
}
console.log(
  'callback calls per second, 64 in flight (medians of the rounds; after/before: ' +
    "the median of the rounds' ratios)",
);
console.log(
  `${'mode'.padEnd(8)} ${'calls'.padEnd(26)} ${''.padStart(12)} ${'before'.padStart(12)}` +
    ` ${'after'.padStart(12)} ${'after/before'.padStart(12)}`,
);
for (const mode of MODES) {
  for (const [name, label] of Object.entries(CALLBACKS)) {
    const after = addon[mode].after?.callbacks[name];
    const before = addon[mode].before?.callbacks[name];
    console.log(
      `${mode.padEnd(8)} ${label.padEnd(26)} ${''.padStart(12)} ${cell(before)} ${cell(after)}` +
        ` ${cell(addon[mode].ratios?.[name], 3)}`,
    );
  }
}

// The PKCS#11 calls of direct_bench.cc made through the addon, synchronously,
// and the throughput of callback calls with 64 in flight, with the modules
// initialised one way; report.mjs sets the figures beside direct_bench's.
//   node addon_bench.mjs OUT.json
// writes {BUILD: {sync: {benchmark: ns per iteration}, callbacks: {name:
// calls/s}}, ratios: {name: after/before}}, BUILD being "after" for
// KV_PKCS11_ADDON and "before" for KV_PKCS11_ADDON_BASELINE, when that names
// another build of pkcs11.node; `ratios` holds the callback figures' ratios,
// each the median of the rounds' ones.
//
// Both builds run in this one process, in turns, round by round, so that the
// load of a shared machine falls on both alike. Each drives its own copy of
// every module (a copied file is another library to the dynamic loader, with
// a state of its own), so each build initialises its modules itself. The
// baseline's callback calls are measured with locking only: a build that lets
// them overlap may crash a module that assumes one thread.
//
// Environment as for direct_bench (KV_PKCS11_INIT "plain" initialises with no
// flags, otherwise with CKF_OS_LOCKING_OK), plus KV_PKCS11_ADDON and, if
// wanted, KV_PKCS11_ADDON_BASELINE.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
if (!process.argv[2]) throw new Error('usage: node addon_bench.mjs OUT.json');
const plain = process.env.KV_PKCS11_INIT === 'plain';
const require = createRequire(import.meta.url);
const builds = [{ name: 'after', m: require(resolve(env('KV_PKCS11_ADDON'))) }];
if (process.env.KV_PKCS11_ADDON_BASELINE) {
  builds.push({ name: 'before', m: require(resolve(process.env.KV_PKCS11_ADDON_BASELINE)) });
}
const m = builds[0].m; // the constants
const copies = mkdtempSync(join(tmpdir(), 'kv-pkcs11-modules-'));
process.on('exit', () => rmSync(copies, { recursive: true, force: true }));

function handle(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

// The module at `path` opened through `build`: the first build loads the file
// itself, each other one a copy of it.
function open(build, index, path, slot, pin) {
  let file = path;
  if (index > 0) {
    file = join(copies, `${index}-${basename(path)}`);
    copyFileSync(path, file);
  }
  const p = new build.m.PKCS11();
  p.load(file);
  // With the flag the module locks for itself; without it the module may
  // assume one thread, and the addon keeps the callback calls apart.
  if (plain) p.C_Initialize();
  else p.C_Initialize({ flags: m.CKF_OS_LOCKING_OK });
  const session = () => p.C_OpenSession(handle(slot), m.CKF_SERIAL_SESSION | m.CKF_RW_SESSION);
  const first = session();
  if (pin) p.C_Login(first, m.CKU_USER, pin);
  return { p, session: first, open: session };
}

// The builds' indexes in the order of round `r`: each round reverses the
// order of the one before, so that neither build always goes first.
const turns = (count, r) => {
  const order = [...Array(count).keys()];
  return r % 2 === 0 ? order : order.reverse();
};

// ns per iteration of each build's body: the best of six timed rounds, the
// builds in turn within each round, after a warm-up. On a shared machine the
// fastest round is the one least disturbed; direct_bench runs five
// repetitions, of which the best is taken too.
function measure(iterations, bodies) {
  for (const body of bodies) for (let i = 0; i < iterations / 10; ++i) body();
  const best = bodies.map(() => Infinity);
  for (let r = 0; r < 6; ++r) {
    for (const b of turns(bodies.length, r)) {
      const start = process.hrtime.bigint();
      for (let i = 0; i < iterations; ++i) bodies[b]();
      best[b] = Math.min(best[b], Number(process.hrtime.bigint() - start) / iterations);
    }
  }
  return best;
}

// Completed callback calls per second with `inFlight` outstanding, each slot
// refilled as soon as its call returns; `start(i, done)` issues one call.
function throughput(inFlight, total, start) {
  return new Promise((resolveAll, reject) => {
    let issued = 0;
    let completed = 0;
    const begin = process.hrtime.bigint();
    const next = (slot) => {
      if (issued >= total) return;
      issued += 1;
      start(slot, (error) => {
        if (error) return reject(error);
        completed += 1;
        if (completed === total) {
          const seconds = Number(process.hrtime.bigint() - begin) / 1e9;
          resolveAll(total / seconds);
        } else {
          next(slot);
        }
      });
    };
    for (let slot = 0; slot < inFlight; ++slot) next(slot);
  });
}

// Calls per second of each build's `start`, the median of thirty short
// rounds of `total` calls, the builds in turn within each round, after a
// warm-up; with two builds also the median of the rounds' ratios (the first
// build's rate over the second's). Short rounds in turn put the builds under
// much the same load from the rest of the machine, and a ratio of two figures
// taken one right after the other carries little of the load's drift; with
// pool threads and the JavaScript thread all competing for the machine, the
// best round is luck, the median is not.
async function medianThroughput(inFlight, total, starts) {
  for (const start of starts) await throughput(inFlight, total, start);
  const rates = starts.map(() => []);
  for (let r = 0; r < 30; ++r) {
    for (const b of turns(starts.length, r)) {
      rates[b].push(await throughput(inFlight, total, starts[b]));
    }
  }
  const median = (list) => [...list].sort((x, y) => x - y)[list.length >> 1];
  return {
    rates: rates.map(median),
    ratio: rates.length === 2 ? median(rates[0].map((rate, r) => rate / rates[1][r])) : undefined,
  };
}

const results = Object.fromEntries(builds.map((b) => [b.name, { sync: {}, callbacks: {} }]));
results.ratios = {}; // callback name: median of the rounds' after/before ratios
function record(kind, name, figures, which = builds) {
  which.forEach((build, i) => (results[build.name][kind][name] = figures[i]));
}

const sha256 = { mechanism: m.CKM_SHA256 };
const data = Buffer.alloc(64);
const digest = Buffer.alloc(32);
const digestOnce = (x) => {
  x.p.C_DigestInit(x.session, sha256);
  x.p.C_Digest(x.session, data, digest);
};
// Records `name`: ns per iteration of `body` on each build's module.
const sync = (name, iterations, modules, body) =>
  record('sync', name, measure(iterations, modules.map((x) => () => body(x))));

// The fake's no-op, and its digest.
const fakes = builds.map((build, i) => open(build, i, env('KV_FAKE_PKCS11'), 1, null));
const seed = Buffer.alloc(1);
sync('BM_FakeSeedRandom', 2_000_000, fakes, (x) => x.p.C_SeedRandom(x.session, seed));
sync('BM_FakeDigest', 1_000_000, fakes, digestOnce);

// SoftHSM2: random bytes, and SHA-256 of 64 bytes (C_DigestInit + C_Digest).
const slot = Number(env('KV_SOFTHSM2_SLOT'));
const hsms = builds.map((build, i) =>
  open(build, i, env('KV_SOFTHSM2_MODULE'), slot, env('KV_SOFTHSM2_PIN')),
);
const random = Buffer.alloc(32);
sync('BM_SoftHsmGenerateRandom', 200_000, hsms, (x) => x.p.C_GenerateRandom(x.session, random));
sync('BM_SoftHsmDigest', 200_000, hsms, digestOnce);

// Callback throughput, 64 in flight: one session per slot (an operation
// belongs to its session). The fake's dual-function update keeps its
// operations running, so each call is one callback call; SoftHSM2's digest
// needs a synchronous C_DigestInit before each C_DigestCallback.
const IN_FLIGHT = 64;
const measured = plain ? builds.slice(0, 1) : builds;
// Records `name`: calls per second of each measured build's `starts`.
const callbacks = async (name, total, starts) => {
  const { rates, ratio } = await medianThroughput(IN_FLIGHT, total, starts);
  record('callbacks', name, rates, measured);
  results.ratios[name] = ratio;
};
const fakeStarts = measured.map((build, i) => {
  const fake = fakes[i];
  fake.p.C_CloseAllSessions(handle(1)); // the fake has room for 64 sessions
  const s = fake.open();
  const key = fake.p.C_CreateObject(s, [{ type: m.CKA_CLASS, value: m.CKO_SECRET_KEY }]);
  fake.p.C_CloseSession(s);
  const slots = Array.from({ length: IN_FLIGHT }, () => {
    const session = fake.open();
    fake.p.C_DigestInit(session, sha256);
    fake.p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    return { session, input: Buffer.alloc(16), out: Buffer.alloc(16) };
  });
  return (slot, done) => {
    const { session, input, out } = slots[slot];
    fake.p.C_DigestEncryptUpdateCallback(session, input, out, done);
  };
});
await callbacks('fakeDualUpdate', 20_000, fakeStarts);
const hsmStarts = measured.map((build, i) => {
  const hsm = hsms[i];
  const slots = Array.from({ length: IN_FLIGHT }, () => ({
    session: hsm.open(),
    out: Buffer.alloc(32),
  }));
  return (slot, done) => {
    const { session, out } = slots[slot];
    hsm.p.C_DigestInit(session, sha256);
    hsm.p.C_DigestCallback(session, data, out, done);
  };
});
await callbacks('softHsmInitDigest', 10_000, hsmStarts);

writeFileSync(process.argv[2], JSON.stringify(results));
for (const x of [...fakes, ...hsms]) x.p.C_Finalize();

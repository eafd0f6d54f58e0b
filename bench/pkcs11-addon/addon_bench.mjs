// The PKCS#11 calls of direct_bench.cc made through the addon, synchronously,
// and the throughput of callback calls with 64 in flight, for one build of the
// addon and one way of initialising the modules; report.mjs sets them beside
// direct_bench's figures.
//   node addon_bench.mjs OUT.json [sync-only]
// writes {sync: {benchmark name: ns per iteration}, callbacks: {name: calls/s}};
// with "sync-only" it measures no callback calls.
//
// Environment as for direct_bench (KV_PKCS11_INIT "plain" initialises with no
// flags, otherwise with CKF_OS_LOCKING_OK), plus KV_PKCS11_ADDON (pkcs11.node).
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const m = createRequire(import.meta.url)(resolve(env('KV_PKCS11_ADDON')));
const plain = process.env.KV_PKCS11_INIT === 'plain';
const syncOnly = process.argv[3] === 'sync-only';
if (!process.argv[2]) throw new Error('usage: node addon_bench.mjs OUT.json [sync-only]');

function handle(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

function open(path, slot, pin) {
  const p = new m.PKCS11();
  p.load(path);
  // With the flag the module locks for itself; without it the module may
  // assume one thread, and the addon keeps the callback calls apart.
  if (plain) p.C_Initialize();
  else p.C_Initialize({ flags: m.CKF_OS_LOCKING_OK });
  const session = () => {
    const s = p.C_OpenSession(handle(slot), m.CKF_SERIAL_SESSION | m.CKF_RW_SESSION);
    return s;
  };
  const first = session();
  if (pin) p.C_Login(first, m.CKU_USER, pin);
  return { p, session: first, open: session };
}

// The best of five timed rounds after a warm-up, in ns per iteration: on a
// shared machine the fastest round is the one least disturbed. direct_bench
// runs five repetitions, of which the best is taken too.
function measure(iterations, body) {
  for (let i = 0; i < iterations / 10; ++i) body();
  let best = Infinity;
  for (let r = 0; r < 5; ++r) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < iterations; ++i) body();
    best = Math.min(best, Number(process.hrtime.bigint() - start) / iterations);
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

const results = {};

// The fake's no-op.
const fake = open(env('KV_FAKE_PKCS11'), 1, null);
const seed = Buffer.alloc(1);
results.BM_FakeSeedRandom = measure(2_000_000, () => fake.p.C_SeedRandom(fake.session, seed));
const sha256 = { mechanism: m.CKM_SHA256 };
const data = Buffer.alloc(64);
const digest = Buffer.alloc(32);
results.BM_FakeDigest = measure(1_000_000, () => {
  fake.p.C_DigestInit(fake.session, sha256);
  fake.p.C_Digest(fake.session, data, digest);
});

// SoftHSM2: random bytes, and SHA-256 of 64 bytes (C_DigestInit + C_Digest).
const hsm = open(
  env('KV_SOFTHSM2_MODULE'),
  Number(env('KV_SOFTHSM2_SLOT')),
  env('KV_SOFTHSM2_PIN'),
);
const random = Buffer.alloc(32);
results.BM_SoftHsmGenerateRandom = measure(200_000, () =>
  hsm.p.C_GenerateRandom(hsm.session, random),
);
results.BM_SoftHsmDigest = measure(200_000, () => {
  hsm.p.C_DigestInit(hsm.session, sha256);
  hsm.p.C_Digest(hsm.session, data, digest);
});

// Callback throughput, 64 in flight: one session per slot (an operation
// belongs to its session). The fake's dual-function update keeps its
// operations running, so each call is one callback call; SoftHSM2's digest
// needs a synchronous C_DigestInit before each C_DigestCallback.
const IN_FLIGHT = 64;
const callbacks = {};
if (!syncOnly) {
  fake.p.C_CloseAllSessions(handle(1)); // the fake has room for 64 sessions
  const key = (() => {
    const s = fake.open();
    const k = fake.p.C_CreateObject(s, [{ type: m.CKA_CLASS, value: m.CKO_SECRET_KEY }]);
    fake.p.C_CloseSession(s);
    return k;
  })();
  const fakeSlots = Array.from({ length: IN_FLIGHT }, () => {
    const s = fake.open();
    fake.p.C_DigestInit(s, sha256);
    fake.p.C_EncryptInit(s, { mechanism: m.CKM_AES_ECB }, key);
    return { s, out: Buffer.alloc(16), input: Buffer.alloc(16) };
  });
  callbacks.fakeDualUpdate = await throughput(IN_FLIGHT, 200_000, (i, done) => {
    const { s, input, out } = fakeSlots[i];
    fake.p.C_DigestEncryptUpdateCallback(s, input, out, done);
  });
  const hsmSlots = Array.from({ length: IN_FLIGHT }, () => ({
    s: hsm.open(),
    out: Buffer.alloc(32),
  }));
  callbacks.softHsmInitDigest = await throughput(IN_FLIGHT, 100_000, (i, done) => {
    const { s, out } = hsmSlots[i];
    hsm.p.C_DigestInit(s, sha256);
    hsm.p.C_DigestCallback(s, data, out, done);
  });
}
writeFileSync(process.argv[2], JSON.stringify({ sync: results, callbacks }));

fake.p.C_Finalize();
hsm.p.C_Finalize();

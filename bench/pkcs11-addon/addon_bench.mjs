// The PKCS#11 calls of direct_bench.cc made through the addon, synchronously,
// and the throughput of callback calls with 64 in flight. Given the JSON output
// of direct_bench (argument 1), it also prints the addon's overhead per call.
//
// Environment as for direct_bench, plus KV_PKCS11_ADDON (pkcs11.node).
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const m = createRequire(import.meta.url)(resolve(env('KV_PKCS11_ADDON')));

function handle(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

function open(path, slot, pin) {
  const p = new m.PKCS11();
  p.load(path);
  // Callback calls run on several pool threads at once: the module must lock.
  p.C_Initialize({ flags: m.CKF_OS_LOCKING_OK });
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
const fakeRate = await throughput(IN_FLIGHT, 200_000, (i, done) => {
  const { s, input, out } = fakeSlots[i];
  fake.p.C_DigestEncryptUpdateCallback(s, input, out, done);
});
const hsmSlots = Array.from({ length: IN_FLIGHT }, () => ({
  s: hsm.open(),
  out: Buffer.alloc(32),
}));
const hsmRate = await throughput(IN_FLIGHT, 100_000, (i, done) => {
  const { s, out } = hsmSlots[i];
  hsm.p.C_DigestInit(s, sha256);
  hsm.p.C_DigestCallback(s, data, out, done);
});

const direct = {};
if (process.argv[2]) {
  for (const b of JSON.parse(readFileSync(process.argv[2], 'utf8')).benchmarks) {
    if (b.run_type === 'iteration')
      direct[b.run_name] = Math.min(direct[b.run_name] ?? Infinity, b.real_time);
  }
}
const calls = {
  BM_FakeSeedRandom: 1,
  BM_FakeDigest: 2,
  BM_SoftHsmGenerateRandom: 1,
  BM_SoftHsmDigest: 2,
};
console.log('call                        addon ns   direct ns   overhead ns/call');
for (const [name, ns] of Object.entries(results)) {
  const d = direct[name];
  const overhead = d === undefined ? '' : ((ns - d) / calls[name]).toFixed(0);
  console.log(
    `${name.padEnd(26)} ${ns.toFixed(0).padStart(9)} ${d === undefined ? '' : d.toFixed(0).padStart(11)} ${overhead.padStart(12)}`,
  );
}
console.log(
  `callback calls/s, ${IN_FLIGHT} in flight: fake dual update ${fakeRate.toFixed(0)}, SoftHSM2 init+digest ${hsmRate.toFixed(0)}`,
);

fake.p.C_Finalize();
hsm.p.C_Finalize();

// Object and cryptographic methods against the fake module, for what SoftHSM2
// cannot do (dual-function updates, recovery signatures, reading dates back,
// unavailable lengths) or show (the exact arguments the module is handed).
// The fake's toy operations: ciphers XOR with 0x5A, recovery XOR 0xA5,
// digests and signatures are 4-byte FNV-1a hashes.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { viaCallback } from './async.mjs';
import { fakePath, openFake as openFakeModule } from './fake.mjs';
import { handle, loadAddon, missing } from './softhsm.mjs';

const addonPath = process.env.KV_PKCS11_ADDON ?? '';
const skip = fakePath !== '' && addonPath !== '' ? false : missing('the fake module or the addon');
const m = skip ? null : loadAddon();

const rvError = (name, code) => ({ message: `${name}:${code}` });
const xor = (data, mask) => Buffer.from(data.map((b) => b ^ mask));

function fnv(...parts) {
  let h = 2166136261;
  for (const part of parts) {
    for (const b of part) h = Math.imul(h ^ b, 16777619) >>> 0;
  }
  const out = Buffer.alloc(4);
  out.writeUInt32BE(h);
  return out;
}

// The fake, initialised with a script, with a read-write session open.
function openFake(script = '') {
  const fake = openFakeModule(script);
  fake.session = fake.p.C_OpenSession(handle(1), m.CKF_SERIAL_SESSION | m.CKF_RW_SESSION);
  return fake;
}

// One fake, with its script, for a group of tests.
function useFake(script) {
  const fake = {};
  before(() => Object.assign(fake, openFake(script)));
  after(() => fake.close());
  return fake;
}

function newKey(p, session, value = Buffer.from('key bytes')) {
  return p.C_CreateObject(session, [
    { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
    { type: m.CKA_VALUE, value },
  ]);
}

describe('cryptographic methods on the fake module', { skip }, () => {
  const fake = useFake();

  test('the four dual-function updates, synchronously and by callback', async () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    const sigStart = Buffer.from([key[0]]); // a signature hashes the key's low byte first
    const plain = Buffer.from('dual function');
    const cipher = xor(plain, 0x5a);
    const out = Buffer.alloc(32);

    // Digest and encrypt: the digest sees the plain text.
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    assert.equal(p.C_DigestEncryptUpdate(session, plain, out), plain.length);
    assert.deepEqual(out.subarray(0, plain.length), cipher);
    assert.equal(
      await viaCallback(p, 'C_DigestEncryptUpdateCallback', session, plain, out),
      plain.length,
    );
    const digest = Buffer.alloc(4);
    assert.equal(p.C_DigestFinal(session, digest), 4);
    assert.deepEqual(digest, fnv(plain, plain));
    assert.equal(p.C_EncryptFinal(session, Buffer.alloc(0)), 0);

    // Decrypt and digest: the digest sees the decrypted text.
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_DecryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    assert.equal(p.C_DecryptDigestUpdate(session, cipher, out), cipher.length);
    assert.deepEqual(out.subarray(0, cipher.length), plain);
    assert.equal(
      await viaCallback(p, 'C_DecryptDigestUpdateCallback', session, cipher, out),
      cipher.length,
    );
    assert.equal(p.C_DigestFinal(session, digest), 4);
    assert.deepEqual(digest, fnv(plain, plain));
    p.C_DecryptFinal(session, Buffer.alloc(0));

    // Sign and encrypt.
    p.C_SignInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, key);
    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    assert.equal(p.C_SignEncryptUpdate(session, plain, out), plain.length);
    assert.equal(
      await viaCallback(p, 'C_SignEncryptUpdateCallback', session, plain, out),
      plain.length,
    );
    assert.deepEqual(out.subarray(0, plain.length), cipher);
    const signature = Buffer.alloc(4);
    assert.equal(p.C_SignFinal(session, signature), 4);
    assert.deepEqual(signature, fnv(sigStart, plain, plain));
    p.C_EncryptFinal(session, Buffer.alloc(0));

    // Decrypt and verify, then the verification of what was signed.
    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, key);
    p.C_DecryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    assert.equal(p.C_DecryptVerifyUpdate(session, cipher, out), cipher.length);
    assert.equal(
      await viaCallback(p, 'C_DecryptVerifyUpdateCallback', session, cipher, out),
      cipher.length,
    );
    assert.deepEqual(out.subarray(0, cipher.length), plain);
    assert.equal(p.C_VerifyFinal(session, signature), true);
    p.C_DecryptFinal(session, Buffer.alloc(0));
  });

  test('a dual-function update into too small a Buffer throws, and by callback is an error', async () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const data = Buffer.alloc(16, 1);
    assert.throws(
      () => p.C_DigestEncryptUpdate(session, data, Buffer.alloc(15)),
      rvError('CKR_BUFFER_TOO_SMALL', 336),
    );
    await assert.rejects(
      viaCallback(p, 'C_DigestEncryptUpdateCallback', session, data, Buffer.alloc(0)),
      rvError('CKR_BUFFER_TOO_SMALL', 336),
    );
    // An empty output Buffer is a capacity of 0, never a length query.
    assert.equal(fake.last('C_DigestEncryptUpdate').out, 'set');
    assert.equal(fake.last('C_DigestEncryptUpdate').outLen, '0');
    p.C_DigestFinal(session, Buffer.alloc(4));
    p.C_EncryptFinal(session, Buffer.alloc(0));
  });

  test('recovery signatures: the data comes back from the signature', () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    const data = Buffer.from('recover me');
    p.C_SignRecoverInit(session, { mechanism: m.CKM_RSA_PKCS }, key);
    const signature = Buffer.alloc(64);
    const n = p.C_SignRecover(session, data, signature);
    assert.equal(n, data.length);
    assert.deepEqual(signature.subarray(0, n), xor(data, 0xa5));

    p.C_VerifyRecoverInit(session, { mechanism: m.CKM_RSA_PKCS }, key);
    assert.throws(
      () => p.C_VerifyRecover(session, signature.subarray(0, n), Buffer.alloc(n - 1)),
      rvError('CKR_BUFFER_TOO_SMALL', 336),
    );
    const recovered = Buffer.alloc(64);
    assert.equal(p.C_VerifyRecover(session, signature.subarray(0, n), recovered), n);
    assert.deepEqual(recovered.subarray(0, n), data);
  });

  test('verification failures are errors, synchronously and by callback', async () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    const data = Buffer.from('signed');
    const good = fnv(Buffer.from([key[0]]), data);
    const cases = [
      [Buffer.from(good).fill(0, 0, 1), 'CKR_SIGNATURE_INVALID', 192],
      [Buffer.concat([good, Buffer.alloc(1)]), 'CKR_SIGNATURE_LEN_RANGE', 193],
    ];
    for (const [signature, name, code] of cases) {
      p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, key);
      assert.throws(() => p.C_Verify(session, data, signature), rvError(name, code));
      p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, key);
      await assert.rejects(
        viaCallback(p, 'C_VerifyCallback', session, data, signature),
        rvError(name, code),
      );
    }
    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, key);
    assert.equal(p.C_Verify(session, data, good), true);
  });

  test('digesting a key, and what the module is handed', () => {
    const { p, session } = fake;
    const value = Buffer.from('digested key');
    const key = newKey(p, session, value);
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256, parameter: Buffer.from('ab', 'hex') });
    assert.equal(fake.last('C_DigestInit').parameter, 'ab');
    p.C_DigestKey(session, key);
    p.C_DigestUpdate(session, Buffer.alloc(0));
    const out = Buffer.alloc(8);
    assert.equal(p.C_DigestFinal(session, out), 4);
    assert.deepEqual(out.subarray(0, 4), fnv(value));
    assert.equal(fake.last('C_DigestFinal').outLen, '8');
  });

  test('keys made, wrapped, unwrapped and derived, with their templates passed through', async () => {
    const { p, session } = fake;
    const template = [
      { type: m.CKA_LABEL, value: 'made' },
      { type: m.CKA_VALUE, value: Buffer.from('0102', 'hex') },
    ];
    const key = p.C_GenerateKey(session, { mechanism: m.CKM_AES_KEY_GEN }, template);
    assert.equal(key.length, 8);
    const record = fake.last('C_GenerateKey');
    assert.equal(record.template, '2');
    assert.equal(record['template[0].0x3'], Buffer.from('made').toString('hex'));

    const out = Buffer.alloc(8);
    assert.equal(p.C_WrapKey(session, { mechanism: m.CKM_AES_KEY_WRAP }, key, key, out), 2);
    assert.deepEqual(out.subarray(0, 2), Buffer.from([0x01 ^ 0x5a, 0x02 ^ 0x5a]));
    const unwrapped = p.C_UnwrapKey(
      session,
      { mechanism: m.CKM_AES_KEY_WRAP },
      key,
      out.subarray(0, 2),
      [],
    );
    assert.equal(fake.last('C_UnwrapKey').wrapped, out.subarray(0, 2).toString('hex'));
    assert.deepEqual(
      p.C_GetAttributeValue(session, unwrapped, [{ type: m.CKA_VALUE }])[0].value,
      Buffer.from('0102', 'hex'),
    );

    const derived = p.C_DeriveKey(
      session,
      {
        mechanism: m.CKM_ECDH1_DERIVE,
        parameter: {
          type: m.CK_PARAMS_EC_DH,
          kdf: m.CKD_NULL,
          publicData: Buffer.from('04aa', 'hex'),
        },
      },
      key,
      [],
    );
    assert.equal(derived.length, 8);
    assert.equal(fake.last('C_DeriveKey').baseKey, String(key.readBigUInt64LE()));

    const pair = await viaCallback(
      p,
      'C_GenerateKeyPairCallback',
      session,
      { mechanism: m.CKM_RSA_PKCS_KEY_PAIR_GEN },
      [],
      [],
    );
    assert.deepEqual(Object.keys(pair), ['publicKey', 'privateKey']);
    assert.deepEqual(
      Object.keys(p.C_GenerateKeyPair(session, { mechanism: m.CKM_RSA_PKCS_KEY_PAIR_GEN }, [], [])),
      ['privateKey', 'publicKey'],
    );
  });

  test('the callback runs with the global object as receiver and exactly two arguments', async () => {
    const { p, session } = fake;
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    const seen = await new Promise((resolve) => {
      p.C_DigestCallback(session, Buffer.from('x'), Buffer.alloc(4), function (...args) {
        resolve({ self: this, args });
      });
    });
    assert.equal(seen.self, globalThis);
    assert.deepEqual(seen.args, [null, 4]);
  });

  test('callback calls in flight on many sessions keep their Buffers apart', async () => {
    const { p } = fake;
    const key = newKey(p, fake.session);
    const sessions = Array.from({ length: 32 }, () =>
      p.C_OpenSession(handle(1), m.CKF_SERIAL_SESSION),
    );
    const rounds = 8;
    for (const s of sessions) {
      p.C_DigestInit(s, { mechanism: m.CKM_SHA256 });
      p.C_EncryptInit(s, { mechanism: m.CKM_AES_ECB }, key);
    }
    // One call at a time per session (a session is not for two calls at
    // once), all sessions at once. Each call gets fresh Buffers that nothing
    // else refers to: the worker must keep them alive until it is done.
    const run = async (s, i) => {
      for (let r = 0; r < rounds; ++r) {
        const fill = (i * rounds + r) & 0xff;
        const out = Buffer.alloc(64);
        const n = await viaCallback(
          p,
          'C_DigestEncryptUpdateCallback',
          s,
          Buffer.alloc(64, fill),
          out,
        );
        assert.equal(n, 64);
        assert.deepEqual(out, Buffer.alloc(64, fill ^ 0x5a));
      }
    };
    await Promise.all(sessions.map(run));
    for (const s of sessions) p.C_CloseSession(s);
  });

  test('a Buffer detached while a callback call runs keeps the module off its old memory', async () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const input = Buffer.alloc(4096, 1);
    const out = Buffer.alloc(4096);
    const pending = viaCallback(p, 'C_EncryptCallback', session, input, out);
    // Transferring an ArrayBuffer detaches it and hands its memory on; once
    // the new owner is collected, that memory is freed.
    const movedInput = structuredClone(input.buffer, { transfer: [input.buffer] });
    const movedOut = structuredClone(out.buffer, { transfer: [out.buffer] });
    new Uint8Array(movedInput).fill(2);
    assert.equal(await pending, 4096);
    assert.equal(out.length, 0);
    assert.deepEqual(Buffer.from(movedOut), Buffer.alloc(4096));
  });

  test('a mechanism is converted, parameter included, before the key handle', () => {
    const { p, session } = fake;
    assert.throws(
      () =>
        p.C_EncryptInit(session, { mechanism: m.CKM_AES_CBC, parameter: 'iv' }, Buffer.alloc(2)),
      {
        name: 'TypeError',
        message: "Argument 1 has wrong type. Property 'parameter' should be an Object or Buffer",
      },
    );
    assert.throws(() => p.C_EncryptInit(session, { mechanism: m.CKM_AES_CBC }, Buffer.alloc(2)), {
      name: 'TypeError',
      message: 'Argument 2 has wrong length. Should be 8 bytes.',
    });
  });

  test('a wrapped key Buffer detached by a template getter is taken as it is now', async () => {
    const { p, session } = fake;
    const key = newKey(p, session);
    const rangeError = rvError('CKR_WRAPPED_KEY_LEN_RANGE', 0x112);
    for (const form of ['C_UnwrapKey', 'C_UnwrapKeyCallback']) {
      const wrapped = Buffer.alloc(2, 0x11);
      const template = [
        {
          type: m.CKA_LABEL,
          get value() {
            // Hands the Buffer's memory on (it is freed once the new owner goes).
            const moved = structuredClone(wrapped.buffer, { transfer: [wrapped.buffer] });
            new Uint8Array(moved).fill(0x22);
            return 'unwrapped';
          },
        },
      ];
      const args = [session, { mechanism: m.CKM_AES_KEY_WRAP }, key, wrapped, template];
      if (form === 'C_UnwrapKey') assert.throws(() => p.C_UnwrapKey(...args), rangeError);
      else await assert.rejects(viaCallback(p, form, ...args), rangeError);
      assert.equal(fake.last('C_UnwrapKey').wrapped, '', form);
    }
  });

  test('a parameter Buffer detached by a later property getter is read as it was', () => {
    const { p, session } = fake;
    const iv = Buffer.alloc(16, 0x11);
    const parameter = {
      type: m.CK_PARAMS_AES_CBC,
      iv,
      get data() {
        // Hands the Buffer's memory on (it is freed once the new owner goes).
        const moved = structuredClone(iv.buffer, { transfer: [iv.buffer] });
        new Uint8Array(moved).fill(0x22);
        return undefined;
      },
    };
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256, parameter });
    assert.equal(fake.last('C_DigestInit').parameter.slice(0, 32), '11'.repeat(16));
    p.C_DigestFinal(session, Buffer.alloc(4));
  });

  test('an initialisation vector Buffer detached before the call ends gets nothing back', () => {
    const { p, session } = fake;
    const initVector = Buffer.alloc(8, 0x11);
    const parameter = {
      type: m.CK_PARAMS_PBE,
      initVector,
      get password() {
        structuredClone(initVector.buffer, { transfer: [initVector.buffer] });
        return Buffer.from('pw');
      },
      salt: Buffer.from('salt'),
      iteration: 1,
    };
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256, parameter });
    assert.equal(initVector.length, 0);
    p.C_DigestFinal(session, Buffer.alloc(4));
  });
});

describe('module errors reach the callback', { skip }, () => {
  const fake = useFake(`C_Digest=${0x21};C_GenerateKey=${0x130}`);

  test('as (Error, null), and the sync form throws the same', async () => {
    const { p, session } = fake;
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    assert.throws(
      () => p.C_Digest(session, Buffer.alloc(1), Buffer.alloc(4)),
      rvError('CKR_DATA_LEN_RANGE', 33),
    );
    const got = await new Promise((resolve) => {
      p.C_DigestCallback(session, Buffer.alloc(1), Buffer.alloc(4), (...args) => resolve(args));
    });
    assert.equal(got.length, 2);
    assert.ok(got[0] instanceof Error);
    assert.equal(got[0].message, 'CKR_DATA_LEN_RANGE:33');
    assert.equal(got[1], null);
    await assert.rejects(
      viaCallback(p, 'C_GenerateKeyCallback', session, { mechanism: m.CKM_AES_KEY_GEN }, []),
      rvError('CKR_DOMAIN_PARAMS_INVALID', 304),
    );
  });
});

describe('module errors are named', { skip }, () => {
  test('by the standard name, placed on the module or not; else by range', () => {
    const cases = [
      [0xa0, 'CKR_PIN_INCORRECT'],
      [0x1b, 'CKR_ACTION_PROHIBITED'],
      [0x140, 'CKR_CURVE_NOT_SUPPORTED'],
      [0x80000001, 'CKR_VENDOR_DEFINED'],
      [0x7777, 'CKR_UNKNOWN'],
    ];
    for (const [rv, name] of cases) {
      const fake = openFake(`C_GetInfo=${rv}`);
      try {
        assert.throws(() => fake.p.C_GetInfo(), rvError(name, rv));
      } finally {
        fake.close();
      }
    }
  });
});

describe('object methods on the fake module', { skip }, () => {
  const fake = useFake(
    `unavailable=${m?.CKA_APPLICATION};hugeAttribute=${m?.CKA_SUBJECT};objectSize=0xffffffffffffffff`,
  );

  test('dates are re-read as eight digits', () => {
    const { p, session } = fake;
    const cases = [
      ['20240315', '20240315'],
      ['        ', '00000000'],
      ['2024 3 5', '20240305'],
      ['  24ab1x', '00240001'],
    ];
    for (const [stored, read] of cases) {
      const object = p.C_CreateObject(session, [{ type: m.CKA_START_DATE, value: stored }]);
      const [date] = p.C_GetAttributeValue(session, object, [{ type: m.CKA_START_DATE }]);
      assert.deepEqual(date.value, Buffer.from(read), stored);
    }
  });

  test('a date of another length throws; elements before it keep their value', () => {
    const { p, session } = fake;
    const object = p.C_CreateObject(session, [
      { type: m.CKA_LABEL, value: 'dated' },
      { type: m.CKA_END_DATE, value: Buffer.from('20240315') },
    ]);
    p.C_SetAttributeValue(session, object, [{ type: m.CKA_END_DATE, value: null }]);
    const template = [{ type: m.CKA_LABEL }, { type: m.CKA_END_DATE }, { type: m.CKA_LABEL }];
    assert.throws(() => p.C_GetAttributeValue(session, object, template), {
      name: 'TypeError',
      message: 'Attribute 0x00000111 has wrong length. Should be 8, but is 0',
    });
    assert.deepEqual(template[0].value, Buffer.from('dated'));
    assert.ok(!('value' in template[1]));
    assert.ok(!('value' in template[2]));
  });

  test('an unavailable length gives an undefined value; the object size is 32 bits', () => {
    const { p, session } = fake;
    const object = p.C_CreateObject(session, [
      { type: m.CKA_LABEL, value: 'sized' },
      { type: m.CKA_APPLICATION, value: 'hidden' },
    ]);
    const template = [{ type: m.CKA_APPLICATION }, { type: m.CKA_LABEL }];
    p.C_GetAttributeValue(session, object, template);
    assert.ok('value' in template[0]);
    assert.equal(template[0].value, undefined);
    assert.deepEqual(template[1].value, Buffer.from('sized'));
    assert.equal(p.C_GetObjectSize(session, object), 4294967295);
  });

  test('a length no Buffer can hold fails as out of host memory', () => {
    const { p, session } = fake;
    const object = p.C_CreateObject(session, [{ type: m.CKA_SUBJECT, value: 'me' }]);
    const template = [{ type: m.CKA_SUBJECT }];
    assert.throws(
      () => p.C_GetAttributeValue(session, object, template),
      rvError('CKR_HOST_MEMORY', 2),
    );
    assert.ok(!('value' in template[0]));
  });

  // The sanitizer runtime ends the process on an allocation it cannot serve
  // rather than failing it, so this one runs in the plain build only.
  const sanitized = (process.env.LD_PRELOAD ?? '').includes('libasan');
  test('a template Array longer than memory can hold fails as out of host memory', {
    skip: sanitized,
  }, () => {
    const { p, session } = fake;
    const template = [];
    template.length = 2 ** 32 - 1;
    assert.throws(() => p.C_FindObjectsInit(session, template), rvError('CKR_HOST_MEMORY', 2));
  });

  test('empty templates and a search for no handles', () => {
    const { p, session } = fake;
    p.C_FindObjectsInit(session, []);
    assert.equal(fake.last('C_FindObjectsInit').template, '0');
    assert.deepEqual(p.C_FindObjects(session, 0), []);
    assert.equal(fake.last('C_FindObjects').list, '-');
    assert.ok(p.C_FindObjects(session, 3).length > 0);
    p.C_FindObjectsFinal(session);
    const template = [];
    assert.equal(p.C_GetAttributeValue(session, p.C_CreateObject(session, []), template), template);
  });
});

describe('object and cryptographic methods before load', { skip }, () => {
  test('every one refuses to run, before looking at its arguments', () => {
    const p = new m.PKCS11();
    const names = [
      'C_CreateObject',
      'C_CopyObject',
      'C_DestroyObject',
      'C_GetObjectSize',
      'C_GetAttributeValue',
      'C_SetAttributeValue',
      'C_FindObjectsInit',
      'C_FindObjects',
      'C_FindObjectsFinal',
      ...Object.keys(Object.getPrototypeOf(p)).filter((n) =>
        /^C_(Digest|Sign|Verify|Encrypt|Decrypt|Generate(Key|KeyPair)|DeriveKey|WrapKey|UnwrapKey)/.test(
          n,
        ),
      ),
    ];
    assert.ok(names.length >= 9 + 53, `${names.length} methods`);
    for (const name of names)
      assert.throws(() => p[name](), { message: 'PKCS11 module not loaded yet' }, name);
  });
});

describe('close run by a getter while a method reads its arguments', { skip }, () => {
  test('the library stays loaded until the call, and its callback form, are done', async () => {
    const fake = openFakeModule();
    const { p, slot } = fake;
    const closing = (mechanism) => ({
      get mechanism() {
        p.close();
        return mechanism;
      },
    });
    let session = p.C_OpenSession(slot, m.CKF_SERIAL_SESSION);
    p.C_DigestInit(session, closing(m.CKM_SHA256));
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });

    p.load(fakePath); // the library went with the call: a fresh one
    p.C_Initialize();
    session = p.C_OpenSession(slot, m.CKF_SERIAL_SESSION);
    const key = await viaCallback(
      p,
      'C_GenerateKeyCallback',
      session,
      closing(m.CKM_AES_KEY_GEN),
      [],
    );
    assert.equal(key.length, 8);
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });
    rmSync(fake.dir, { recursive: true, force: true });
  });
});

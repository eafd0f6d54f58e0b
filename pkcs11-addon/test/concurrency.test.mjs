// Calls that may overlap: the callback forms run on the worker pool, beside the
// synchronous methods on the JavaScript thread. A library initialised without
// CKF_OS_LOCKING_OK may assume that its calls never overlap, so the addon keeps
// them apart; one initialised with it gets them as they come.
import assert from 'node:assert/strict';
import { createCipheriv, createHash, randomBytes } from 'node:crypto';
import { describe, test } from 'node:test';

import { viaCallback } from './async.mjs';
import { fakePath, openFake } from './fake.mjs';
import { createToken, loadAddon, missing, modulePath, skip } from './softhsm.mjs';

// As many pool threads as sessions below, so that the callback calls really
// run side by side (libuv reads this when the pool first starts, which is
// after this module's imports).
process.env.UV_THREADPOOL_SIZE = '16';

const fakeSkip =
  fakePath !== '' && (process.env.KV_PKCS11_ADDON ?? '') !== ''
    ? false
    : missing('the fake module or the addon');

describe('overlapping calls into the fake module', { skip: fakeSkip }, () => {
  const m = fakeSkip ? null : loadAddon();
  // Each (session, in, out) call stays 20 ms in the fake, which records how
  // many such calls were inside it at once.
  const PROBE = 'overlapProbe=20000';

  // The most calls that were inside the fake at once, over eight callback
  // calls on eight sessions and one synchronous call made while they run,
  // the sessions taken in turn from the PKCS11 objects given.
  async function mostInside(fake, objects = [fake.p]) {
    const key = fake.p.C_CreateObject(fake.p.C_OpenSession(fake.slot, m.CKF_SERIAL_SESSION), [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
    ]);
    const sessions = Array.from({ length: 9 }, (_, i) => {
      const p = objects[i % objects.length];
      const s = p.C_OpenSession(fake.slot, m.CKF_SERIAL_SESSION);
      p.C_DigestInit(s, { mechanism: m.CKM_SHA256 });
      p.C_EncryptInit(s, { mechanism: m.CKM_AES_ECB }, key);
      return { p, s };
    });
    const input = Buffer.alloc(16, 7);
    const pending = sessions
      .slice(1)
      .map(({ p, s }) =>
        viaCallback(p, 'C_DigestEncryptUpdateCallback', s, input, Buffer.alloc(16)),
      );
    const { p, s } = sessions[0];
    assert.equal(p.C_DigestEncryptUpdate(s, input, Buffer.alloc(16)), 16);
    assert.deepEqual(await Promise.all(pending), Array(8).fill(16));
    const inside = fake.records('C_DigestEncryptUpdate').map((r) => Number(r.inside));
    assert.equal(inside.length, 9);
    return Math.max(...inside);
  }

  // [case, the C_Initialize arguments in turn (C_Finalize between), overlap]
  const locking = { flags: m.CKF_OS_LOCKING_OK };
  const cases = [
    ['C_Initialize() with no argument', [undefined], false],
    ['flags without CKF_OS_LOCKING_OK', [{ flags: m.CKF_LIBRARY_CANT_CREATE_OS_THREADS }], false],
    ['CKF_OS_LOCKING_OK', [locking], true],
    ['CKF_OS_LOCKING_OK with library parameters', [{ ...locking, libraryParameters: 'x' }], true],
    ['no argument after a C_Finalize of a locking one', [locking, undefined], false],
    ['CKF_OS_LOCKING_OK after a C_Finalize of a plain one', [undefined, locking], true],
  ];
  for (const [name, inits, overlap] of cases) {
    test(`${name}: ${overlap ? 'calls overlap' : 'one call at a time'}`, async () => {
      const fake = openFake(PROBE, inits[0]);
      try {
        for (const init of inits.slice(1)) {
          fake.p.C_Finalize();
          fake.p.C_Initialize(init);
        }
        const most = await mostInside(fake);
        if (overlap) assert.ok(most > 1, `at most ${most} call inside`);
        else assert.equal(most, 1);
      } finally {
        fake.close();
      }
    });
  }

  test('a second PKCS11 object on the library keeps to the same lock', async () => {
    const fake = openFake(PROBE);
    const second = new m.PKCS11();
    try {
      second.load(fakePath);
      assert.throws(() => second.C_Initialize(), {
        message: 'CKR_CRYPTOKI_ALREADY_INITIALIZED:401',
      });
      assert.equal(await mostInside(fake, [fake.p, second]), 1);
    } finally {
      fake.close();
      second.close();
    }
  });

  test('JavaScript run while arguments are read or results delivered may call the library', async () => {
    const fake = openFake();
    try {
      const { p } = fake;
      const s = p.C_OpenSession(fake.slot, m.CKF_SERIAL_SESSION);
      const seed = Buffer.alloc(1);
      // A getter reached while converting a mechanism, and a callback, each
      // making a synchronous call: neither runs inside the library's lock.
      p.C_DigestInit(s, {
        get mechanism() {
          p.C_SeedRandom(s, seed);
          return m.CKM_SHA256;
        },
      });
      const n = await new Promise((resolve, reject) => {
        p.C_DigestCallback(s, Buffer.from('x'), Buffer.alloc(4), (error, written) => {
          try {
            p.C_SeedRandom(s, seed);
            if (error) reject(error);
            else resolve(written);
          } catch (e) {
            reject(e);
          }
        });
      });
      assert.equal(n, 4);
      assert.equal(fake.records('C_SeedRandom').length, 2);
    } finally {
      fake.close();
    }
  });
});

describe('callback calls on SoftHSM2 initialised without locking', { skip }, () => {
  const m = skip ? null : loadAddon();
  const SESSIONS = 16;
  const CALLS = 2000; // of each of C_DigestCallback and C_EncryptCallback

  // Runs CALLS SHA-256 digests and CALLS AES-256-ECB encryptions of random
  // data by callback, spread over `sessions` ({p, s} pairs): one call at a
  // time per session, all sessions at once, each Init made synchronously from
  // the callback before. Every result is checked against Node's crypto.
  function digestAndEncrypt(sessions, key, keyBytes) {
    return new Promise((resolve, reject) => {
      let running = sessions.length;
      let checked = 0;
      const guard = (body) => (error, result) => {
        try {
          if (error) throw error;
          body(result);
        } catch (e) {
          reject(e);
        }
      };
      const step = ({ p, s }, k) => {
        if (k >= CALLS) {
          if (--running === 0) resolve(checked);
          return;
        }
        const data = randomBytes(64);
        const digest = Buffer.alloc(32);
        p.C_DigestInit(s, { mechanism: m.CKM_SHA256 });
        p.C_DigestCallback(
          s,
          data,
          digest,
          guard((n) => {
            assert.equal(n, 32);
            assert.deepEqual(digest, createHash('sha256').update(data).digest());
            const cipher = Buffer.alloc(64);
            p.C_EncryptInit(s, { mechanism: m.CKM_AES_ECB }, key);
            p.C_EncryptCallback(
              s,
              data,
              cipher,
              guard((written) => {
                assert.equal(written, 64);
                const aes = createCipheriv('aes-256-ecb', keyBytes, null).setAutoPadding(false);
                assert.deepEqual(cipher, Buffer.concat([aes.update(data), aes.final()]));
                checked += 2;
                step({ p, s }, k + sessions.length);
              }),
            );
          }),
        );
      };
      sessions.forEach((pair, i) => step(pair, i));
    });
  }

  // The AES key, as a session object that every session of the library sees.
  function importKey(p, session, keyBytes) {
    return p.C_CreateObject(session, [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_AES },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_ENCRYPT, value: true },
      { type: m.CKA_VALUE, value: keyBytes },
    ]);
  }

  async function run(token, objects) {
    const keyBytes = randomBytes(32);
    const first = token.openUserSession();
    const key = importKey(token.pkcs11, first, keyBytes);
    const sessions = Array.from({ length: SESSIONS }, (_, i) => {
      const p = objects[i % objects.length];
      const s = i === 0 ? first : p.C_OpenSession(token.slot, m.CKF_SERIAL_SESSION);
      return { p, s };
    });
    assert.equal(await digestAndEncrypt(sessions, key, keyBytes), 2 * CALLS);
  }

  test('C_Initialize() with no argument', async () => {
    const token = createToken('kv-plain', { locking: false });
    try {
      await run(token, [token.pkcs11]);
    } finally {
      token.close();
    }
  });

  test('C_Initialize() again after a C_Finalize of a locking initialisation', async () => {
    const token = createToken('kv-reinit');
    try {
      token.pkcs11.C_Finalize();
      token.pkcs11.C_Initialize();
      await run(token, [token.pkcs11]);
    } finally {
      token.close();
    }
  });

  test('two PKCS11 objects on the library, one of them initialising it', async () => {
    const token = createToken('kv-shared', { locking: false });
    const second = new m.PKCS11();
    try {
      second.load(modulePath);
      assert.throws(() => second.C_Initialize(), {
        message: 'CKR_CRYPTOKI_ALREADY_INITIALIZED:401',
      });
      await run(token, [token.pkcs11, second]);
    } finally {
      token.close();
      second.close();
    }
  });
});

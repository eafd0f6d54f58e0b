// Session, login, operation-state and random methods: against SoftHSM2 for a
// real token, and against the fake module for what SoftHSM2 cannot do (saving
// and restoring operation state) or show (the exact arguments it is handed).
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import { fakePath, openFake } from './fake.mjs';
import * as softhsm from './softhsm.mjs';

const addonPath = process.env.KV_PKCS11_ADDON ?? '';
const mod = addonPath !== '' ? softhsm.loadAddon() : null;

// Session states (CKS_*), which the module object does not carry.
const RW_PUBLIC_SESSION = 2;
const RW_USER_FUNCTIONS = 3;

const RW = () => mod.CKF_SERIAL_SESSION | mod.CKF_RW_SESSION;

describe('session methods before load', { skip: addonPath === '' }, () => {
  test('every method refuses to run, before looking at its arguments', () => {
    const p = new mod.PKCS11();
    for (const name of [
      'C_OpenSession',
      'C_CloseSession',
      'C_CloseAllSessions',
      'C_GetSessionInfo',
      'C_GetOperationState',
      'C_SetOperationState',
      'C_Login',
      'C_Logout',
      'C_SeedRandom',
      'C_GenerateRandom',
    ]) {
      assert.throws(() => p[name](), { message: 'PKCS11 module not loaded yet' }, name);
      // A `this` that is no PKCS11 object is refused the same way.
      for (const self of [{}, Object.create(mod.PKCS11.prototype), undefined]) {
        assert.throws(() => p[name].call(self), { message: 'PKCS11 module not loaded yet' }, name);
      }
    }
  });
});

const noFake = fakePath === '' || addonPath === '';

describe('session methods on the fake module', { skip: noFake }, () => {
  test('C_OpenSession passes the flags as given and registers no callback', () => {
    const fake = openFake();
    try {
      const session = fake.p.C_OpenSession(fake.slot, RW());
      assert.equal(session.length, 8);
      assert.deepEqual(fake.last('C_OpenSession'), {
        slot: '1',
        flags: '6',
        application: '-',
        notify: '-',
      });
      assert.deepEqual(fake.p.C_GetSessionInfo(session), {
        slotID: softhsm.handle(1),
        state: RW_PUBLIC_SESSION,
        flags: 6,
        deviceError: 7,
      });
    } finally {
      fake.close();
    }
  });

  test('C_Login passes the user type and the PIN bytes; an empty PIN is an empty text', () => {
    const fake = openFake();
    try {
      const session = fake.p.C_OpenSession(fake.slot, RW());
      fake.p.C_Login(session, mod.CKU_USER, 'pïn');
      let call = fake.last('C_Login');
      assert.equal(call.userType, String(mod.CKU_USER));
      assert.equal(call.pin, Buffer.from('pïn').toString('hex'));
      fake.p.C_Logout(session);
      fake.p.C_Login(session, mod.CKU_SO, '');
      call = fake.last('C_Login');
      assert.equal(call.userType, String(mod.CKU_SO));
      assert.equal(call.pin, ''); // a pointer to an empty text, not null ("-")
    } finally {
      fake.close();
    }
  });

  test('operation state saved from one session continues the operation in another', () => {
    const fake = openFake();
    const { p, slot } = fake;
    try {
      const first = p.C_OpenSession(slot, RW());
      const second = p.C_OpenSession(slot, RW());
      assert.throws(() => p.C_GetOperationState(first), {
        message: 'CKR_OPERATION_NOT_INITIALIZED:145',
      });

      p.C_DigestInit(first, { mechanism: mod.CKM_SHA256 });
      p.C_DigestUpdate(first, Buffer.from('hello, '));
      const state = p.C_GetOperationState(first);
      assert.ok(Buffer.isBuffer(state));
      assert.equal(state.length, 8 + 7 * 3 * 8); // the fake's record: a marker and 7 operations
      assert.equal(state.subarray(0, 8).toString(), 'KVSTATE1');

      const none = softhsm.handle(0);
      p.C_SetOperationState(second, state, none, softhsm.handle(9));
      const call = fake.last('C_SetOperationState');
      assert.equal(call.state, state.toString('hex'));
      assert.equal(call.encryptionKey, '0');
      assert.equal(call.authenticationKey, '9');

      for (const session of [first, second]) p.C_DigestUpdate(session, Buffer.from('world'));
      const digests = [first, second].map((session) => {
        const out = Buffer.alloc(4);
        return out.subarray(0, p.C_DigestFinal(session, out));
      });
      assert.deepEqual(digests[1], digests[0]);

      assert.throws(() => p.C_SetOperationState(second, Buffer.from('junk'), none, none), {
        message: 'CKR_SAVED_STATE_INVALID:352',
      });
    } finally {
      fake.close();
    }
  });

  test('C_GenerateRandom fills the Buffer given and returns it; empty asks for 0 bytes', () => {
    const fake = openFake();
    try {
      const session = fake.p.C_OpenSession(fake.slot, RW());
      const buffer = Buffer.alloc(8);
      assert.equal(fake.p.C_GenerateRandom(session, buffer), buffer);
      assert.deepEqual([...buffer], [3, 10, 17, 24, 31, 38, 45, 52]);
      const empty = Buffer.alloc(0);
      assert.equal(fake.p.C_GenerateRandom(session, empty), empty);
      assert.equal(fake.last('C_GenerateRandom').length, '0');
      fake.p.C_SeedRandom(session, Buffer.from([1, 2, 255]));
      assert.equal(fake.last('C_SeedRandom').seed, '0102ff');
    } finally {
      fake.close();
    }
  });

  test('work in flight keeps its Buffers and the module through collection and close', async () => {
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    const fake = openFake();
    const { p, slot } = fake;
    const messages = Array.from({ length: 64 }, (_, i) => `message number ${i}`);
    const sessions = messages.map(() => p.C_OpenSession(slot, RW()));
    const expected = messages.map((text, i) => {
      p.C_DigestInit(sessions[i], { mechanism: mod.CKM_SHA256 });
      const out = Buffer.alloc(4);
      return out.subarray(0, p.C_Digest(sessions[i], Buffer.from(text), out));
    });
    const pending = messages.map((text, i) => {
      p.C_DigestInit(sessions[i], { mechanism: mod.CKM_SHA256 });
      const out = Buffer.alloc(4);
      // The input Buffer is dropped at once: the work must keep it.
      return new Promise((resolve) => {
        p.C_DigestCallback(sessions[i], Buffer.from(text), out, (error, n) =>
          resolve([error, out.subarray(0, n ?? 0)]),
        );
      });
    });
    p.close(); // the module stays loaded until the last work is done
    for (let i = 0; i < 4; i++) {
      gc();
      Buffer.alloc(1 << 20).fill(0xee); // reuse what a freed input would have held
    }
    const results = await Promise.all(pending);
    for (let i = 0; i < results.length; i++) {
      assert.equal(results[i][0], null);
      assert.deepEqual(results[i][1], expected[i], messages[i]);
    }
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });
    // The library may have been unloaded since; finalise whatever is there.
    p.load(fakePath);
    try {
      fake.close();
    } catch {
      // unloaded and loaded afresh: nothing to finalise
      p.close();
      rmSync(fake.dir, { recursive: true, force: true });
    }
  });

  test('argument checks: counts, kinds and lengths, in index order', () => {
    const fake = openFake();
    const { p, slot } = fake;
    const count = (expected, received) =>
      `Parameters are required. Expected ${expected} arguments, but received ${received}.`;
    const length = (index) => `Argument ${index} has wrong length. Should be 8 bytes.`;
    const h = softhsm.handle(1);
    const cases = [
      [() => p.C_OpenSession(slot), count(2, 1)],
      [() => p.C_OpenSession(slot, 6, 0), count(2, 3)],
      [() => p.C_OpenSession(Buffer.alloc(4), 6), length(0)],
      [() => p.C_OpenSession(slot, '6'), 'Argument 1 has wrong type. Should be a Number'],
      [() => p.C_CloseSession(1), 'Argument 0 has wrong type. Should be a Buffer'],
      [() => p.C_CloseAllSessions(), count(1, 0)],
      [() => p.C_GetSessionInfo(Buffer.alloc(16)), length(0)],
      [() => p.C_GetOperationState(h, h), count(1, 2)],
      [() => p.C_SetOperationState(h, Buffer.alloc(1), h), count(4, 3)],
      [() => p.C_SetOperationState(h, 's', h, h), 'Argument 1 has wrong type. Should be a Buffer'],
      [() => p.C_SetOperationState(h, Buffer.alloc(1), Buffer.alloc(7), h), length(2)],
      [
        () => p.C_SetOperationState(h, Buffer.alloc(1), h, 0),
        'Argument 3 has wrong type. Should be a Buffer',
      ],
      [() => p.C_Login(h, mod.CKU_USER), count(3, 2)],
      [() => p.C_Login(h, '1', '1234'), 'Argument 1 has wrong type. Should be a Number'],
      [() => p.C_Login(h, mod.CKU_USER, 1234), 'Argument 2 has wrong type. Should be a String'],
      [() => p.C_Logout(), count(1, 0)],
      [() => p.C_SeedRandom(h, 'seed'), 'Argument 1 has wrong type. Should be a Buffer'],
      [() => p.C_GenerateRandom(h, 32), 'Argument 1 has wrong type. Should be a Buffer'],
      [() => p.C_GenerateRandom(h), count(2, 1)],
    ];
    try {
      for (const [call, message] of cases) {
        assert.throws(call, { name: 'TypeError', message }, call.toString());
      }
      for (const name of ['C_OpenSession', 'C_SetOperationState', 'C_Login', 'C_GenerateRandom']) {
        assert.throws(() => fake.last(name), `${name} reached the module`);
      }
    } finally {
      fake.close();
    }
  });
});

describe('session methods on SoftHSM2', { skip: !softhsm.available }, () => {
  test('sessions: open, information, login and logout, close', () => {
    const token = softhsm.createToken('kv-session');
    const { pkcs11: p, slot } = token;
    try {
      const session = p.C_OpenSession(slot, RW());
      assert.equal(session.length, 8);
      let info = p.C_GetSessionInfo(session);
      assert.deepEqual(Object.keys(info), ['slotID', 'state', 'flags', 'deviceError']);
      assert.ok(info.slotID.equals(slot));
      assert.equal(info.state, RW_PUBLIC_SESSION);
      assert.equal(info.flags, RW());

      assert.throws(() => p.C_OpenSession(slot, 0), {
        message: 'CKR_SESSION_PARALLEL_NOT_SUPPORTED:180',
      });
      assert.throws(() => p.C_Login(session, mod.CKU_USER, 'wrong'), {
        message: 'CKR_PIN_INCORRECT:160',
      });
      p.C_Login(session, mod.CKU_USER, softhsm.USER_PIN);
      info = p.C_GetSessionInfo(session);
      assert.equal(info.state, RW_USER_FUNCTIONS);
      assert.throws(() => p.C_Login(session, mod.CKU_USER, softhsm.USER_PIN), {
        message: 'CKR_USER_ALREADY_LOGGED_IN:256',
      });
      p.C_Logout(session);
      assert.equal(p.C_GetSessionInfo(session).state, RW_PUBLIC_SESSION);

      p.C_CloseSession(session);
      assert.throws(() => p.C_GetSessionInfo(session), {
        message: 'CKR_SESSION_HANDLE_INVALID:179',
      });

      const a = p.C_OpenSession(slot, mod.CKF_SERIAL_SESSION);
      const b = p.C_OpenSession(slot, RW());
      p.C_CloseAllSessions(slot);
      for (const s of [a, b]) {
        assert.throws(() => p.C_GetSessionInfo(s), { message: 'CKR_SESSION_HANDLE_INVALID:179' });
      }
    } finally {
      token.close();
    }
  });

  test('random bytes fill the caller Buffer; seeding and unsupported state are passed on', () => {
    const token = softhsm.createToken('kv-random');
    const { pkcs11: p } = token;
    try {
      const session = token.openSession();
      const buffer = Buffer.alloc(32);
      assert.equal(p.C_GenerateRandom(session, buffer), buffer);
      assert.ok(buffer.some((b) => b !== 0));
      const other = p.C_GenerateRandom(session, Buffer.alloc(32));
      assert.ok(!other.equals(buffer));
      const empty = Buffer.alloc(0);
      assert.equal(p.C_GenerateRandom(session, empty), empty);
      p.C_SeedRandom(session, Buffer.from('some entropy'));
      assert.throws(() => p.C_GetOperationState(session), {
        message: 'CKR_FUNCTION_NOT_SUPPORTED:84',
      });
    } finally {
      token.close();
    }
  });
});

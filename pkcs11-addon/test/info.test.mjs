// Information, slot and token methods: against SoftHSM2 for a real token, and
// against the fake module for what SoftHSM2 cannot show (the exact bytes the
// module is handed, unavailable counters, slot events).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { fakePath, openFake } from './fake.mjs';
import * as softhsm from './softhsm.mjs';

const addonPath = process.env.KV_PKCS11_ADDON ?? '';
const mod = addonPath !== '' ? softhsm.loadAddon() : null;

const UNAVAILABLE = 4294967295;
const UNAVAILABLE_BIG = 18446744073709551615n;

const hex = (text) => Buffer.from(text, 'utf8').toString('hex');

// Elsewhere a missing fake module only skips; the CI run must not pass by
// skipping (the SoftHSM2 harness makes the same demand for its module).
test('the fake module is given', { skip: process.env.CI !== 'true' }, () => {
  assert.ok(fakePath !== '', 'KV_FAKE_PKCS11 is not set');
});

describe('information methods before load', { skip: addonPath === '' }, () => {
  test('the methods sit on the prototype with their names and attributes', () => {
    const proto = mod.PKCS11.prototype;
    const names = Object.getOwnPropertyNames(proto);
    assert.equal(names.length, 87);
    assert.deepEqual(names.slice(0, 7), [
      'constructor',
      'load',
      'close',
      'C_Initialize',
      'C_Finalize',
      'C_GetInfo',
      'C_GetSlotList',
    ]);
    assert.equal(names.at(-1), 'C_DecryptVerifyUpdateCallback');
    for (const name of names.slice(1)) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      const hidden = name === 'load' || name === 'close';
      assert.equal(d.value.name, name);
      assert.equal(d.writable, !hidden, name);
      assert.equal(d.enumerable, !hidden, name);
      assert.equal(d.configurable, false, name);
    }
  });

  test('every method refuses to run, before looking at its arguments', () => {
    const p = new mod.PKCS11();
    for (const name of [
      'C_GetInfo',
      'C_GetSlotList',
      'C_GetSlotInfo',
      'C_GetTokenInfo',
      'C_GetMechanismList',
      'C_GetMechanismInfo',
      'C_InitToken',
      'C_InitPIN',
      'C_SetPIN',
      'C_WaitForSlotEvent',
    ]) {
      assert.throws(() => p[name](1, 2, 3), { message: 'PKCS11 module not loaded yet' }, name);
      // A `this` that is no PKCS11 object is refused the same way.
      for (const self of [{}, Object.create(mod.PKCS11.prototype), undefined]) {
        assert.throws(() => p[name].call(self), { message: 'PKCS11 module not loaded yet' }, name);
      }
    }
  });
});

describe('loading and initialising', { skip: fakePath === '' || addonPath === '' }, () => {
  test('the constants come group by group, 655 of them', () => {
    const groups = [];
    for (const key of Object.keys(mod).filter((k) => k !== 'PKCS11')) {
      assert.equal(typeof mod[key], 'number', key);
      const group = key.startsWith('CK_PARAM') ? 'CK_PARAMS' : key.split('_')[0];
      if (groups.at(-1)?.[0] !== group) groups.push([group, 0]);
      groups.at(-1)[1] += 1;
    }
    assert.deepEqual(groups, [
      ['CKR', 92],
      ['CK_PARAMS', 29],
      ['CKF', 54],
      ['CKA', 107],
      ['CKO', 10],
      ['CKM', 298],
      ['CKG', 5],
      ['CKK', 44],
      ['CKD', 9],
      ['CKC', 4],
      ['CKU', 3],
    ]);
  });

  test('a failed load leaves the object unloaded; close unloads; load works again', () => {
    const p = mod.PKCS11(); // without new
    p.close(); // nothing loaded: nothing happens
    assert.throws(() => p.load('/no/such/module.so'), { message: /\/no\/such\/module\.so/ });
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });
    assert.throws(() => p.load('libc.so.6'), { message: /C_GetFunctionList/ });
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });
    assert.throws(() => p.load(42), { name: 'TypeError' });
    p.load(fakePath);
    assert.equal(p.C_GetInfo().manufacturerID.trim(), 'Kolvarine');
    p.close();
    assert.throws(() => p.C_GetInfo(), { message: 'PKCS11 module not loaded yet' });
    p.load(fakePath);
    assert.equal(p.C_GetInfo().libraryVersion.minor, 2);
    p.close();
  });

  test('C_Initialize always hands over a record: flags and the parameter text', () => {
    const dir = mkdtempSync(join(tmpdir(), 'kv-fake-init-'));
    const logPath = join(dir, 'calls.log');
    process.env.KV_FAKE_P11_LOG = logPath;
    process.env.KV_FAKE_P11_SCRIPT = '';
    const p = new mod.PKCS11();
    p.load(fakePath);
    const lastInit = () => readFileSync(logPath, 'utf8').trim().split('\n').at(-1);
    try {
      const cases = [
        [[], 'C_Initialize flags=0 libraryParameters=-'],
        [[null], 'C_Initialize flags=0 libraryParameters=-'],
        [[{ flags: 2 }, 'ignored'], 'C_Initialize flags=2 libraryParameters=-'],
        [[{ flags: '2' }], 'C_Initialize flags=0 libraryParameters=-'],
        [
          [{ libraryParameters: 'a b' }],
          `C_Initialize flags=0 libraryParameters= libraryParametersHex=${hex('a b\0')}`,
        ],
        [
          [{ libraryParameters: '' }],
          'C_Initialize flags=0 libraryParameters= libraryParametersHex=00',
        ],
      ];
      for (const [args, record] of cases) {
        p.C_Initialize(...args);
        assert.equal(lastInit(), record);
        assert.throws(() => p.C_Initialize(...args), {
          message: 'CKR_CRYPTOKI_ALREADY_INITIALIZED:401',
        });
        p.C_Finalize();
      }
      assert.throws(() => p.C_Initialize(5), {
        name: 'TypeError',
        message: 'Argument 0 has wrong type. Should be an Object',
      });
      assert.throws(() => p.C_Initialize({ libraryParameters: undefined }), {
        name: 'TypeError',
        message: "Argument 0 has wrong type. Property 'libraryParameters' should be a String",
      });
      assert.throws(() => p.C_Finalize(), { message: 'CKR_CRYPTOKI_NOT_INITIALIZED:400' });
    } finally {
      p.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

const noFake = fakePath === '' || addonPath === '';

describe('information methods on the fake module', { skip: noFake }, () => {
  test('C_GetInfo keeps the blank padding and ignores extra arguments', () => {
    const fake = openFake();
    try {
      const info = fake.p.C_GetInfo('ignored', 1);
      assert.deepEqual(Object.keys(info), [
        'cryptokiVersion',
        'manufacturerID',
        'flags',
        'libraryDescription',
        'libraryVersion',
      ]);
      assert.equal(info.manufacturerID, 'Kolvarine'.padEnd(32));
      assert.equal(info.libraryDescription, 'Fake PKCS#11 module'.padEnd(32));
      assert.deepEqual(info.cryptokiVersion, { major: 2, minor: 40 });
      assert.deepEqual(info.libraryVersion, { major: 1, minor: 2 });
    } finally {
      fake.close();
    }
  });

  test('C_GetTokenInfo: keys in order, fixed-width fields, BigInt memory sizes', () => {
    const fake = openFake();
    try {
      const info = fake.p.C_GetTokenInfo(fake.slot);
      assert.deepEqual(Object.keys(info), [
        'label',
        'manufacturerID',
        'model',
        'serialNumber',
        'flags',
        'maxSessionCount',
        'sessionCount',
        'maxRwSessionCount',
        'rwSessionCount',
        'maxPinLen',
        'minPinLen',
        'hardwareVersion',
        'firmwareVersion',
        'utcTime',
        'totalPublicMemory',
        'freePublicMemory',
        'totalPrivateMemory',
        'freePrivateMemory',
      ]);
      assert.equal(info.label, 'fake token'.padEnd(32));
      assert.equal(info.model, 'fake'.padEnd(16));
      assert.equal(info.serialNumber, '0123456789abcdef');
      assert.equal(info.utcTime, '2026123112000000');
      assert.equal(info.maxSessionCount, 64);
      assert.equal(info.totalPublicMemory, 0x123456789n); // wider than 32 bits
      assert.equal(info.freePrivateMemory, 3000n);
    } finally {
      fake.close();
    }
  });

  test('unavailable counters read as 4294967295, unavailable sizes as the 64-bit BigInt', () => {
    const fake = openFake('tokenUnavailable=1');
    try {
      const info = fake.p.C_GetTokenInfo(fake.slot);
      const counters = ['maxSessionCount', 'sessionCount', 'maxRwSessionCount', 'rwSessionCount'];
      for (const key of counters) assert.equal(info[key], UNAVAILABLE, key);
      for (const key of [
        'totalPublicMemory',
        'freePublicMemory',
        'totalPrivateMemory',
        'freePrivateMemory',
      ]) {
        assert.equal(info[key], UNAVAILABLE_BIG, key);
      }
    } finally {
      fake.close();
    }
  });

  test('C_GetSlotList: absent means every slot, and the flag reaches the module', () => {
    const fake = openFake();
    try {
      const all = fake.p.C_GetSlotList();
      assert.equal(fake.last('C_GetSlotList').tokenPresent, '0');
      assert.deepEqual(all, [softhsm.handle(1)]);
      fake.p.C_GetSlotList(true, 'ignored');
      assert.equal(fake.last('C_GetSlotList').tokenPresent, '1');
      assert.deepEqual(fake.p.C_GetMechanismList(fake.slot), [
        mod.CKM_SHA256,
        mod.CKM_AES_ECB,
        mod.CKM_RSA_PKCS,
      ]);
      assert.deepEqual(fake.p.C_GetMechanismInfo(fake.slot, mod.CKM_AES_ECB), {
        minKeySize: 16,
        maxKeySize: 32,
        flags: mod.CKF_ENCRYPT | mod.CKF_DECRYPT,
      });
      // The mechanism type is narrowed like every Number argument.
      fake.p.C_GetMechanismInfo(fake.slot, 2 ** 32 + mod.CKM_SHA256);
      assert.equal(fake.last('C_GetMechanismInfo').type, String(mod.CKM_SHA256));
    } finally {
      fake.close();
    }
  });

  test('C_InitToken hands over the PIN and a 32-byte blank-padded label', () => {
    const fake = openFake();
    try {
      const cases = [
        { label: 'Test', field: 'Test'.padEnd(32) },
        { label: 'x'.repeat(40), field: 'x'.repeat(32) },
        { label: '', field: ' '.repeat(32) },
        { label: 'Schlüssel', field: 'Schlüssel'.padEnd(31) }, // ü is two bytes
      ];
      for (const { label, field } of cases) {
        fake.p.C_InitToken(fake.slot, 'so-pin', label);
        const call = fake.last('C_InitToken');
        assert.equal(call.label, hex(field), label);
        assert.equal(call.pin, hex('so-pin'));
        assert.equal(call.slot, '1');
      }
    } finally {
      fake.close();
    }
  });

  test('C_InitPIN and C_SetPIN pass the PIN bytes with their lengths', () => {
    const fake = openFake();
    try {
      const session = fake.p.C_OpenSession(fake.slot, mod.CKF_SERIAL_SESSION | mod.CKF_RW_SESSION);
      fake.p.C_InitPIN(session, 'pïn');
      assert.equal(fake.last('C_InitPIN').pin, hex('pïn'));
      fake.p.C_SetPIN(session, 'old', '');
      const call = fake.last('C_SetPIN');
      assert.equal(call.oldPin, hex('old'));
      assert.equal(call.newPin, ''); // an empty text, not a null pointer
    } finally {
      fake.close();
    }
  });

  test('C_WaitForSlotEvent: null without an event, the slot with one, errors thrown', () => {
    let fake = openFake();
    try {
      assert.equal(fake.p.C_WaitForSlotEvent(mod.CKF_DONT_BLOCK), null);
      const call = fake.last('C_WaitForSlotEvent');
      assert.equal(call.flags, String(mod.CKF_DONT_BLOCK));
      assert.equal(call.reserved, '-');
    } finally {
      fake.close();
    }
    fake = openFake('slotEvent=0x1234');
    try {
      assert.deepEqual(fake.p.C_WaitForSlotEvent(mod.CKF_DONT_BLOCK), softhsm.handle(0x1234));
    } finally {
      fake.close();
    }
    fake = openFake('C_WaitForSlotEvent=0x190');
    try {
      assert.throws(() => fake.p.C_WaitForSlotEvent(0), {
        message: 'CKR_CRYPTOKI_NOT_INITIALIZED:400',
      });
    } finally {
      fake.close();
    }
  });

  test('a failing list call is thrown, not answered with a partial list', () => {
    const fake = openFake('C_GetSlotList=0x5;C_GetMechanismList=0x3');
    try {
      assert.throws(() => fake.p.C_GetSlotList(), { message: 'CKR_GENERAL_ERROR:5' });
      assert.throws(() => fake.p.C_GetMechanismList(softhsm.handle(1)), {
        message: 'CKR_SLOT_ID_INVALID:3',
      });
    } finally {
      fake.close();
    }
  });

  test('argument checks: counts, kinds and lengths, in index order', () => {
    const fake = openFake();
    const { p, slot } = fake;
    const count = (expected, received) =>
      `Parameters are required. Expected ${expected} arguments, but received ${received}.`;
    const cases = [
      [() => p.C_GetSlotList(undefined), 'Argument 0 has wrong type. Should be a Boolean'],
      [() => p.C_GetSlotList(1), 'Argument 0 has wrong type. Should be a Boolean'],
      [() => p.C_GetSlotInfo(), count(1, 0)],
      [() => p.C_GetSlotInfo(slot, slot), count(1, 2)],
      [() => p.C_GetSlotInfo(1), 'Argument 0 has wrong type. Should be a Buffer'],
      [() => p.C_GetSlotInfo(Buffer.alloc(4)), 'Argument 0 has wrong length. Should be 8 bytes.'],
      [() => p.C_GetTokenInfo(Buffer.alloc(9)), 'Argument 0 has wrong length. Should be 8 bytes.'],
      [() => p.C_GetMechanismList('slot'), 'Argument 0 has wrong type. Should be a Buffer'],
      [() => p.C_GetMechanismInfo(slot), count(2, 1)],
      [() => p.C_GetMechanismInfo(slot, '1'), 'Argument 1 has wrong type. Should be a Number'],
      [() => p.C_GetMechanismInfo(1, '1'), 'Argument 0 has wrong type. Should be a Buffer'],
      [() => p.C_InitToken(slot, 'pin'), count(3, 2)],
      [() => p.C_InitToken(slot, 1234, 'label'), 'Argument 1 has wrong type. Should be a String'],
      [() => p.C_InitToken(slot, '1234', null), 'Argument 2 has wrong type. Should be a String'],
      [() => p.C_InitPIN(slot, 1234), 'Argument 1 has wrong type. Should be a String'],
      [() => p.C_SetPIN(slot, 'a', 'b', 'c'), count(3, 4)],
      [() => p.C_SetPIN(slot, 'a', Buffer.of(1)), 'Argument 2 has wrong type. Should be a String'],
      [() => p.C_WaitForSlotEvent(), count(1, 0)],
      [() => p.C_WaitForSlotEvent(true), 'Argument 0 has wrong type. Should be a Number'],
    ];
    try {
      for (const [call, message] of cases) {
        assert.throws(call, { name: 'TypeError', message }, call.toString());
      }
      // None of them reached the module.
      assert.throws(() => fake.last('C_InitToken'));
      assert.throws(() => fake.last('C_WaitForSlotEvent'));
    } finally {
      fake.close();
    }
  });
});

describe('information methods on SoftHSM2', { skip: !softhsm.available }, () => {
  test('slots, tokens and mechanisms of a real token', () => {
    const token = softhsm.createToken('kv-info');
    const { pkcs11: p, slot } = token;
    try {
      const all = p.C_GetSlotList();
      const present = p.C_GetSlotList(true);
      assert.ok(all.length >= 2, 'the initialised token and a free slot');
      assert.ok(present.some((s) => s.equals(slot)));
      for (const s of all) {
        assert.equal(s.length, 8);
        const info = p.C_GetSlotInfo(s); // each listed Buffer is accepted as it is
        assert.equal(info.slotDescription.length, 64);
        assert.equal(info.manufacturerID.length, 32);
        assert.ok(info.flags & mod.CKF_TOKEN_PRESENT);
      }

      const info = p.C_GetTokenInfo(slot);
      assert.equal(info.label, 'kv-info'.padEnd(32));
      assert.equal(info.model.length, 16);
      assert.equal(info.serialNumber.length, 16);
      assert.ok(info.flags & mod.CKF_TOKEN_INITIALIZED);
      assert.ok(info.flags & mod.CKF_USER_PIN_INITIALIZED);
      assert.match(info.utcTime, /^\d{16}$/);
      assert.equal(typeof info.totalPublicMemory, 'bigint');
      assert.equal(typeof info.maxPinLen, 'number');

      const mechanisms = p.C_GetMechanismList(slot);
      assert.ok(mechanisms.includes(mod.CKM_SHA256));
      assert.ok(mechanisms.includes(mod.CKM_AES_KEY_GEN));
      const aes = p.C_GetMechanismInfo(slot, mod.CKM_AES_KEY_GEN);
      assert.equal(aes.minKeySize, 16);
      assert.equal(aes.maxKeySize, 32);
      assert.ok(aes.flags & mod.CKF_GENERATE);
      assert.throws(() => p.C_GetMechanismInfo(slot, 0x7fffffff), {
        message: 'CKR_MECHANISM_INVALID:112',
      });
      assert.throws(() => p.C_GetTokenInfo(softhsm.handle(0xfffffff0)), {
        message: 'CKR_SLOT_ID_INVALID:3',
      });
    } finally {
      token.close();
    }
  });

  test('token initialisation, user PIN and PIN change through the addon', () => {
    const token = softhsm.createToken('kv-init');
    const { pkcs11: p } = token;
    try {
      const free = p
        .C_GetSlotList()
        .find((s) => !(p.C_GetTokenInfo(s).flags & mod.CKF_TOKEN_INITIALIZED));
      assert.ok(free !== undefined, 'SoftHSM2 offers a free slot');
      p.C_InitToken(free, '11112222', 'Test');
      const info = p.C_GetTokenInfo(free);
      assert.equal(info.label, 'Test'.padEnd(32));
      assert.ok(info.flags & mod.CKF_TOKEN_INITIALIZED);
      assert.ok(!(info.flags & mod.CKF_USER_PIN_INITIALIZED));

      // Re-initialising needs the SO PIN.
      assert.throws(() => p.C_InitToken(free, 'wrong-pin', 'Test'), {
        message: 'CKR_PIN_INCORRECT:160',
      });

      const session = p.C_OpenSession(free, mod.CKF_SERIAL_SESSION | mod.CKF_RW_SESSION);
      p.C_Login(session, mod.CKU_SO, '11112222');
      p.C_InitPIN(session, '5555');
      p.C_Logout(session);
      assert.ok(p.C_GetTokenInfo(free).flags & mod.CKF_USER_PIN_INITIALIZED);

      p.C_Login(session, mod.CKU_USER, '5555');
      assert.throws(() => p.C_SetPIN(session, 'not-it', '6666'), {
        message: 'CKR_PIN_INCORRECT:160',
      });
      p.C_SetPIN(session, '5555', '6666');
      p.C_Logout(session);
      assert.throws(() => p.C_Login(session, mod.CKU_USER, '5555'), {
        message: 'CKR_PIN_INCORRECT:160',
      });
      p.C_Login(session, mod.CKU_USER, '6666');
      p.C_Logout(session);
    } finally {
      token.close();
    }
  });
});

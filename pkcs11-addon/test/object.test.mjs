// Object and attribute methods against SoftHSM2: creating, copying and
// destroying objects, reading and writing attributes (dates included), and
// searching in pages.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { createToken, skip } from './softhsm.mjs';

const rvError = (name, code) => ({ message: `${name}:${code}` });

describe('object methods on SoftHSM2', { skip }, () => {
  let token, p, m, session;

  before(() => {
    token = createToken('kv-object');
    ({ pkcs11: p, mod: m } = token);
    session = token.openUserSession();
  });
  after(() => token?.close());

  function dataObject(label, value = 'payload', extra = []) {
    return p.C_CreateObject(session, [
      { type: m.CKA_CLASS, value: m.CKO_DATA },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_LABEL, value: label },
      { type: m.CKA_VALUE, value: Buffer.from(value) },
      ...extra,
    ]);
  }

  function secretKey(extra) {
    return p.C_CreateObject(session, [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_GENERIC_SECRET },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_VALUE, value: Buffer.alloc(32, 0x11) },
      ...extra,
    ]);
  }

  test('reading attributes gives back the same template Array with values', () => {
    const object = dataObject('first');
    assert.equal(object.length, 8);
    const template = [{ type: m.CKA_LABEL }, { type: m.CKA_VALUE }, { type: m.CKA_CLASS }];
    const result = p.C_GetAttributeValue(session, object, template);
    assert.equal(result, template);
    assert.deepEqual(template[0].value, Buffer.from('first'));
    assert.deepEqual(template[1].value, Buffer.from('payload'));
    const cls = Buffer.alloc(8);
    cls.writeBigUInt64LE(BigInt(m.CKO_DATA));
    assert.deepEqual(template[2].value, cls);
  });

  test('writing an attribute, copying with a changed label and destroying', () => {
    const object = dataObject('before');
    assert.equal(
      p.C_SetAttributeValue(session, object, [{ type: m.CKA_LABEL, value: 'after' }]),
      undefined,
    );
    assert.deepEqual(
      p.C_GetAttributeValue(session, object, [{ type: m.CKA_LABEL }])[0].value,
      Buffer.from('after'),
    );

    const copy = p.C_CopyObject(session, object, [{ type: m.CKA_LABEL, value: 'copy' }]);
    assert.notDeepEqual(copy, object);
    const [label, value] = p.C_GetAttributeValue(session, copy, [
      { type: m.CKA_LABEL },
      { type: m.CKA_VALUE },
    ]);
    assert.deepEqual(label.value, Buffer.from('copy'));
    assert.deepEqual(value.value, Buffer.from('payload'));

    assert.equal(p.C_DestroyObject(session, copy), undefined);
    assert.throws(
      () => p.C_GetAttributeValue(session, copy, [{ type: m.CKA_LABEL }]),
      rvError('CKR_OBJECT_HANDLE_INVALID', 130),
    );
    assert.throws(
      () => p.C_DestroyObject(session, copy),
      rvError('CKR_OBJECT_HANDLE_INVALID', 130),
    );
    // The original is untouched.
    assert.deepEqual(
      p.C_GetAttributeValue(session, object, [{ type: m.CKA_LABEL }])[0].value,
      Buffer.from('after'),
    );
  });

  test('a sensitive value throws and the template gets no value', () => {
    const key = secretKey([
      { type: m.CKA_SENSITIVE, value: true },
      { type: m.CKA_LABEL, value: 'secret' },
    ]);
    const template = [{ type: m.CKA_LABEL }, { type: m.CKA_VALUE }];
    assert.throws(
      () => p.C_GetAttributeValue(session, key, template),
      rvError('CKR_ATTRIBUTE_SENSITIVE', 17),
    );
    assert.ok(!('value' in template[0]));
    assert.ok(!('value' in template[1]));
    // The label alone is readable; the sensitive flag reads back as one byte.
    const [label, sensitive] = p.C_GetAttributeValue(session, key, [
      { type: m.CKA_LABEL },
      { type: m.CKA_SENSITIVE },
    ]);
    assert.deepEqual(label.value, Buffer.from('secret'));
    assert.deepEqual(sensitive.value, Buffer.from([1]));
  });

  test('an attribute the object does not have throws CKR_ATTRIBUTE_TYPE_INVALID', () => {
    const object = dataObject('no modulus');
    assert.throws(
      () => p.C_GetAttributeValue(session, object, [{ type: m.CKA_MODULUS }]),
      rvError('CKR_ATTRIBUTE_TYPE_INVALID', 18),
    );
  });

  // SoftHSM2 answers CKR_GENERAL_ERROR when a set date is read back, so the
  // round trip of dates is tested against the fake module (fake.test.mjs).
  test('dates: an empty one read back, and too short a text', () => {
    // An empty date (the default of a key without one) is not a CK_DATE.
    const undated = secretKey([]);
    assert.throws(() => p.C_GetAttributeValue(session, undated, [{ type: m.CKA_END_DATE }]), {
      name: 'TypeError',
      message: 'Attribute 0x00000111 has wrong length. Should be 8, but is 0',
    });

    assert.throws(() => secretKey([{ type: m.CKA_START_DATE, value: '2024' }]), {
      name: 'TypeError',
      message:
        'Attribute with type 0x00000110 is not convertible to CK_DATE. The length of the data should be at least 8 bytes.',
    });
  });

  test('search in pages, then an empty page', () => {
    const application = `pages-${process.pid}`;
    const made = [];
    for (let i = 0; i < 5; ++i)
      made.push(dataObject(`page ${i}`, 'x', [{ type: m.CKA_APPLICATION, value: application }]));
    dataObject('elsewhere', 'x', [{ type: m.CKA_APPLICATION, value: 'other' }]);

    p.C_FindObjectsInit(session, [
      { type: m.CKA_CLASS, value: m.CKO_DATA },
      { type: m.CKA_APPLICATION, value: application },
    ]);
    const pages = [
      p.C_FindObjects(session, 2),
      p.C_FindObjects(session, 2),
      p.C_FindObjects(session, 2),
    ];
    assert.deepEqual(
      pages.map((page) => page.length),
      [2, 2, 1],
    );
    assert.deepEqual(p.C_FindObjects(session, 10), []);
    p.C_FindObjectsFinal(session);

    const found = pages
      .flat()
      .map((h) => h.toString('hex'))
      .sort();
    assert.deepEqual(found, made.map((h) => h.toString('hex')).sort());
    for (const h of pages.flat()) assert.equal(h.length, 8);

    // Without a search running, the module says so.
    assert.throws(() => p.C_FindObjects(session, 1), rvError('CKR_OPERATION_NOT_INITIALIZED', 145));
  });

  test('argument checks come before any call', () => {
    const object = dataObject('checks');
    const cases = [
      [
        () => p.C_GetAttributeValue(session, object),
        'Parameters are required. Expected 3 arguments, but received 2.',
      ],
      [
        () => p.C_DestroyObject(session, object, object),
        'Parameters are required. Expected 2 arguments, but received 3.',
      ],
      [
        () => p.C_DestroyObject(session, Buffer.alloc(4)),
        'Argument 1 has wrong length. Should be 8 bytes.',
      ],
      [() => p.C_CreateObject(session, {}), 'Argument 1 has wrong type. Should be an Array'],
      [() => p.C_CreateObject(session, [7]), 'Element 0 has wrong type. Should be an Object'],
      [
        () => p.C_CreateObject(session, [{ type: 'label' }]),
        "Element 0 has wrong type. Property 'type' should be a Number",
      ],
      [
        () =>
          p.C_CreateObject(session, [
            { type: m.CKA_LABEL, value: 'ok' },
            { type: m.CKA_START_DATE, value: new Date() },
          ]),
        "Element 1 has wrong type. Property 'value' should be a Number, Boolean, String or Buffer",
      ],
      [() => p.C_FindObjects(session, '10'), 'Argument 1 has wrong type. Should be a Number'],
      [
        () => p.C_FindObjectsFinal(),
        'Parameters are required. Expected 1 arguments, but received 0.',
      ],
    ];
    for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  });
});

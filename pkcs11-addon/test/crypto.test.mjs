// Cryptographic operations against SoftHSM2, synchronous and callback forms,
// cross-checked with Node's own crypto where the result is predictable.
import assert from 'node:assert/strict';
import {
  createCipheriv,
  createHash,
  createHmac,
  createPublicKey,
  verify as nodeVerify,
} from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { viaCallback } from './async.mjs';
import { createToken, skip } from './softhsm.mjs';

// DER of the OID of the NIST P-256 curve.
const P256 = Buffer.from('06082a8648ce3d030107', 'hex');

const rvError = (name, code) => ({ message: `${name}:${code}` });

describe('cryptographic operations on SoftHSM2', { skip }, () => {
  let token, p, m, session;

  before(() => {
    token = createToken('kv-crypto');
    ({ pkcs11: p, mod: m } = token);
    session = token.openUserSession();
  });
  after(() => token?.close());

  function aesKey(extra = []) {
    return p.C_GenerateKey(session, { mechanism: m.CKM_AES_KEY_GEN }, [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_AES },
      { type: m.CKA_VALUE_LEN, value: 32 },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_ENCRYPT, value: true },
      { type: m.CKA_DECRYPT, value: true },
      { type: m.CKA_SENSITIVE, value: false },
      { type: m.CKA_EXTRACTABLE, value: true },
      ...extra,
    ]);
  }

  function attribute(object, type) {
    return p.C_GetAttributeValue(session, object, [{ type }])[0].value;
  }

  function ecTemplates() {
    return [
      [
        { type: m.CKA_TOKEN, value: false },
        { type: m.CKA_EC_PARAMS, value: P256 },
        { type: m.CKA_VERIFY, value: true },
      ],
      [
        { type: m.CKA_TOKEN, value: false },
        { type: m.CKA_SIGN, value: true },
        { type: m.CKA_DERIVE, value: true },
        { type: m.CKA_SENSITIVE, value: true },
      ],
    ];
  }

  function ecKeyPair() {
    const [pub, priv] = ecTemplates();
    return p.C_GenerateKeyPair(session, { mechanism: m.CKM_EC_KEY_PAIR_GEN }, pub, priv);
  }

  // The raw uncompressed point of an EC public key (CKA_EC_POINT is a DER
  // OCTET STRING around it).
  function ecPoint(publicKey) {
    const der = attribute(publicKey, m.CKA_EC_POINT);
    assert.equal(der[0], 0x04);
    return der.subarray(2);
  }

  test('AES-ECB encryption fills the caller Buffer and answers the bytes written', () => {
    const key = aesKey();
    const data = Buffer.from('0123456789abcdef');
    const expected = createCipheriv('aes-256-ecb', attribute(key, m.CKA_VALUE), null)
      .setAutoPadding(false)
      .update(data);

    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const small = Buffer.alloc(8);
    assert.throws(() => p.C_Encrypt(session, data, small), rvError('CKR_BUFFER_TOO_SMALL', 336));
    // A too-small Buffer leaves the operation running (PKCS#11 5.2).
    const out = Buffer.alloc(16);
    assert.equal(p.C_Encrypt(session, data, out), 16);
    assert.deepEqual(out, expected);

    p.C_DecryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const plain = Buffer.alloc(32);
    const n = p.C_Decrypt(session, out, plain);
    assert.equal(n, 16);
    assert.deepEqual(plain.subarray(0, n), data);
  });

  test('AES-CBC-PAD in parts: updates and final answer what they wrote', () => {
    const key = aesKey();
    const iv = Buffer.alloc(16, 7);
    const data = Buffer.from('twenty-one bytes long');
    const expected = createCipheriv('aes-256-cbc', attribute(key, m.CKA_VALUE), iv).update(data);
    const mechanism = { mechanism: m.CKM_AES_CBC_PAD, parameter: iv };

    p.C_EncryptInit(session, mechanism, key);
    const out = Buffer.alloc(64);
    let n = p.C_EncryptUpdate(session, data, out);
    assert.equal(n, 16);
    n += p.C_EncryptFinal(session, out.subarray(n));
    assert.equal(n, 32);
    assert.deepEqual(out.subarray(0, 16), expected.subarray(0, 16));

    p.C_DecryptInit(session, mechanism, key);
    const plain = Buffer.alloc(64);
    let k = p.C_DecryptUpdate(session, out.subarray(0, n), plain);
    k += p.C_DecryptFinal(session, plain.subarray(k));
    assert.deepEqual(plain.subarray(0, k), data);
  });

  test('SHA-256 digest in one part and in several', () => {
    const data = Buffer.from('digest me');
    const expected = createHash('sha256').update(data).update(data).digest();
    const whole = Buffer.concat([data, data]);

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    const out = Buffer.alloc(48);
    assert.equal(p.C_Digest(session, whole, out), 32);
    assert.deepEqual(out.subarray(0, 32), expected);

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_DigestUpdate(session, data);
    p.C_DigestUpdate(session, data);
    const final = Buffer.alloc(32);
    assert.equal(p.C_DigestFinal(session, final), 32);
    assert.deepEqual(final, expected);
  });

  test('an empty Buffer is no data, not a missing one', async () => {
    const empty = createHash('sha256').digest();
    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    const out = Buffer.alloc(32);
    assert.equal(p.C_Digest(session, Buffer.alloc(0), out), 32);
    assert.deepEqual(out, empty);

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_DigestUpdate(session, Buffer.alloc(0));
    assert.equal(await viaCallback(p, 'C_DigestFinalCallback', session, out.fill(0)), 32);
    assert.deepEqual(out, empty);

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    assert.equal(
      await viaCallback(p, 'C_DigestCallback', session, Buffer.alloc(0), out.fill(0)),
      32,
    );
    assert.deepEqual(out, empty);
  });

  test('ECDSA: the signature length can be less than the Buffer; a changed signature throws', () => {
    const { publicKey, privateKey } = ecKeyPair();
    const text = Buffer.from('signed text');
    const hash = createHash('sha256').update(text).digest();

    p.C_SignInit(session, { mechanism: m.CKM_ECDSA }, privateKey);
    const signature = Buffer.alloc(128);
    const n = p.C_Sign(session, hash, signature);
    assert.equal(n, 64);
    const sig = signature.subarray(0, n);

    // Node checks the same signature against the token's public point.
    const spki = Buffer.concat([
      Buffer.from('3059301306072a8648ce3d020106082a8648ce3d030107034200', 'hex'),
      ecPoint(publicKey),
    ]);
    const nodeKey = createPublicKey({ key: spki, format: 'der', type: 'spki' });
    assert.ok(nodeVerify('sha256', text, { key: nodeKey, dsaEncoding: 'ieee-p1363' }, sig));

    p.C_VerifyInit(session, { mechanism: m.CKM_ECDSA }, publicKey);
    assert.equal(p.C_Verify(session, hash, sig), true);

    const bad = Buffer.from(sig);
    bad[10] ^= 0x01;
    p.C_VerifyInit(session, { mechanism: m.CKM_ECDSA }, publicKey);
    assert.throws(() => p.C_Verify(session, hash, bad), rvError('CKR_SIGNATURE_INVALID', 192));
  });

  test('RSA PKCS#1 v1.5 with SHA-256, in parts, checked by Node', () => {
    const { privateKey, publicKey } = p.C_GenerateKeyPair(
      session,
      { mechanism: m.CKM_RSA_PKCS_KEY_PAIR_GEN },
      [
        { type: m.CKA_TOKEN, value: false },
        { type: m.CKA_MODULUS_BITS, value: 2048 },
        { type: m.CKA_PUBLIC_EXPONENT, value: Buffer.from([1, 0, 1]) },
        { type: m.CKA_VERIFY, value: true },
      ],
      [
        { type: m.CKA_TOKEN, value: false },
        { type: m.CKA_SIGN, value: true },
      ],
    );
    const data = Buffer.from('a message signed with RSA');

    p.C_SignInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, privateKey);
    p.C_SignUpdate(session, data.subarray(0, 5));
    p.C_SignUpdate(session, data.subarray(5));
    const signature = Buffer.alloc(512);
    const n = p.C_SignFinal(session, signature);
    assert.equal(n, 256);
    const sig = signature.subarray(0, n);

    const jwk = {
      kty: 'RSA',
      n: attribute(publicKey, m.CKA_MODULUS).toString('base64url'),
      e: attribute(publicKey, m.CKA_PUBLIC_EXPONENT).toString('base64url'),
    };
    assert.ok(nodeVerify('sha256', data, createPublicKey({ key: jwk, format: 'jwk' }), sig));

    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, publicKey);
    p.C_VerifyUpdate(session, data);
    assert.equal(p.C_VerifyFinal(session, sig), true);

    const bad = Buffer.from(sig);
    bad[0] ^= 0x80;
    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_RSA_PKCS }, publicKey);
    p.C_VerifyUpdate(session, data);
    assert.throws(() => p.C_VerifyFinal(session, bad), rvError('CKR_SIGNATURE_INVALID', 192));
  });

  test('key pair results: private key first when synchronous, public key first by callback', async () => {
    const pair = ecKeyPair();
    assert.deepEqual(Object.keys(pair), ['privateKey', 'publicKey']);
    for (const key of Object.values(pair)) assert.equal(key.length, 8);
    assert.deepEqual(attribute(pair.privateKey, m.CKA_CLASS), ulong(m.CKO_PRIVATE_KEY));
    assert.deepEqual(attribute(pair.publicKey, m.CKA_CLASS), ulong(m.CKO_PUBLIC_KEY));

    const [pub, priv] = ecTemplates();
    const later = await viaCallback(
      p,
      'C_GenerateKeyPairCallback',
      session,
      { mechanism: m.CKM_EC_KEY_PAIR_GEN },
      pub,
      priv,
    );
    assert.deepEqual(Object.keys(later), ['publicKey', 'privateKey']);
    assert.deepEqual(attribute(later.privateKey, m.CKA_CLASS), ulong(m.CKO_PRIVATE_KEY));
    assert.deepEqual(attribute(later.publicKey, m.CKA_CLASS), ulong(m.CKO_PUBLIC_KEY));
  });

  test('AES key wrap: the wrapped length, then unwrapping gives back the same key', () => {
    const kek = aesKey([
      { type: m.CKA_WRAP, value: true },
      { type: m.CKA_UNWRAP, value: true },
    ]);
    const key = aesKey();
    const out = Buffer.alloc(64);
    const n = p.C_WrapKey(session, { mechanism: m.CKM_AES_KEY_WRAP }, kek, key, out);
    assert.equal(n, 40);
    assert.throws(
      () => p.C_WrapKey(session, { mechanism: m.CKM_AES_KEY_WRAP }, kek, key, Buffer.alloc(16)),
      rvError('CKR_BUFFER_TOO_SMALL', 336),
    );

    const unwrapped = p.C_UnwrapKey(
      session,
      { mechanism: m.CKM_AES_KEY_WRAP },
      kek,
      out.subarray(0, n),
      unwrapTemplate(),
    );
    assert.equal(unwrapped.length, 8);
    assert.notDeepEqual(unwrapped, key);
    assert.deepEqual(attribute(unwrapped, m.CKA_VALUE), attribute(key, m.CKA_VALUE));
  });

  function unwrapTemplate() {
    return [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_AES },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_SENSITIVE, value: false },
      { type: m.CKA_EXTRACTABLE, value: true },
    ];
  }

  function deriveTemplate() {
    return [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_GENERIC_SECRET },
      { type: m.CKA_VALUE_LEN, value: 32 },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_SENSITIVE, value: false },
      { type: m.CKA_EXTRACTABLE, value: true },
    ];
  }

  function ecdh(publicData) {
    return {
      mechanism: m.CKM_ECDH1_DERIVE,
      parameter: { type: m.CK_PARAMS_EC_DH, kdf: m.CKD_NULL, publicData },
    };
  }

  test('ECDH: both sides derive the same secret, synchronously and by callback', async () => {
    const alice = ecKeyPair();
    const bob = ecKeyPair();
    const a = p.C_DeriveKey(
      session,
      ecdh(ecPoint(bob.publicKey)),
      alice.privateKey,
      deriveTemplate(),
    );
    const b = await viaCallback(
      p,
      'C_DeriveKeyCallback',
      session,
      ecdh(ecPoint(alice.publicKey)),
      bob.privateKey,
      deriveTemplate(),
    );
    assert.equal(b.length, 8);
    const secret = attribute(a, m.CKA_VALUE);
    assert.equal(secret.length, 32);
    assert.deepEqual(attribute(b, m.CKA_VALUE), secret);
  });

  test('callback forms of digest, encryption and decryption', async () => {
    const key = aesKey();
    const data = Buffer.from('callback forms!!');

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    const digest = Buffer.alloc(32);
    assert.equal(await viaCallback(p, 'C_DigestCallback', session, data, digest), 32);
    assert.deepEqual(digest, createHash('sha256').update(data).digest());

    p.C_DigestInit(session, { mechanism: m.CKM_SHA256 });
    p.C_DigestUpdate(session, data);
    const final = Buffer.alloc(32);
    assert.equal(await viaCallback(p, 'C_DigestFinalCallback', session, final), 32);
    assert.deepEqual(final, digest);

    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    await assert.rejects(
      viaCallback(p, 'C_EncryptCallback', session, data, Buffer.alloc(4)),
      rvError('CKR_BUFFER_TOO_SMALL', 336),
    );
    const cipher = Buffer.alloc(16);
    assert.equal(await viaCallback(p, 'C_EncryptCallback', session, data, cipher), 16);

    p.C_DecryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const plain = Buffer.alloc(16);
    assert.equal(await viaCallback(p, 'C_DecryptCallback', session, cipher, plain), 16);
    assert.deepEqual(plain, data);

    p.C_EncryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    const parts = Buffer.alloc(16);
    assert.equal(p.C_EncryptUpdate(session, data, parts), 16);
    assert.equal(await viaCallback(p, 'C_EncryptFinalCallback', session, Buffer.alloc(16)), 0);
    assert.deepEqual(parts, cipher);

    p.C_DecryptInit(session, { mechanism: m.CKM_AES_ECB }, key);
    assert.equal(p.C_DecryptUpdate(session, cipher, plain), 16);
    assert.equal(await viaCallback(p, 'C_DecryptFinalCallback', session, Buffer.alloc(16)), 0);
  });

  test('callback forms of signing and verification; a bad signature is an error, never false', async () => {
    const { publicKey, privateKey } = ecKeyPair();
    // SoftHSM2 has no ECDSA with built-in hashing: the data is the hash.
    const data = createHash('sha256').update('signed by callback').digest();

    p.C_SignInit(session, { mechanism: m.CKM_ECDSA }, privateKey);
    const signature = Buffer.alloc(128);
    const n = await viaCallback(p, 'C_SignCallback', session, data, signature);
    assert.equal(n, 64);
    const sig = signature.subarray(0, n);

    p.C_VerifyInit(session, { mechanism: m.CKM_ECDSA }, publicKey);
    assert.equal(await viaCallback(p, 'C_VerifyCallback', session, data, sig), true);

    const bad = Buffer.from(sig);
    bad[40] ^= 0x04;
    p.C_VerifyInit(session, { mechanism: m.CKM_ECDSA }, publicKey);
    await assert.rejects(
      viaCallback(p, 'C_VerifyCallback', session, data, bad),
      rvError('CKR_SIGNATURE_INVALID', 192),
    );

    // Multi-part signing with HMAC-SHA-256, which Node can recompute.
    const secret = Buffer.from('an HMAC key of thirty-two bytes!');
    const hmacKey = p.C_CreateObject(session, [
      { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
      { type: m.CKA_KEY_TYPE, value: m.CKK_GENERIC_SECRET },
      { type: m.CKA_TOKEN, value: false },
      { type: m.CKA_SIGN, value: true },
      { type: m.CKA_VERIFY, value: true },
      { type: m.CKA_VALUE, value: secret },
    ]);
    const mac = createHmac('sha256', secret).update(data).update(data).digest();
    p.C_SignInit(session, { mechanism: m.CKM_SHA256_HMAC }, hmacKey);
    p.C_SignUpdate(session, data);
    p.C_SignUpdate(session, data);
    const final = Buffer.alloc(40);
    assert.equal(await viaCallback(p, 'C_SignFinalCallback', session, final), 32);
    assert.deepEqual(final.subarray(0, 32), mac);

    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_HMAC }, hmacKey);
    p.C_VerifyUpdate(session, Buffer.concat([data, data]));
    assert.equal(await viaCallback(p, 'C_VerifyFinalCallback', session, mac), true);

    const badMac = Buffer.from(mac);
    badMac[0] ^= 1;
    p.C_VerifyInit(session, { mechanism: m.CKM_SHA256_HMAC }, hmacKey);
    p.C_VerifyUpdate(session, data);
    p.C_VerifyUpdate(session, data);
    await assert.rejects(
      viaCallback(p, 'C_VerifyFinalCallback', session, badMac),
      rvError('CKR_SIGNATURE_INVALID', 192),
    );
  });

  test('callback forms of key generation, wrapping and unwrapping', async () => {
    const key = await viaCallback(
      p,
      'C_GenerateKeyCallback',
      session,
      { mechanism: m.CKM_AES_KEY_GEN },
      [
        { type: m.CKA_CLASS, value: m.CKO_SECRET_KEY },
        { type: m.CKA_KEY_TYPE, value: m.CKK_AES },
        { type: m.CKA_VALUE_LEN, value: 16 },
        { type: m.CKA_TOKEN, value: false },
        { type: m.CKA_SENSITIVE, value: false },
        { type: m.CKA_EXTRACTABLE, value: true },
      ],
    );
    assert.equal(key.length, 8);
    assert.equal(attribute(key, m.CKA_VALUE).length, 16);

    const kek = aesKey([
      { type: m.CKA_WRAP, value: true },
      { type: m.CKA_UNWRAP, value: true },
    ]);
    const out = Buffer.alloc(40);
    const n = await viaCallback(
      p,
      'C_WrapKeyCallback',
      session,
      { mechanism: m.CKM_AES_KEY_WRAP },
      kek,
      key,
      out,
    );
    assert.equal(n, 24);
    const unwrapped = await viaCallback(
      p,
      'C_UnwrapKeyCallback',
      session,
      { mechanism: m.CKM_AES_KEY_WRAP },
      kek,
      out.subarray(0, n),
      unwrapTemplate(),
    );
    assert.deepEqual(attribute(unwrapped, m.CKA_VALUE), attribute(key, m.CKA_VALUE));

    await assert.rejects(
      viaCallback(
        p,
        'C_UnwrapKeyCallback',
        session,
        { mechanism: m.CKM_AES_KEY_WRAP },
        kek,
        Buffer.alloc(24),
        unwrapTemplate(),
      ),
      /^Error: CKR_/,
    );
  });

  test('many callback calls in flight, one session each, each answered once and rightly', async () => {
    const sessions = Array.from({ length: 32 }, () => token.openSession());
    const inputs = sessions.map((_, i) => Buffer.from(`message number ${i}`));
    const outputs = sessions.map(() => Buffer.alloc(32));
    sessions.forEach((s) => p.C_DigestInit(s, { mechanism: m.CKM_SHA256 }));
    const lengths = await Promise.all(
      sessions.map((s, i) => viaCallback(p, 'C_DigestCallback', s, inputs[i], outputs[i])),
    );
    assert.deepEqual(
      lengths,
      sessions.map(() => 32),
    );
    outputs.forEach((out, i) =>
      assert.deepEqual(out, createHash('sha256').update(inputs[i]).digest()),
    );
    sessions.forEach((s) => p.C_CloseSession(s));
  });

  test('argument checks come before any call', () => {
    const data = Buffer.alloc(16);
    const cases = [
      [
        () => p.C_Encrypt(session, data, data, data),
        'Parameters are required. Expected 3 arguments, but received 4.',
      ],
      [() => p.C_Encrypt(session, 16, data), 'Argument 1 has wrong type. Should be a Buffer'],
      [
        () => p.C_Encrypt(Buffer.alloc(4), data, data),
        'Argument 0 has wrong length. Should be 8 bytes.',
      ],
      [
        () => p.C_EncryptCallback(session, data, data),
        'Parameters are required. Expected 4 arguments, but received 3.',
      ],
      [
        () => p.C_EncryptCallback(session, data, data, {}),
        'Argument 3 has wrong type. Should be a Function',
      ],
      [
        () => p.C_SignFinalCallback(session, data, 1),
        'Argument 2 has wrong type. Should be a Function',
      ],
      [
        () => p.C_GenerateKeyPairCallback(session, { mechanism: 1 }, [], [], null),
        'Argument 4 has wrong type. Should be a Function',
      ],
      [
        () => p.C_WrapKeyCallback(session, { mechanism: 1 }, session, session, data, 'x'),
        'Argument 5 has wrong type. Should be a Function',
      ],
      [
        () => p.C_EncryptInit(session, 'AES', session),
        'Argument 1 has wrong type. Should be an Object',
      ],
      [
        () => p.C_GenerateKey(session, { mechanism: 1 }, {}),
        'Argument 2 has wrong type. Should be an Array',
      ],
    ];
    for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  });
});

function ulong(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

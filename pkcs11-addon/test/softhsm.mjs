// A SoftHSM2 token for the addon's end-to-end tests. Each call of createToken
// makes its own token folder and configuration (SOFTHSM2_CONF is set for this
// process before the module is first loaded), initialises one token on a free
// slot and hands back the addon bound to SoftHSM2 with helpers around it.
//
// Environment: KV_PKCS11_ADDON (the built pkcs11.node) and KV_SOFTHSM2_MODULE
// (libsofthsm2.so). Without them `available` is false and tests skip.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const require = createRequire(import.meta.url);

export const addonPath = setting('KV_PKCS11_ADDON');
export const modulePath = setting('KV_SOFTHSM2_MODULE');
export const available = addonPath !== '' && modulePath !== '' && hasSoftHsmUtil();

// For node:test's `skip` option: false when SoftHSM2 and the addon are there,
// else the reason. Under CI=true a missing one is a failure, not a skip.
export const skip = available ? false : missing('SoftHSM2 or the addon');

// A path from the environment; CMake hands over "<name>-NOTFOUND" for a
// library it did not find.
function setting(name) {
  const value = process.env[name] ?? '';
  return value.endsWith('-NOTFOUND') ? '' : value;
}

export function missing(what) {
  const reason = `${what} not available (KV_PKCS11_ADDON, KV_SOFTHSM2_MODULE, softhsm2-util)`;
  if (process.env.CI === 'true') throw new Error(reason);
  return reason;
}

export const SO_PIN = '12345678';
export const USER_PIN = '87654321';

let addon = null;
// The addon's exports (the PKCS11 class and the constants), loaded once.
export function loadAddon() {
  if (addon === null) addon = require(resolve(addonPath));
  return addon;
}

function hasSoftHsmUtil() {
  try {
    execFileSync('softhsm2-util', ['--version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// SoftHSM2 reads its configuration once, when the module is initialised, so
// one folder serves every token of this process.
let folder = null;
function tokenFolder() {
  if (folder !== null) return folder;
  folder = mkdtempSync(join(tmpdir(), 'kv-softhsm-'));
  const tokens = join(folder, 'tokens');
  mkdirSync(tokens);
  const conf = join(folder, 'softhsm2.conf');
  writeFileSync(
    conf,
    `directories.tokendir = ${tokens}\nobjectstore.backend = file\nlog.level = ERROR\n`,
  );
  process.env.SOFTHSM2_CONF = conf;
  process.on('exit', () => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// An 8-byte slot or object handle from a number.
export function handle(value) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(value));
  return b;
}

// Initialises a fresh token with the given label; returns its slot id as a
// handle Buffer. Must run before the module is initialised in this process,
// or SoftHSM2 will not see the new token until it is initialised again.
export function initToken(label = 'kv-test') {
  tokenFolder();
  const out = execFileSync(
    'softhsm2-util',
    ['--init-token', '--free', '--label', label, '--so-pin', SO_PIN, '--pin', USER_PIN],
    { encoding: 'utf8', env: process.env },
  );
  const m = /reassigned to slot (\d+)/.exec(out);
  if (m === null) throw new Error(`softhsm2-util: no slot in: ${out}`);
  return handle(m[1]);
}

// A token and a loaded, initialised module: with `locking` (the default)
// initialised with CKF_OS_LOCKING_OK, otherwise with C_Initialize() alone, so
// that SoftHSM2 may assume that calls never overlap. Returns
//   { pkcs11, mod, slot, openSession(rw = true), openUserSession(), close() }
// where mod holds the constants, openSession opens a serial session (read-write
// by default) and openUserSession a read-write one logged in as the user.
// SoftHSM2 keeps one state per process: close one token before making the next.
export function createToken(label = 'kv-test', { locking = true } = {}) {
  const slot = initToken(label);
  const mod = loadAddon();
  const pkcs11 = new mod.PKCS11();
  pkcs11.load(modulePath);
  if (locking) pkcs11.C_Initialize({ flags: mod.CKF_OS_LOCKING_OK });
  else pkcs11.C_Initialize();
  const token = {
    pkcs11,
    mod,
    slot,
    openSession(rw = true) {
      const flags = mod.CKF_SERIAL_SESSION | (rw ? mod.CKF_RW_SESSION : 0);
      const session = pkcs11.C_OpenSession(slot, flags);
      return session;
    },
    openUserSession() {
      const session = token.openSession(true);
      pkcs11.C_Login(session, mod.CKU_USER, USER_PIN);
      return session;
    },
    close() {
      try {
        pkcs11.C_CloseAllSessions(slot);
      } catch {
        // already closed, or never opened
      }
      try {
        pkcs11.C_Finalize();
      } finally {
        pkcs11.close();
      }
    },
  };
  return token;
}

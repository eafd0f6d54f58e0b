// The fake PKCS#11 module for the end-to-end tests, loaded through the addon
// and initialised with a script (KV_FAKE_P11_SCRIPT); its call records are
// read back from a log file of its own. The fake's state is per process, so
// one at a time.
//
// Environment: KV_FAKE_PKCS11 (the built fake) and KV_PKCS11_ADDON.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { handle, loadAddon } from './softhsm.mjs';

export const fakePath = process.env.KV_FAKE_PKCS11 ?? '';

export function openFake(script = '') {
  const dir = mkdtempSync(join(tmpdir(), 'kv-fake-'));
  const logPath = join(dir, 'calls.log');
  process.env.KV_FAKE_P11_LOG = logPath;
  process.env.KV_FAKE_P11_SCRIPT = script;
  const p = new (loadAddon().PKCS11)();
  p.load(fakePath);
  p.C_Initialize();
  return {
    p,
    dir,
    slot: handle(1), // the fake's one slot
    // The last record of `name`, as a map of its key=value fields.
    last(name) {
      const lines = readFileSync(logPath, 'utf8').split('\n');
      const line = lines.filter((l) => l.startsWith(`${name} `) || l === name).at(-1);
      assert.ok(line !== undefined, `no call of ${name}`);
      return Object.fromEntries(
        line
          .split(' ')
          .slice(1)
          .map((f) => f.split('=')),
      );
    },
    close() {
      p.C_Finalize();
      p.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

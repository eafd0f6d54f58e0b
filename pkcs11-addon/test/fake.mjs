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

// `init` is the argument of C_Initialize (none by default).
export function openFake(script = '', init = undefined) {
  const dir = mkdtempSync(join(tmpdir(), 'kv-fake-'));
  const logPath = join(dir, 'calls.log');
  process.env.KV_FAKE_P11_LOG = logPath;
  process.env.KV_FAKE_P11_SCRIPT = script;
  const p = new (loadAddon().PKCS11)();
  p.load(fakePath);
  p.C_Initialize(init);
  // Every record of `name`, in call order, each a map of its key=value fields.
  const records = (name) =>
    readFileSync(logPath, 'utf8')
      .split('\n')
      .filter((l) => l.startsWith(`${name} `) || l === name)
      .map((line) =>
        Object.fromEntries(
          line
            .split(' ')
            .slice(1)
            .map((f) => f.split('=')),
        ),
      );
  return {
    p,
    dir,
    slot: handle(1), // the fake's one slot
    records,
    // The last record of `name`, as a map of its key=value fields.
    last(name) {
      const record = records(name).at(-1);
      assert.ok(record !== undefined, `no call of ${name}`);
      return record;
    },
    close() {
      p.C_Finalize();
      p.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

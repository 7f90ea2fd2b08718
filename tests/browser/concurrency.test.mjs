// Many page messages in flight at once through the bridge harness: scans while
// folders are analysed and searched, duplicates found, items inspected and the
// drivers and security screens read. Every answer arrives and the harness ends cleanly. CI runs this file
// once more against a ThreadSanitizer build of the harness, where any report
// ends the harness with a failure.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Harness, makeHome } from './lib/harness.mjs';

// The harness must see only the fixture home, whatever this shell's XDG folders are.
const XDG_DEFAULTS = { XDG_CACHE_HOME: '', XDG_CONFIG_HOME: '', XDG_DATA_HOME: '', XDG_STATE_HOME: '' };

function populate(root) {
  for (let f = 0; f < 6; f++) {
    for (let i = 0; i < 30; i++) {
      const file = path.join(root, `.cache/com.example.app${f}/blob${i}`);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, Buffer.alloc(2000 + i, 1));
    }
  }
  mkdirSync(path.join(root, '.config/Example/logs'), { recursive: true });
  writeFileSync(path.join(root, '.config/Example/logs/app.log'), 'log');
}

test('every answer of many overlapping requests arrives', { timeout: 240000 }, async () => {
  const home = makeHome();
  populate(home.path);
  let stderr = '';
  const harness = new Harness(home.path, XDG_DEFAULTS, { onStderr: (text) => { stderr += text; } });
  try {
    const sent = {
      scanResult: 0, analyzeResult: 0, daInfo: 0, stat: 0, driversResult: 0, securityResult: 0,
      daSearchResult: 0, daDuplicatesResult: 0,
    };
    const folders = ['~', '~/.cache', '~/.config', '~/.config/Example'];
    harness.send({ cmd: 'ready' });
    for (let round = 0; round < 4; round++) {
      harness.send({ cmd: 'scan' }); sent.scanResult++;
      for (const folder of folders) {
        harness.send({ cmd: 'analyze', path: folder }); sent.analyzeResult++;
      }
      for (let f = 0; f < 6; f++) {
        harness.send({ cmd: 'itemInfo', path: `${home.path}/.cache/com.example.app${f}` }); sent.daInfo++;
      }
      harness.send({ cmd: 'daSearch', query: 'blob', root: '~' }); sent.daSearchResult++;
      harness.send({ cmd: 'daDuplicates', root: '~/.cache' }); sent.daDuplicatesResult++;
      harness.send({ cmd: 'freeRefresh' }); sent.stat++;
      harness.send({ cmd: 'maint', job: 'driveraudit' }); sent.driversResult++;
      harness.send({ cmd: 'maint', job: 'securityposture' }); sent.securityResult++;
    }
    await harness.idle();
    for (const [callback, count] of Object.entries(sent)) {
      assert.equal(harness.answers(callback).length, count, callback);
    }
    // The scans agree with each other: nothing was lost or counted twice between them.
    const totals = harness.answers('scanResult').map((answer) => JSON.stringify(answer.groups));
    assert.equal(new Set(totals).size, 1);
  } finally {
    const code = await harness.close();
    home.remove();
    assert.equal(code, 0, stderr);
    assert.doesNotMatch(stderr, /ThreadSanitizer|AddressSanitizer|runtime error/);
  }
});

// The disk map against a slowed real walk and a file system that compresses,
// both set up through the harness's environment.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { Harness, makeHome, openPage } from './lib/harness.mjs';

function write(home, relative, bytes) {
  const file = path.join(home, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(bytes, 'x'));
  return file;
}

async function withDiskmap(env, populate, body) {
  const home = makeHome();
  populate(home.path);
  const harness = new Harness(home.path, typeof env === 'function' ? env(home.path) : env);
  let opened;
  try {
    opened = await openPage(harness, { hash: '#diskmap' });
    await opened.page.waitForSelector('body[data-ready="true"]');
    await body({ home: home.path, harness, page: opened.page });
  } finally {
    await opened?.browser.close();
    await harness.close();
    home.remove();
  }
}

const itemsIn = (text) => Number((/… ([\d,]+) items? ·/.exec(text) || [, '-1'])[1].replace(/,/g, ''));

test('a slow walk shows its running count, and "Choose folder…" clears the old list', async () => {
  await withDiskmap({ QUENBRIX_HARNESS_WALK_PAUSE_MS: '60' }, (home) => {
    for (let i = 0; i < 30; i++) write(home, `Big/f${i}/data.bin`, 20000);
    write(home, 'notes.txt', 3000);
  }, async ({ home, harness, page }) => {
    // The first measure: counts that grow while the list waits.
    const seen = [];
    harness.onEvent((event) => {
      if (event.callback === 'daBusy' && typeof event.payload.measuring === 'string') seen.push(event.payload.items);
    });
    await page.waitForFunction(() => /^Measuring your home folder… [\d,]+ items? · /.test(document.querySelector('.diskmap-status')?.textContent || ''));
    const early = itemsIn(await page.textContent('.diskmap-status'));
    await page.waitForSelector('.diskmap-row[data-path$="/Big"]');
    assert.ok(seen.length >= 3, `notes: ${seen}`);
    assert.ok(early >= 0);
    assert.ok(seen.some((items) => items > 0 && items < seen[seen.length - 1]), `notes from the middle of the walk: ${seen}`);
    for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `notes: ${seen}`);

    // A walk the folder chooser starts: the old rows go at once.
    harness.send({ harness: 'script', folders: [path.join(home, 'Big')] });
    await page.click('section[data-screen="diskmap"] .toolbar button:has-text("Choose folder…")');
    await page.waitForFunction(() => /^Measuring Big… [\d,]+ items? · /.test(document.querySelector('.diskmap-status')?.textContent || ''));
    assert.equal(await page.$$eval('.diskmap-row', (rows) => rows.length), 0);
    await page.waitForSelector('.diskmap-row[data-path$="/Big/f0"]');
    assert.equal(await page.isHidden('.diskmap-status'), true);
  });
});

test('compress in place is offered on a compressing file system and runs the btrfs tool', async () => {
  // Everything in this home counts as on btrfs.
  await withDiskmap((home) => ({ QUENBRIX_HARNESS_BTRFS: home }), (home) => {
    write(home, 'logs/app.log', 90000);
    write(home, 'notes.txt', 3000);
  }, async ({ home, harness, page }) => {
    harness.send({ harness: 'tool', path: '/usr/bin/btrfs', args: null, status: 0, out: '', err: '' });
    await page.waitForSelector('.diskmap-row[data-path$="/logs"]');
    assert.equal(harness.answers('analyzeResult')[0].compresses, true);
    await page.check('.diskmap-row[data-path$="/logs"] .diskmap-check');
    await page.click('.diskmap-more-menu > summary');
    assert.equal(await page.isVisible('.diskmap-selection button[data-cmd="sysCompress"]'), true);
    assert.equal(await page.isVisible('.diskmap-selection button[data-cmd="sysDecompress"]'), true);
    assert.equal(await page.isHidden('.diskmap-more-note'), true);
    const result = harness.next((event) => event.callback === 'daResult');
    await page.click('.diskmap-selection button[data-cmd="sysCompress"]');
    const answer = (await result).payload;
    const logs = path.join(home, 'logs');
    assert.deepEqual(harness.events.filter((e) => e.tool === '/usr/bin/btrfs').map((e) => e.args), [
      ['property', 'set', logs, 'compression', 'zstd'],
      ['filesystem', 'defragment', '-r', '-czstd', logs],
    ]);
    assert.equal(answer.op, 'syscomp');
    assert.equal(answer.ok, 1);
    // Nothing really shrank here, unless something else freed space meanwhile.
    assert.match(await page.textContent('.diskmap-result'), /^(Saved .* Files still open normally\.|Already as small as it gets — 1 item)/);
  });
});

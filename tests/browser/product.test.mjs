// The whole product over one fixture home, through the real page: scan → clean
// to the Trash → put back with the restore tool; then the disk map trashes a
// file whose name is not UTF-8 and one copy of a duplicate. Nothing outside the home may change: a folder
// beside it (reached from inside the home through a link) is listed before and after.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, lstatSync, utimesSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, RESOURCES, openPage, screenshot } from './lib/harness.mjs';

let root;
let home;
let outside;
let harness;
let opened;
let outsideBefore;

// The harness and the restore tool must see only the fixture home, whatever this shell's XDG folders are.
const XDG_DEFAULTS = { XDG_CACHE_HOME: '', XDG_CONFIG_HOME: '', XDG_DATA_HOME: '', XDG_STATE_HOME: '' };

// "résumé 1998.txt" in Latin-1, as old archives hold it: not UTF-8.
const LATIN1_NAME = Buffer.from([0x72, 0xe9, 0x73, 0x75, 0x6d, 0xe9, 0x20, 0x31, 0x39, 0x39, 0x38, 0x2e, 0x74, 0x78, 0x74]);
const latin1Path = () => Buffer.concat([Buffer.from(home + '/'), LATIN1_NAME]);

function write(base, relative, bytes, fill = 1) {
  const file = path.join(base, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(bytes, fill));
  return file;
}

// Every entry below `folder` with what would show a change, links not followed.
function listing(folder) {
  const entries = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const info = lstatSync(full);
      entries.push(`${path.relative(folder, full)} ${info.mode} ${info.size} ${info.mtimeMs} ${info.ino}`);
      if (info.isDirectory()) walk(full);
    }
  };
  walk(folder);
  return entries;
}

before(async () => {
  root = mkdtempSync(path.join(tmpdir(), 'quenbrix-product-'));
  home = path.join(root, 'home');
  outside = path.join(root, 'outside');
  for (let i = 0; i < 3; i++) write(home, `.cache/com.example.viewer/blob${i}`, 700000, i + 1);
  write(home, '.config/ExampleApp/logs/app.log', 300000);
  write(outside, 'precious/family.jpg', 900000);
  write(outside, 'precious/notes.txt', 1200);
  // A cache folder that is really a link out of the home: never followed, never emptied.
  symlinkSync(path.join(outside, 'precious'), path.join(home, '.cache/com.example.linked'));
  writeFileSync(latin1Path(), Buffer.alloc(250000, 7));
  // A photo and its newer download; and the same bytes as family.jpg outside the home.
  write(home, 'Photos/trip.jpg', 120000, 9);
  utimesSync(path.join(home, 'Photos/trip.jpg'), new Date('2020-05-01'), new Date('2020-05-01'));
  write(home, 'Downloads/trip (1).jpg', 120000, 9);
  write(home, 'Pictures/family.jpg', 900000);
  outsideBefore = listing(outside);

  harness = new Harness(home, XDG_DEFAULTS);
  opened = await openPage(harness, { hash: '#cleanup' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('scan, clean the caches to the Trash, and put them back with the restore tool', async () => {
  const { page, consoleErrors } = opened;
  const scanned = harness.next((event) => event.callback === 'scanResult');
  await page.click('#cleanup-scan');
  await scanned;
  await opened.settled();
  await page.waitForSelector('[data-group="caches"]');
  assert.equal(await page.isChecked('[data-group="caches"] .cleanup-check'), true);
  if (await page.isChecked('[data-group="logs"] .cleanup-check')) await page.uncheck('[data-group="logs"] .cleanup-check');

  harness.send({ harness: 'script', alerts: [0] });
  const cleaned = harness.next((event) => event.callback === 'cleanResult');
  await page.click('#cleanup-clean');
  const answer = (await cleaned).payload;
  assert.equal(answer.failed, 0);
  assert.equal(answer.trash, true);
  await opened.settled();
  const viewer = path.join(home, '.cache/com.example.viewer');
  assert.equal(existsSync(viewer), false);
  assert.ok(readdirSync(path.join(home, '.local/share/Trash/files')).includes('com.example.viewer'));
  await screenshot(page, 'product-cleaned');

  const restore = spawnSync('/bin/sh', [path.join(RESOURCES, 'restore-tidy.command'), '--all'], {
    env: { ...process.env, ...XDG_DEFAULTS, HOME: home }, encoding: 'utf8',
  });
  assert.equal(restore.status, 0, restore.stdout + restore.stderr);
  for (let i = 0; i < 3; i++) {
    assert.deepEqual(readFileSync(path.join(viewer, `blob${i}`)), Buffer.alloc(700000, i + 1));
  }
  assert.equal(readdirSync(path.join(home, '.local/share/Trash/files')).includes('com.example.viewer'), false);
  assert.deepEqual(consoleErrors, []);
});

test('the disk map shows a Latin-1 name readably and trashes exactly that file', async () => {
  const { page, consoleErrors } = opened;
  await page.click('.nav-item[href="#diskmap"]');
  const row = page.locator('.diskmap-row', { hasText: 'résumé 1998.txt' });
  await row.waitFor();
  await row.locator('.diskmap-check').check();
  assert.match(await page.textContent('.diskmap-selection-text'), /^“résumé 1998\.txt” · /);

  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((event) => event.alert);
  const result = harness.next((event) => event.callback === 'daResult');
  await page.click('.diskmap-selection button[data-cmd="trash"]');
  await alert;
  const answer = (await result).payload;
  assert.equal(answer.ok, 1);
  assert.deepEqual(answer.failed, []);
  assert.equal(existsSync(latin1Path()), false);
  const trashed = readdirSync(path.join(home, '.local/share/Trash/files'), { encoding: 'buffer' });
  assert.ok(trashed.some((name) => name.equals(LATIN1_NAME)));
  await row.waitFor({ state: 'detached' });
  await screenshot(page, 'product-diskmap-trashed');
  assert.deepEqual(consoleErrors, []);
});

test('the disk map finds the duplicate photo and trashes the newer copy only', async () => {
  const { page, consoleErrors } = opened;
  const found = harness.next((event) => event.callback === 'daDuplicatesResult');
  await page.click('.find-bar button:text("Find duplicates")');
  // One set: the copy of family.jpg beside the home is reached only through a link, never followed.
  assert.equal((await found).payload.sets, 1);
  await page.waitForSelector('.find-group');
  const kept = await page.$$eval('.find-copy.kept', (rows) => rows.map((r) => r.dataset.path));
  assert.deepEqual(kept, [path.join(home, 'Photos/trip.jpg')]);

  harness.send({ harness: 'script', alerts: [0] });
  const trashed = harness.next((event) => event.callback === 'daDupTrashed');
  await page.click('.find-actions:not([hidden]) button:text("Move marked to Trash")');
  assert.equal((await trashed).payload.moved, 1);
  assert.equal(existsSync(path.join(home, 'Photos/trip.jpg')), true);
  assert.equal(existsSync(path.join(home, 'Downloads/trip (1).jpg')), false);
  assert.ok(readdirSync(path.join(home, '.local/share/Trash/files')).includes('trip (1).jpg'));
  assert.deepEqual(consoleErrors, []);
});

test('nothing outside the home changed', () => {
  assert.deepEqual(listing(outside), outsideBefore);
  assert.equal(lstatSync(path.join(home, '.cache/com.example.linked')).isSymbolicLink(), true);
});

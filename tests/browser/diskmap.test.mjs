import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

function write(relative, bytes) {
  const file = path.join(home.path, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(bytes, 'x'));
  return file;
}

before(async () => {
  home = makeHome();
  write('Big/data.bin', 400000);
  write('Big/sub/more.bin', 100000);
  write('notes.txt', 3000);
  write('Library/Caches/app/cache.db', 50000);
  write('.profile', 100);
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#diskmap' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

const rowNames = (page) => page.$$eval('section[data-screen="diskmap"] .diskmap-row .diskmap-name',
  (names) => names.map((n) => n.textContent));

test('the home level arrives as size bars, largest first, with badges and a breadcrumb', async () => {
  const { page } = opened;
  await page.waitForSelector('.diskmap-row[data-path$="/Big"]');
  const node = harness.answers('analyzeResult')[0];
  assert.equal(node.name, 'Home');
  assert.equal(node.path, home.path);
  assert.deepEqual(await rowNames(page), ['Big', 'Library', 'notes.txt']);  // hidden items off
  assert.equal(await page.textContent('.diskmap-crumbs .crumb.current'), 'Home');
  const width = await page.$eval('.diskmap-row[data-path$="/Big"] .diskmap-fill', (f) => f.style.width);
  assert.equal(width, '100%');
  assert.equal(await page.textContent('.diskmap-row[data-path$="/notes.txt"] .diskmap-safety'), 'Review');
  assert.equal(await page.isHidden('section[data-screen="diskmap"] .diskmap-status'), true);
});

test('drilling into a child and back through the breadcrumb', async () => {
  const { page } = opened;
  await page.click('.diskmap-row[data-path$="/Library"] .diskmap-name');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches"]');
  assert.deepEqual(await page.$$eval('.diskmap-crumbs .crumb', (c) => c.map((b) => b.textContent)), ['Home', 'Library']);
  assert.equal(await page.textContent('.diskmap-row[data-path$="/Caches"] .diskmap-safety'), 'Safe to clean');
  await page.click('.diskmap-crumbs .crumb:not(.current)');
  await page.waitForSelector('.diskmap-row[data-path$="/Big"]');
  assert.equal(await page.textContent('.diskmap-crumbs .crumb.current'), 'Home');
});

test('the hidden-files switch asks again with hidden items', async () => {
  const { page } = opened;
  await page.check('#diskmap-hidden');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]');
  const last = harness.events.filter((e) => e.callback === 'analyzeResult').pop();
  assert.ok(last.payload.children.some((c) => c.name === '.profile'));
  await page.uncheck('#diskmap-hidden');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]', { state: 'detached' });
});

test('item information opens in the side panel', async () => {
  const { page } = opened;
  await page.click('.diskmap-row[data-path$="/notes.txt"] .diskmap-info-button');
  await page.waitForSelector('.diskmap-info:not([hidden])');
  assert.match(await page.textContent('.diskmap-info'), /TXT file/);
  const info = harness.answers('daInfo').pop();
  assert.equal(info.path, path.join(home.path, 'notes.txt'));
  assert.equal(info.logical, 3000);
});

test('select two items and move them to the Trash after the confirmation', async () => {
  const { page, consoleErrors } = opened;
  await page.check('.diskmap-row[data-path$="/Big"] .diskmap-check');
  await page.check('.diskmap-row[data-path$="/notes.txt"] .diskmap-check');
  assert.match(await page.textContent('.diskmap-selection-text'), /^2 selected · /);
  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((event) => event.alert);
  const result = harness.next((event) => event.callback === 'daResult');
  await page.click('.diskmap-selection button[data-cmd="trash"]');
  assert.equal((await alert).alert.message, 'Move 2 items to the Trash?');
  const answer = (await result).payload;
  assert.equal(answer.op, 'trash');
  assert.equal(answer.ok, 2);
  assert.deepEqual(answer.failed, []);
  assert.deepEqual(answer.paths, [path.join(home.path, 'Big'), path.join(home.path, 'notes.txt')]);
  assert.match(answer.msg, /^Moved 2 to the Trash — .* reclaimable\.$/);

  // The level is measured again without them, and the result is shown.
  await page.waitForSelector('.diskmap-row[data-path$="/Big"]', { state: 'detached' });
  assert.deepEqual(await rowNames(page), ['Library']);
  assert.match(await page.textContent('.diskmap-result'), /Moved 2 to the Trash/);
  assert.doesNotMatch(await page.textContent('.diskmap-result'), /null/);
  assert.equal(await page.isHidden('.diskmap-info'), true);  // its item is gone
  assert.equal(await page.isHidden('.diskmap-selection'), true);

  // The items sit in the freedesktop Trash, restorable through their .trashinfo.
  const trash = path.join(home.path, '.local/share/Trash');
  assert.equal(existsSync(path.join(trash, 'files/Big/data.bin')), true);
  const info = readFileSync(path.join(trash, 'info/notes.txt.trashinfo'), 'utf8');
  assert.match(info, /^\[Trash Info\]\nPath=.*\/notes\.txt\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
  assert.equal(existsSync(path.join(home.path, 'notes.txt')), false);
  await screenshot(page, 'diskmap-after-trash');
  assert.deepEqual(consoleErrors, []);
});

test('a cancelled confirmation changes nothing', async () => {
  const { page } = opened;
  await page.check('.diskmap-row[data-path$="/Library"] .diskmap-check');
  const result = harness.next((event) => event.callback === 'daResult');
  await page.click('.diskmap-selection button[data-cmd="deletePerm"]');  // unscripted: Return cancels
  assert.deepEqual((await result).payload, { op: 'delete', cancelled: true });
  assert.equal(existsSync(path.join(home.path, 'Library/Caches/app/cache.db')), true);
  assert.equal(await page.isVisible('.diskmap-row[data-path$="/Library"]'), true);
});

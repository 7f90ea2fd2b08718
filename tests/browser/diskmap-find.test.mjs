import assert from 'node:assert/strict';
import { existsSync, mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

function write(relative, text, mtime) {
  const file = path.join(home.path, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  if (mtime) utimesSync(file, mtime, mtime);
  return file;
}

const photo = 'p'.repeat(9000);
const song = 's'.repeat(20000);

before(async () => {
  home = makeHome();
  write('Pictures/beach.jpg', photo, 1000);
  write('Pictures/Old/beach copy.jpg', photo, 2000);
  write('Downloads/beach (1).jpg', photo, 3000);
  write('Music/song.flac', song, 1000);
  write('Downloads/song.flac', song, 2000);
  write('Documents/beach-report.pdf', 'r'.repeat(5000));
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#diskmap' });
  await opened.page.waitForSelector('body[data-ready="true"]');
  await opened.page.waitForSelector('.diskmap-row[data-path$="/Pictures"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('a search lists the hits largest first and moves a chosen one to the Trash', async () => {
  const { page, consoleErrors } = opened;
  await page.fill('.find-query', 'BEACH');
  const result = harness.next((event) => event.callback === 'daSearchResult');
  await page.click('.find-bar button[type="submit"]');
  const answer = (await result).payload;
  assert.equal(answer.note, '4 matches.');
  await page.waitForSelector('.find-row');
  const names = await page.$$eval('.find-row .find-name', (nodes) => nodes.map((n) => n.textContent));
  assert.equal(names.length, 4);
  assert.equal(names[3], 'beach-report.pdf');  // the smallest
  assert.equal(await page.textContent('.find-note'), '4 matches.');

  await page.check('.find-row[data-path$="/beach-report.pdf"] .find-check');
  assert.match(await page.textContent('.find-picked'), /^1 selected · /);
  harness.send({ harness: 'script', alerts: [0] });
  const trashed = harness.next((event) => event.callback === 'daResult' && event.payload.op === 'trash');
  await page.click('.find-actions:not([hidden]) button.accent');
  assert.equal((await trashed).payload.ok, 1);
  await page.waitForSelector('.find-row[data-path$="/beach-report.pdf"]', { state: 'detached' });
  assert.equal(existsSync(path.join(home.path, 'Documents/beach-report.pdf')), false);
  assert.deepEqual(consoleErrors, []);
});

test('a short query gets the note and no progress', async () => {
  const { page } = opened;
  await page.fill('.find-query', ' b ');
  const result = harness.next((event) => event.callback === 'daSearchResult');
  await page.click('.find-bar button[type="submit"]');
  assert.equal((await result).payload.note, 'Type at least two characters.');
  await page.waitForSelector('.find-note:text("Type at least two characters.")');
  assert.equal(await page.isHidden('.find-status'), true);
});

test('duplicate sets keep the oldest copy, and the helpers change what is marked', async () => {
  const { page } = opened;
  const result = harness.next((event) => event.callback === 'daDuplicatesResult');
  await page.click('.find-bar button:text("Find duplicates")');
  const answer = (await result).payload;
  assert.equal(answer.sets, 2);
  await page.waitForSelector('.find-group');
  const kept = () => page.$$eval('.find-copy.kept', (rows) => rows.map((r) => r.dataset.path.split('/').slice(-2).join('/')));
  assert.deepEqual(await kept(), ['Music/song.flac', 'Pictures/beach.jpg']);
  const reclaim = () => page.textContent('.find-reclaim');
  assert.equal(await reclaim(), '3 copies marked · 38 KB reclaimable');

  await page.click('.find-actions:not([hidden]) button:text-is("Keep newest")');
  assert.deepEqual(await kept(), ['Downloads/song.flac', 'Downloads/beach (1).jpg']);
  await page.click('.find-copy[data-path$="/Old/beach copy.jpg"] .find-keep-this');
  assert.deepEqual(await kept(), ['Downloads/song.flac', 'Old/beach copy.jpg']);
  // The last copy of a set cannot be marked.
  await page.click('.find-copy[data-path$="/Old/beach copy.jpg"] .find-check');
  assert.deepEqual(await kept(), ['Downloads/song.flac', 'Old/beach copy.jpg']);
  await page.click('.find-group:first-child button:text-is("Keep oldest")');
  assert.deepEqual(await kept(), ['Music/song.flac', 'Old/beach copy.jpg']);
  await screenshot(page, 'diskmap-duplicates');
});

test('moving the marked copies asks first, then drops them from the sets', async () => {
  const { page, consoleErrors } = opened;
  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((event) => event.alert);
  const trashed = harness.next((event) => event.callback === 'daDupTrashed');
  await page.click('.find-actions:not([hidden]) button:text("Move marked to Trash")');
  assert.equal((await alert).alert.message, 'Move 3 duplicates to the Trash?');
  const answer = (await trashed).payload;
  assert.equal(answer.moved, 3);
  assert.match(answer.msg, /^Removed 3 duplicates — .* reclaimed\.$/);
  await page.waitForSelector('.find-group', { state: 'detached' });
  assert.match(await page.textContent('.find-message'), /^Removed 3 duplicates/);
  assert.equal(existsSync(path.join(home.path, 'Pictures/Old/beach copy.jpg')), true);
  assert.equal(existsSync(path.join(home.path, 'Music/song.flac')), true);
  assert.equal(existsSync(path.join(home.path, 'Pictures/beach.jpg')), false);
  assert.deepEqual(consoleErrors, []);
});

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

// The rows of the test's own files: the harness keeps its settings in the home's .config.
const rowNames = (page) => page.$$eval('section[data-screen="diskmap"] .diskmap-row .diskmap-name',
  (names) => names.map((n) => n.textContent).filter((name) => name !== '.config'));

test('the home level arrives as size bars, largest first, with badges and a breadcrumb', async () => {
  const { page } = opened;
  await page.waitForSelector('.diskmap-row[data-path$="/Big"]');
  const node = harness.answers('analyzeResult')[0];
  assert.equal(node.name, 'Home');
  assert.equal(node.path, home.path);
  assert.deepEqual((await rowNames(page)).sort(), ['.profile', 'Big', 'Library', 'notes.txt']);  // hidden items on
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

test('the hidden-items switch asks again and is remembered', async () => {
  const { page } = opened;
  await page.uncheck('#diskmap-hidden');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]', { state: 'detached' });
  assert.equal(harness.answers('daPrefs').pop().hidden, false);
  await page.check('#diskmap-hidden');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]');
  const last = harness.events.filter((e) => e.callback === 'analyzeResult').pop();
  assert.ok(last.payload.children.some((c) => c.name === '.profile'));
  assert.equal(harness.answers('daPrefs').pop().hidden, true);
});

test('item information opens in the side panel', async () => {
  const { page } = opened;
  await page.click('.diskmap-row[data-path$="/notes.txt"] .diskmap-info-button');
  await page.waitForSelector('.diskmap-info:not([hidden])');
  assert.match(await page.textContent('.diskmap-info'), /TXT file/);
  const info = harness.answers('daInfo').pop();
  assert.equal(info.path, path.join(home.path, 'notes.txt'));
  assert.equal(info.logical, 3000);
  // A folder shows what it holds on disk, not its own listing's size.
  await page.keyboard.press('Escape');
  await page.click('.diskmap-row[data-path$="/Big"] .diskmap-info-button');
  await page.waitForFunction(() => document.querySelector('.diskmap-info h3')?.textContent === 'Big');
  const facts = await page.$$eval('.diskmap-info dt', (terms) => terms.map((t) => t.textContent));
  assert.ok(facts.includes('Size on disk') && !facts.includes('Size'), facts.join());
  await page.keyboard.press('Escape');
});

test('a folder that is gone says so instead of looking empty', async () => {
  const { page } = opened;
  const node = { name: 'Gone', path: `${home.path}/Gone`, bytes: 0, dir: true, children: [], count: 0, free: 0, missing: true };
  await page.evaluate((text) => window.__kw2tidy.rootResult(btoa(text)), JSON.stringify(node));
  assert.match(await page.textContent('section[data-screen="diskmap"] .diskmap-empty'), /This folder is gone/);
  await page.click('section[data-screen="diskmap"] .toolbar button:has-text("Home")');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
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
  // The Trash itself now fills .local, shown with the other hidden items.
  assert.deepEqual(await rowNames(page), ['.local', 'Library', '.profile']);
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
  // Delete sits behind "More", with the note on why compressing in place is not offered.
  await page.click('.diskmap-more-menu > summary');
  assert.equal(await page.isHidden('.diskmap-selection button[data-cmd="sysCompress"]'), true);
  assert.match(await page.textContent('.diskmap-more-note'), /btrfs/);
  await page.click('.diskmap-selection button[data-cmd="deletePerm"]');  // unscripted: Return cancels
  assert.deepEqual((await result).payload, { op: 'delete', cancelled: true });
  assert.equal(existsSync(path.join(home.path, 'Library/Caches/app/cache.db')), true);
  assert.equal(await page.isVisible('.diskmap-row[data-path$="/Library"]'), true);
});

test('the keyboard: one Tab stop, arrows, Enter, Backspace, Space, Escape, Ctrl+H', async () => {
  const { page } = opened;
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  assert.equal(await page.$$eval('.diskmap-list [tabindex="0"]', (n) => n.length), 1);
  assert.equal(await page.$$eval('.diskmap-list button:not([tabindex="-1"]), .diskmap-list input:not([tabindex="-1"])', (n) => n.length), 0);
  if (await page.isVisible('.diskmap-selection')) await page.click('.diskmap-selection button:has-text("Clear")');
  const paths = await page.$$eval('.diskmap-row', (rows) => rows.map((r) => r.dataset.path));
  await page.focus('.diskmap-row[tabindex="0"]');
  const focused = () => page.evaluate(() => document.activeElement.dataset.path || '');
  await page.keyboard.press('Home');
  assert.equal(await focused(), paths[0]);
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), paths[1]);
  await page.keyboard.press('Space');
  assert.match(await page.textContent('.diskmap-selection-text'), new RegExp(`“${path.basename(paths[1]).replace('.', '\\.')}”`));
  await page.keyboard.press('Space');
  assert.equal(await page.isHidden('.diskmap-selection'), true);
  await page.keyboard.press('Home');
  for (let i = 0; i < paths.findIndex((p) => p.endsWith('/Library')); i++) await page.keyboard.press('ArrowDown');
  assert.match(await focused(), /\/Library$/);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches"]');
  await page.focus('.diskmap-row[tabindex="0"]');
  await page.keyboard.press('Backspace');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  assert.equal(await page.textContent('.diskmap-crumbs .crumb.current'), 'Home');
  // The folder just left keeps the Tab stop.
  assert.equal(await page.getAttribute('.diskmap-row[data-path$="/Library"]', 'tabindex'), '0');
  await page.focus('.diskmap-row[tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches"]');
  await page.keyboard.press('Alt+ArrowLeft');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  await page.keyboard.press('Control+h');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]', { state: 'detached' });
  await page.keyboard.press('Control+h');
  await page.waitForSelector('.diskmap-row[data-path$="/.profile"]');
  await page.keyboard.press('Control+f');
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('find-query')), true);
  await page.keyboard.press('Backspace');  // typing in the search field stays there
  assert.equal(await page.textContent('.diskmap-crumbs .crumb.current'), 'Home');
  await page.click('.diskmap-row[data-path$="/Library"] .diskmap-info-button');
  await page.waitForSelector('.diskmap-info:not([hidden])');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('.diskmap-info'), true);
});

test('Delete asks about the focused row alone, and a cancelled question changes nothing', async () => {
  const { page } = opened;
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  await page.check('.diskmap-row[data-path$="/.profile"] .diskmap-check');
  await page.focus('.diskmap-row[data-path$="/Library"]');
  const alert = harness.next((event) => event.alert);
  const result = harness.next((event) => event.callback === 'daResult');
  await page.keyboard.press('Delete');  // unscripted: Return cancels
  assert.equal((await alert).alert.message, 'Move “Library” to the Trash?');
  assert.deepEqual((await result).payload, { op: 'trash', cancelled: true });
  assert.equal(existsSync(path.join(home.path, 'Library/Caches/app/cache.db')), true);
  assert.equal(existsSync(path.join(home.path, '.profile')), true);
  await page.click('.diskmap-selection button:has-text("Clear")');
});

test('moving down and back up answers from the first measure', async () => {
  const { page } = opened;
  const before = harness.answers('daBusy').filter((b) => typeof b.measuring === 'string').length;
  await page.click('.diskmap-row[data-path$="/Library"] .diskmap-name');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches"]');
  await page.click('.diskmap-crumbs .crumb:not(.current)');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  await harness.idle();
  // Only walks send progress notes: none was needed.
  assert.equal(harness.answers('daBusy').filter((b) => typeof b.measuring === 'string').length, before);
  await page.keyboard.press('F5');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
  await harness.idle();
  assert.ok(harness.answers('daBusy').filter((b) => typeof b.measuring === 'string').length > before);
});

test('progress notes of a slow walk clear the old list and count up', async () => {
  const { page } = opened;
  const deliver = (payload) => page.evaluate((text) => window.__kw2tidy.daBusy(btoa(text)), JSON.stringify(payload));
  // A walk started by the folder chooser: nothing was pending on the page.
  await deliver({ measuring: '/srv/data', items: 1200, bytes: 3000000 });
  assert.equal(await page.$$eval('.diskmap-row', (rows) => rows.length), 0);
  assert.equal(await page.textContent('.diskmap-status'), 'Measuring data… 1,200 items · 3 MB');
  await deliver({ measuring: '/srv/data', items: 250000, bytes: 7100000000 });
  assert.equal(await page.textContent('.diskmap-status'), 'Measuring data… 250,000 items · 7.1 GB');
  const node = { name: 'data', path: home.path, bytes: 0, dir: true, children: [], count: 0, free: 0 };
  await page.evaluate((text) => window.__kw2tidy.rootResult(btoa(text)), JSON.stringify(node));
  assert.equal(await page.isHidden('.diskmap-status'), true);
  await page.click('section[data-screen="diskmap"] .toolbar button:has-text("Home")');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
});

test('narrow windows keep the information panel in view', async () => {
  const { page } = opened;
  await page.setViewportSize({ width: 860, height: 700 });
  await page.click('.diskmap-row[data-path$="/Library"] .diskmap-info-button');
  await page.waitForSelector('.diskmap-info:not([hidden])');
  const box = await page.$eval('.diskmap-info', (n) => n.getBoundingClientRect().toJSON());
  assert.ok(box.top >= 0 && box.bottom <= 700 && box.right <= 860, JSON.stringify(box));
  const sizes = await page.$$eval('.diskmap-size', (n) => n.map((s) => s.getBoundingClientRect().height));
  assert.ok(sizes.every((h) => h < 24), 'sizes stay on one line');
  await screenshot(page, 'diskmap-narrow');
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1180, height: 800 });
});

test('the ring chart shows shares of each folder and opens what is clicked', async () => {
  const { page } = opened;
  await page.waitForSelector('.diskmap-arc.ring0[data-path$="/Library"]');
  // The first ring splits the whole folder; a second-ring arc is a share of its own folder.
  const shares = await page.$$eval('.diskmap-arc.ring0', (arcs) => arcs.reduce((sum, a) => sum + Number(a.dataset.share), 0));
  assert.ok(Math.abs(shares - 100) < 1, `first ring adds up to ${shares}%`);
  assert.equal(await page.getAttribute('.diskmap-arc.ring1[data-path$="/Library/Caches"]', 'data-share'), '100.0');
  assert.match(await page.textContent('.diskmap-arc.ring1[data-path$="/Library/Caches"] title'), /of its folder$/);
  await screenshot(page, 'diskmap-rings-light');
  await page.click('.diskmap-arc.ring1[data-path$="/Library/Caches"]');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches/app"]');
  assert.deepEqual(await page.$$eval('.diskmap-crumbs .crumb', (c) => c.map((b) => b.textContent)), ['Home', 'Library', 'Caches']);
  await page.click('.diskmap-crumbs .crumb >> nth=0');
  await page.waitForSelector('.diskmap-arc.ring0[data-path$="/Library"]');
  await page.click('.diskmap-arc.ring0[data-path$="/Library"]');
  await page.waitForSelector('.diskmap-row[data-path$="/Library/Caches"]');
  await page.keyboard.press('Alt+ArrowLeft');
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
});

test('a long folder shows one line for the rest and asks for more on request', async () => {
  const { page } = opened;
  const child = (i) => ({ name: `f${i}`, path: `${home.path}/f${i}`, bytes: 5000, dir: false, ext: '', mtime: 0, safety: 'review', count: null, hasChildren: false, locked: false });
  const node = { name: 'Home', path: home.path, bytes: 5000 * 3 + 700000, dir: true, children: [child(1), child(2), child(3)], count: 3, free: 0, more: { count: 998000, bytes: 700000 } };
  await page.evaluate((text) => window.__kw2tidy.rootResult(btoa(text)), JSON.stringify(node));
  assert.equal(await page.textContent('.diskmap-more-text'), '998,000 more items · 700 KB');
  assert.match(await page.textContent('.diskmap-summary'), /in 998,003 items/);
  const asked = harness.next((event) => event.callback === 'analyzeResult');
  await page.click('.diskmap-more button');
  await asked;
  await page.waitForSelector('.diskmap-more', { state: 'detached' });
  await page.waitForSelector('.diskmap-row[data-path$="/Library"]');
});

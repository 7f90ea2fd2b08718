import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

function write(root, relative, size) {
  const file = path.join(root, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(size, 1));
}

// A fixture Linux home: one big cache, an Electron app's web cache and logs in
// ~/.config, an npm cache, one trashed file.
function populate(root) {
  for (let i = 0; i < 4; i++) write(root, `.cache/com.example.viewer/blob${i}`, 600000);
  write(root, '.config/ExampleApp/Cache/data_0', 6000000);
  write(root, '.config/ExampleApp/logs/app.log', 400000);
  write(root, '.npm/_cacache/content-v2/blob', 1500000);
  write(root, '.local/share/Trash/files/old-report.pdf', 50000);
}

// The harness must see only the fixture home, whatever this shell's XDG folders are.
const XDG_DEFAULTS = { XDG_CACHE_HOME: '', XDG_CONFIG_HOME: '', XDG_DATA_HOME: '', XDG_STATE_HOME: '' };

before(async () => {
  home = makeHome();
  populate(home.path);
  harness = new Harness(home.path, XDG_DEFAULTS);
  opened = await openPage(harness, { hash: '#cleanup' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('a scan lists the categories with sizes, counts and default selection', async () => {
  const { page, consoleErrors } = opened;
  const answered = harness.next((event) => event.callback === 'scanResult');
  // Progress shows the moment the scan is asked for (read before any answer can arrive).
  const progressShown = await page.evaluate(() => {
    document.getElementById('cleanup-scan').click();
    return !document.querySelector('.cleanup-progress').hidden;
  });
  assert.equal(progressShown, true);
  await answered;
  await opened.settled();
  await page.waitForSelector('[data-group="caches"]');
  assert.equal(await page.isHidden('.cleanup-progress'), true);

  const ids = await page.$$eval('.cleanup-group', (cards) => cards.map((c) => c.dataset.group));
  assert.deepEqual(ids, ['caches', 'appdata', 'dev', 'brew', 'logs', 'trash', 'diag']);
  assert.match(await page.textContent('[data-group="caches"] .cleanup-group-size'), /^2\.\d MB$/);
  assert.equal(await page.textContent('[data-group="caches"] .cleanup-group-count'), '1 item');
  assert.equal(await page.isChecked('[data-group="caches"] .cleanup-check'), true);
  // The Trash is never chosen for you; empty categories cannot be chosen.
  assert.equal(await page.isChecked('[data-group="trash"] .cleanup-check'), false);
  assert.equal(await page.isDisabled('[data-group="brew"] .cleanup-check'), true);
  assert.equal(await page.isEnabled('#cleanup-clean'), true);
  await screenshot(page, 'cleanup-scanned');
  assert.deepEqual(consoleErrors, []);
});

test('the Linux groups show where Linux apps keep their caches', async () => {
  const { page } = opened;
  const appdata = '[data-group="appdata"]';
  assert.match(await page.textContent(`${appdata} .cleanup-blurb`), /keep their web cache in ~\/\.config, not in ~\/\.cache/);
  assert.match(await page.textContent(`${appdata} .cleanup-group-size`), /^6(\.\d)? MB$/);
  await page.click(`${appdata} .cleanup-items summary`);
  assert.equal(await page.getAttribute(`${appdata} .cleanup-item-path`, 'title'),
    path.join(home.path, '.config/ExampleApp/Cache'));
  assert.match(await page.textContent('[data-group="dev"] .cleanup-blurb'), /pip, npm, yarn, Go, Cargo, Gradle/);
  assert.equal(await page.textContent('[data-group="logs"] .cleanup-group-count'), '1 item');
  const text = await page.textContent('.cleanup-groups');
  assert.doesNotMatch(text, /Library|Xcode|iPhone|macOS|Finder/);
});

test('cleaning the chosen categories confirms natively and moves only them to the Trash', async () => {
  const { page } = opened;
  for (const id of ['appdata', 'dev', 'logs']) await page.uncheck(`[data-group="${id}"] .cleanup-check`);
  assert.match(await page.textContent('.cleanup-summary'), /selected in 1 category/);
  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((event) => event.alert !== undefined);
  const result = harness.next((event) => event.callback === 'cleanResult');
  await page.click('#cleanup-clean');

  const shown = await alert;
  assert.match(JSON.stringify(shown.alert), /Move 2\.\d MB to the Trash\?/);
  assert.match(JSON.stringify(shown.alert), /App & browser caches/);
  assert.doesNotMatch(JSON.stringify(shown.alert), /Logs/);
  const answer = (await result).payload;
  assert.equal(answer.failed, 0);
  assert.equal(answer.trash, true);
  assert.ok(answer.freed > 2000000);
  await opened.settled();

  assert.equal(existsSync(path.join(home.path, '.cache/com.example.viewer')), false);
  assert.equal(existsSync(path.join(home.path, '.config/ExampleApp/logs/app.log')), true);
  const trashed = readdirSync(path.join(home.path, '.local/share/Trash/files'));
  assert.ok(trashed.includes('com.example.viewer'), trashed.join(', '));
  assert.match(await page.textContent('.cleanup-result'), /Moved 2\.\d MB to the Trash\./);
  // The scan is used up, but what it cleaned stays in view.
  assert.equal(await page.isDisabled('#cleanup-clean'), true);
  assert.match(await page.textContent('.cleanup-cleaned'), /Cleaned just now.*App & browser caches/s);
  await screenshot(page, 'cleanup-cleaned');
});

test('the Trash switch is remembered as the clean mode', async () => {
  const { page } = opened;
  await page.uncheck('#cleanup-trash');
  const init = harness.next((event) => event.callback === 'init');
  await page.evaluate(() => window.Tidy.send('ready'));
  assert.equal((await init).payload.trash, false);
  await page.check('#cleanup-trash');
});

test('a cancelled confirmation cleans nothing', async () => {
  const { page } = opened;
  const scanned = harness.next((event) => event.callback === 'scanResult');
  await page.click('#cleanup-scan');
  await scanned;
  await opened.settled();
  const result = harness.next((event) => event.callback === 'cleanResult');
  await page.click('#cleanup-clean');  // nothing scripted: the alert's Cancel answers
  assert.equal((await result).payload.cancelled, true);
  await opened.settled();
  assert.equal(existsSync(path.join(home.path, '.config/ExampleApp/logs/app.log')), true);
  assert.equal(await page.isEnabled('#cleanup-clean'), true);
});

test('after a clean the page names what was left alone and why, and refreshes the free space', async () => {
  const { page } = opened;
  // Cancelled before: the last scan still stands. Something vanishes before the clean.
  rmSync(path.join(home.path, '.npm'), { recursive: true, force: true });
  await page.check('[data-group="dev"] .cleanup-check');
  harness.send({ harness: 'script', alerts: [0] });
  const result = harness.next((event) => event.callback === 'cleanResult');
  const refreshed = harness.next((event) => event.callback === 'stat');
  await page.click('#cleanup-clean');
  const answer = (await result).payload;
  assert.equal(answer.failed, 1);
  assert.deepEqual(answer.leftAlone, [{ path: path.join(home.path, '.npm'), reason: 'no longer there' }]);
  assert.ok((await refreshed).payload.free > 0);
  await opened.settled();
  const shown = await page.textContent('.cleanup-result');
  assert.match(shown, /1 item was left alone:/);
  assert.match(shown, /\.npm — no longer there/);
  assert.match(await page.textContent('#space-text'), /free of/);
  const cleaned = await page.textContent('.cleanup-cleaned');
  assert.match(cleaned, /App data caches/);
  assert.doesNotMatch(cleaned, /Developer caches/);  // its only item was left alone
  await screenshot(page, 'cleanup-left-alone');
});

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

// A fixture home: one big cache, one log folder, one trashed file.
function populate(root) {
  const write = (relative, size) => {
    const file = path.join(root, relative);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, Buffer.alloc(size, 1));
  };
  for (let i = 0; i < 4; i++) write(`Library/Caches/com.example.viewer/blob${i}`, 600000);
  write('Library/Logs/ExampleApp/app.log', 400000);
  write('.local/share/Trash/files/old-report.pdf', 50000);
}

before(async () => {
  home = makeHome();
  populate(home.path);
  harness = new Harness(home.path);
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
  assert.equal(ids.length, 11);
  assert.match(await page.textContent('[data-group="caches"] .cleanup-group-size'), /^2\.\d MB$/);
  assert.equal(await page.textContent('[data-group="caches"] .cleanup-group-count'), '1 item');
  assert.equal(await page.isChecked('[data-group="caches"] .cleanup-check'), true);
  // The Trash is never chosen for you; empty categories cannot be chosen.
  assert.equal(await page.isChecked('[data-group="trash"] .cleanup-check'), false);
  assert.equal(await page.isDisabled('[data-group="dev"] .cleanup-check'), true);
  assert.equal(await page.isEnabled('#cleanup-clean'), true);
  await screenshot(page, 'cleanup-scanned');
  assert.deepEqual(consoleErrors, []);
});

test('cleaning the chosen categories confirms natively and moves only them to the Trash', async () => {
  const { page } = opened;
  await page.uncheck('[data-group="logs"] .cleanup-check');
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

  assert.equal(existsSync(path.join(home.path, 'Library/Caches/com.example.viewer')), false);
  assert.equal(existsSync(path.join(home.path, 'Library/Logs/ExampleApp/app.log')), true);
  const trashed = readdirSync(path.join(home.path, '.local/share/Trash/files'));
  assert.ok(trashed.includes('com.example.viewer'), trashed.join(', '));
  assert.match(await page.textContent('.cleanup-result'), /Moved 2\.\d MB to the Trash\./);
  // The scan is used up; the list asks for a new one.
  assert.equal(await page.isDisabled('#cleanup-clean'), true);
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
  assert.equal(existsSync(path.join(home.path, 'Library/Logs/ExampleApp/app.log')), true);
  assert.equal(await page.isEnabled('#cleanup-clean'), true);
});

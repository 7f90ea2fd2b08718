import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

function write(relative, text) {
  const file = path.join(home.path, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  return file;
}

before(async () => {
  home = makeHome();
  write('.config/qzxleft/settings.ini', 's'.repeat(3000));
  write('.cache/qzxleft-updater/blob', 'b'.repeat(40000));
  write('Documents/qzxleft notes.txt', 'mine');
  harness = new Harness(home.path);
  // No package manager answers: the fixture home is all there is to find.
  for (const tool of ['/usr/bin/dpkg-query', '/usr/bin/flatpak', '/usr/bin/snap']) {
    harness.send({ harness: 'tool', path: tool, args: null, status: 1, out: '', err: '' });
  }
  opened = await openPage(harness, { hash: '#diskmap' });
  await opened.page.waitForSelector('body[data-ready="true"]');
  await opened.page.waitForSelector('.leftover-term');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the leftovers of a removed app are listed by kind and a chosen one goes to the Trash', async () => {
  const { page, consoleErrors } = opened;
  await page.fill('.leftover-term', 'QzxLeft');
  const result = harness.next((event) => event.callback === 'daLeftoversResult');
  await page.click('.leftover-bar button[type="submit"]');
  const answer = (await result).payload;
  assert.equal(answer.count, 2);
  assert.deepEqual(answer.groups.map((group) => group.cat), ['Caches', 'Preferences']);
  await page.waitForSelector('.leftover-row');
  assert.equal(await page.textContent('.leftover-note'), answer.note);
  assert.match(answer.note, /^Found 2 items · \d+ KB\.$/);
  await page.locator('.leftovers').scrollIntoViewIfNeeded();
  await screenshot(page, 'leftovers');

  const settings = path.join(home.path, '.config/qzxleft');
  await page.check(`.leftover-row[data-path="${settings}"] .leftover-check`);
  assert.match(await page.textContent('.leftover-picked'), /^1 selected · /);
  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((event) => event.alert);
  const toast = harness.next((event) => typeof event.toast === 'string');
  const fresh = harness.next((event) => event.callback === 'daLeftoversResult');
  await page.click('.leftover-actions button:text("Move to Trash")');
  assert.equal((await alert).alert.message, 'Move 1 leftover to the Trash?');
  assert.match((await toast).toast, /^Moved 1 leftover to the Trash — \d+ KB reclaimable\.$/);
  assert.equal((await fresh).payload.count, 1);
  await page.waitForSelector(`.leftover-row[data-path="${settings}"]`, { state: 'detached' });
  assert.equal(existsSync(settings), false);
  assert.equal(existsSync(path.join(home.path, '.local/share/Trash/files/qzxleft')), true);
  assert.equal(await page.textContent('.leftover-picked'), 'Nothing selected');
  assert.deepEqual(consoleErrors, []);
});

test('a path the last answer did not hold is refused without asking', async () => {
  const notes = path.join(home.path, 'Documents/qzxleft notes.txt');
  const before = harness.events.length;
  const toast = harness.next((event) => typeof event.toast === 'string');
  harness.send({ cmd: 'daLeftoverTrash', paths: [notes, '/etc/passwd'], term: 'qzxleft' });
  assert.equal((await toast).toast, 'Nothing could be removed.');
  await harness.idle();
  assert.equal(harness.events.slice(before).some((event) => event.alert), false);
  assert.equal(existsSync(notes), true);
});

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const SCREEN = 'section[data-screen="timemachine"] ';

let home;
let harness;
let opened;

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#timemachine' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

// The machine's real state: Timeshift and snapper may well be absent here.
test('the Backups panel renders from this machine', async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector(SCREEN + '.panel');
  assert.equal(await page.textContent(SCREEN + '.panel-title'), 'Backups');
  assert.equal(await page.textContent('.nav-item[href="#timemachine"] span'), 'Backups');
  const panel = harness.answers('tmResult').at(-1);
  const titles = await page.$$eval(SCREEN + '.panel-section h3', (hs) => hs.map((h) => h.firstChild.textContent));
  assert.deepEqual(titles.slice(0, 4), ['Status', 'Destinations', 'Excluded from backups', 'Local snapshots']);
  const status = await page.textContent(SCREEN + '.panel-section .panel-row-detail');
  assert.equal(status, panel.sections[0].items[0].detail);
  const text = await page.textContent(SCREEN);
  for (const word of ['macOS', 'Time Machine', 'APFS', 'System Settings']) assert.ok(!text.includes(word), word);
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'backups-panel');
});

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const SYSTEMCTL = '/usr/bin/systemctl';
const SCREEN = 'section[data-screen="startup"] ';

let home;
let harness;
let opened;
let unit;

before(async () => {
  home = makeHome();
  const units = path.join(home.path, '.config/systemd/user');
  mkdirSync(units, { recursive: true });
  unit = path.join(units, 'notes-sync.service');
  writeFileSync(unit, '[Unit]\nDescription=Notes sync\n\n[Service]\nExecStart=/opt/notes/sync --watch\n');
  harness = new Harness(home.path);
  // Nothing on this machine counts as packaged, so its real /etc items are
  // offered too; every change is answered from the script, never for real.
  harness.send({ harness: 'tool', path: '/usr/bin/dpkg-query', args: null, status: 1, out: '' });
  for (const args of [['--user', 'disable', '--now', '--', 'notes-sync.service'], ['--user', 'daemon-reload']]) {
    harness.send({ harness: 'tool', path: SYSTEMCTL, args, status: 0, out: '' });
  }
  opened = await openPage(harness, { hash: '#startup' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the startup panel lists the user unit with its acts', async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector(SCREEN + '.panel');
  assert.equal(await page.textContent(SCREEN + '.panel-title'), 'Startup items');
  const row = page.locator(SCREEN + '.panel-row', { hasText: 'notes-sync.service' });
  assert.equal(await row.locator('.panel-row-detail').textContent(), 'Runs at your login · /opt/notes/sync --watch');
  assert.equal(await row.locator('.badge').textContent(), 'login');
  assert.deepEqual(await row.locator('button').allTextContents(), ['Disable…', 'Delete…no undo']);
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'startup-panel');
});

test('disabling the user unit confirms natively, then trashes it and rebuilds the panel', async () => {
  const { page } = opened;
  harness.send({ harness: 'script', alerts: [0] });
  const alert = harness.next((e) => e.alert !== undefined);
  const result = harness.next((e) => e.callback === 'maintResult');
  await page.locator(SCREEN + '.panel-row', { hasText: 'notes-sync.service' }).locator('button:has-text("Disable…")').click();
  const asked = (await alert).alert;
  assert.equal(asked.message, 'Disable the “notes-sync.service” startup item?');
  assert.deepEqual(asked.buttons, ['Disable', 'Cancel']);
  assert.deepEqual((await result).payload, {
    job: 'startupitems', ok: true,
    msg: 'Disabled notes-sync.service — its file is in the Trash. Put it back to restore it.',
  });
  assert.ok(!existsSync(unit));
  assert.ok(existsSync(path.join(home.path, '.local/share/Trash/files/notes-sync.service')));
  await opened.settled();
  await page.waitForSelector('.startup-result.ok');
  assert.equal(await page.locator(SCREEN + '.panel-row', { hasText: 'notes-sync.service' }).count(), 0);
});

test('a system item goes to the daemon, whose outcome is reported', async (t) => {
  const { page } = opened;
  const panel = harness.answers('startupResult').at(-1);
  const rows = panel.sections[0].items;
  const row = rows.find((r) => r.acts?.[0]?.disable && r.acts[0].disable.scope !== 'user'
    && !r.acts[0].disable.path.includes('.wants/'));
  if (!row) {
    t.skip('this machine has no system startup item outside a .wants folder');
    return;
  }
  const refusal = "that needs an administrator — your account isn't one";
  harness.send({ harness: 'tool', path: SYSTEMCTL, args: ['--user', 'stop', '--', row.name], status: 0, out: '' });
  harness.send({
    harness: 'script', alerts: [0], helperApproved: true,
    helper: [{ outcome: 'failed', message: refusal }, { outcome: 'failed', message: refusal }],
  });
  const call = harness.next((e) => e.helper !== undefined);
  const result = harness.next((e) => e.callback === 'maintResult');
  const target = page.locator(SCREEN + '.panel-row').filter({ has: page.locator('.panel-row-name', { hasText: row.name }) });
  await target.first().locator('button:has-text("Disable…")').click();
  assert.ok(['bootoutLabel', 'trashLaunchdPlist'].includes((await call).helper));
  assert.deepEqual((await result).payload, { job: 'startupitems', ok: false, msg: "Couldn't disable it: " + refusal });
  assert.ok(!harness.events.some((e) => e.admin !== undefined));
  await opened.settled();
  await page.waitForSelector('.startup-result.alert');
});

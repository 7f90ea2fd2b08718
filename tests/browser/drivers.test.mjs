import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const DKMS = '/usr/sbin/dkms';
const SCREEN = 'section[data-screen="drivers"] ';

let home;
let harness;
let opened;

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#drivers' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

function sectionTitles(page) {
  return page.$$eval(SCREEN + '.panel-section h3', (hs) => hs.map((h) => h.firstChild.textContent));
}

test("the panel renders this machine's own modules and DKMS state", async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector(SCREEN + '.panel');
  const panel = harness.answers('driversResult').at(-1);
  assert.match(panel.sub, /^\d+ third-party · \d+ kernel$/);
  assert.ok(harness.events.some((e) => e.tool === DKMS || e.tool?.endsWith('/dkms')));
  assert.equal(await page.textContent(SCREEN + '.panel-title'), 'Driver & kernel module audit');
  assert.equal(await page.textContent(SCREEN + '.panel-sub'), panel.sub);
  const titles = await sectionTitles(page);
  assert.equal(titles[0], 'Third-party DKMS driver modules');
  assert.deepEqual(titles, panel.sections.map((s) => s.title));
  assert.equal(await page.$$eval(SCREEN + '.panel-meta li', (items) => items.length), 3);
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'drivers-panel');
});

test('Remove confirms natively with the listed module and a cancel stays quiet', async () => {
  const { page } = opened;
  harness.send({ harness: 'tool', path: DKMS, args: ['status'], status: 0,
    out: 'vboxhost/7.0.10, 6.1.0-10-amd64, x86_64: installed\n' });
  harness.send({ harness: 'tool', path: '/usr/bin/dpkg-query', args: ['-S', '/usr/src/vboxhost-7.0.10'],
    status: 0, out: 'virtualbox-dkms: /usr/src/vboxhost-7.0.10\n' });
  const refreshed = harness.next((e) => e.callback === 'driversResult');
  await page.click(SCREEN + '.toolbar button');
  await refreshed;
  await opened.settled();
  await page.waitForSelector(SCREEN + 'button[data-act="remove"]');
  assert.equal(await page.textContent(SCREEN + '.panel-row-name'), 'vboxhost');

  const alert = harness.next((e) => e.alert !== undefined);
  const cancelled = harness.next((e) => e.callback === 'maintResult');
  await page.click(SCREEN + 'button[data-act="remove"]');
  const shown = (await alert).alert;
  assert.equal(shown.message, 'Remove the “vboxhost” DKMS driver module?');
  assert.match(shown.informative, /installed by virtualbox-dkms\./);
  assert.deepEqual(shown.buttons, ['Remove Module', 'Cancel']);
  assert.deepEqual((await cancelled).payload, { job: 'driveraudit', ok: false, msg: '' });
  assert.ok(!harness.events.some((e) => e.admin !== undefined));
  await opened.settled();
  assert.ok(await page.isHidden(SCREEN + '.drivers-result'));
});

test('a removal the listing contradicts is reported with its reason', async () => {
  const { page } = opened;
  harness.send({ harness: 'script', alerts: [0], admin: [{ ok: false, message: 'Error! The module is busy' }] });
  const admin = harness.next((e) => e.admin !== undefined);
  const result = harness.next((e) => e.callback === 'maintResult');
  await page.click(SCREEN + 'button[data-act="remove"]');
  const command = (await admin).admin;
  assert.ok(command.startsWith(`'${DKMS}' 'remove' '-m' 'vboxhost' '-v' '7.0.10' '--all' && '`), command);
  assert.ok(command.endsWith("modprobe' '-r' 'vboxhost'"), command);
  assert.deepEqual((await result).payload,
    { job: 'driveraudit', ok: false, msg: "Removal didn't complete: Error! The module is busy" });
  await opened.settled();
  await page.waitForSelector(SCREEN + '.drivers-result.alert');
  assert.equal(await page.textContent(SCREEN + '.drivers-result'), "Removal didn't complete: Error! The module is busy");
  await screenshot(page, 'drivers-removal-failed');
});

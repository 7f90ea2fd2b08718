import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const SCREEN = 'section[data-screen="security"] ';
const FOUR = ['Disk encryption (LUKS)', 'Firewall', 'Secure Boot', 'AppArmor / SELinux'];

let home;
let harness;
let opened;

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#security' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

function rows(page) {
  return page.$$eval(SCREEN + '.panel-row', (items) => items.map((item) => ({
    name: item.querySelector('.panel-row-name').textContent,
    detail: item.querySelector('.panel-row-detail')?.textContent,
    badge: item.querySelector('.badge')?.className,
    badgeText: item.querySelector('.badge')?.textContent,
    buttons: item.querySelectorAll('button').length,
  })));
}

test("the panel renders this machine's real posture", async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector(SCREEN + '.panel');
  const panel = harness.answers('securityResult').at(-1);
  const shown = await rows(page);
  assert.deepEqual(shown.slice(0, 4).map((r) => r.name), FOUR);
  assert.equal(shown.length, panel.sections[0].count);
  for (const row of shown) {
    assert.ok(['badge ok', 'badge warn', 'badge muted'].includes(row.badge), row.badge);
    // What couldn't be read is never offered as something to switch on.
    if (row.badgeText === 'unknown') assert.equal(row.buttons, 0, row.name);
  }
  assert.equal(await page.textContent(SCREEN + '.panel-title'), 'Security posture');
  assert.equal(await page.textContent(SCREEN + '.panel-sub'), panel.sub);
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'security-panel');
});

test('unknown, off and on rows as recorded tools report them', async () => {
  const { page } = opened;
  const tool = (path, args, status, out, err = '') => harness.send({ harness: 'tool', path, args, status, out, err });
  tool('/usr/bin/findmnt', ['-n', '-o', 'SOURCE', '--nofsroot', '--mountpoint', '/'], 0, '/dev/mapper/root\n');
  tool('/usr/bin/findmnt', ['-n', '-o', 'SOURCE', '--nofsroot', '--mountpoint', '/home'], 1, '');
  tool('/usr/bin/lsblk', ['-s', '-l', '-n', '-o', 'TYPE', '/dev/mapper/root'], 0, 'crypt\npart\ndisk\n');
  tool('/usr/bin/firewall-cmd', ['--state'], 1, '', 'Authorization failed.\n');
  tool('/usr/bin/mokutil', ['--sb-state'], 0, 'SecureBoot disabled\n');
  tool('/usr/sbin/aa-enabled', ['-q'], 4, '');
  tool('/usr/sbin/getenforce', [], 1, '');
  const answered = harness.next((e) => e.callback === 'securityResult');
  await page.click(SCREEN + '.toolbar button');
  await answered;
  await opened.settled();
  await page.waitForFunction((s) => document.querySelector(s + '.panel-row-detail')?.textContent
    === '/ is on an encrypted LUKS volume', SCREEN);
  const shown = (await rows(page)).slice(0, 4);
  assert.deepEqual(shown, [
    { name: FOUR[0], detail: '/ is on an encrypted LUKS volume', badge: 'badge ok', badgeText: 'on', buttons: 0 },
    { name: FOUR[1], detail: "Couldn't read firewalld's state", badge: 'badge muted', badgeText: 'unknown', buttons: 0 },
    { name: FOUR[2], detail: 'SecureBoot disabled', badge: 'badge warn', badgeText: 'off', buttons: 0 },
    { name: FOUR[3], detail: "AppArmor's state can only be read as root", badge: 'badge muted', badgeText: 'unknown', buttons: 0 },
  ]);
  assert.equal(await page.textContent(SCREEN + '.panel-sub'), 'Something is turned off');
  await screenshot(page, 'security-recorded');
});

test('a settings target outside the native table starts nothing', async () => {
  const { page } = opened;
  const answered = harness.next((e) => e.callback === 'maintResult');
  await page.evaluate(() => window.Tidy.send('securitySettings', { target: '/usr/bin/xterm' }));
  assert.deepEqual((await answered).payload,
    { job: 'securityposture', ok: false, msg: "That settings tool isn't available here." });
  await harness.idle();
  assert.ok(!harness.events.some((e) => e.detached !== undefined));
  await opened.settled();
  await page.waitForSelector(SCREEN + '.security-result.alert');
});

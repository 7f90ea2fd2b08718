import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const LSBLK = '/usr/bin/lsblk';
const FINDMNT = '/usr/bin/findmnt';
const GDBUS = '/usr/bin/gdbus';
const INVENTORY = ['--json', '--bytes', '-o',
  'NAME,KNAME,TYPE,SIZE,MODEL,TRAN,RM,HOTPLUG,FSTYPE,LABEL,PARTTYPE,PARTTYPENAME,MOUNTPOINTS,FSSIZE,FSUSED,PKNAME'];
const BOOT_MESSAGES = [
  'That\'s the volume you\'re booted from — refused. Start from another disk (a live USB) to change it.',
  'Couldn\'t tell which disk this system is running from, so nothing on any disk can be changed safely — refused.',
];

// A root disk and a USB stick, as lsblk 2.38 writes them.
const STICK_MACHINE = JSON.stringify({ blockdevices: [
  { name: 'vda', kname: 'vda', type: 'disk', size: 21474836480, model: null, tran: null, rm: false, hotplug: false,
    fstype: 'ext4', label: null, parttype: null, parttypename: null, mountpoints: ['/'], fssize: 21000000000,
    fsused: 5000000000, pkname: null },
  { name: 'sdb', kname: 'sdb', type: 'disk', size: 15376318464, model: 'Cruzer Blade    ', tran: 'usb', rm: true,
    hotplug: true, fstype: null, label: null, parttype: null, parttypename: null, mountpoints: [null],
    fssize: null, fsused: null, pkname: null,
    children: [{ name: 'sdb1', kname: 'sdb1', type: 'part', size: 15375269888, model: null, tran: 'usb', rm: true,
      hotplug: true, fstype: 'vfat', label: 'STICK', parttype: '0xc', parttypename: 'W95 FAT32 (LBA)',
      mountpoints: [null], fssize: null, fsused: null, pkname: 'sdb' }] },
] });

let home;
let harness;
let opened;

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  opened = await openPage(harness, { hash: '#volumes' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the screen lists this machine\'s real disks from lsblk', async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector('section[data-screen="volumes"] .volumes-disk, section[data-screen="volumes"] .empty-state');
  await opened.settled();
  const answer = harness.answers('volumes').at(-1);
  assert.ok(harness.events.some((e) => e.tool === LSBLK && e.args.join(' ') === INVENTORY.join(' ')));
  assert.ok(Array.isArray(answer.disks));
  const shown = await page.$$eval('section[data-screen="volumes"] .volumes-disk',
    (cards) => cards.map((card) => card.dataset.dev));
  assert.deepEqual(shown, answer.disks.map((disk) => disk.dev));
  for (const disk of answer.disks) {
    assert.deepEqual(Object.keys(disk).sort(), ['dev', 'internal', 'name', 'parts', 'size']);
    assert.ok(!/^(loop|zram)/.test(disk.dev), 'loop and zram devices are left out');
  }
  // Whatever the machine, the file system at / is marked as the running system.
  const rootPart = answer.disks.flatMap((d) => d.parts).find((p) => p.mount === '/' || (p.vols || []).some((v) => v.mount === '/'));
  if (rootPart) {
    const badges = await page.$$eval(`li[data-dev="${rootPart.dev}"] > .volumes-row-head .badge`, (b) => b.map((x) => x.textContent));
    assert.ok(badges.includes('running system'), JSON.stringify(badges));
  }
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'volumes-real');
});

test('unmounting the running system is refused', async () => {
  const { page } = opened;
  const answer = harness.answers('volumes').at(-1);
  const rootPart = answer.disks.flatMap((d) => d.parts).find((p) => p.mount === '/');
  if (!rootPart) return;  // root inside a container: covered by the unit tests
  const result = harness.next((e) => e.callback === 'volActionResult');
  await page.click(`li[data-dev="${rootPart.dev}"] button:has-text("Unmount")`);
  const { payload } = await result;
  assert.equal(payload.ok, false);
  assert.ok(BOOT_MESSAGES.includes(payload.msg), payload.msg);
  assert.ok(!harness.events.some((e) => e.tool === '/usr/bin/udisksctl'));
  await opened.settled();
  assert.equal(await page.textContent('.volumes-status'), payload.msg);
});

test('erasing a stick confirms natively; cancel changes nothing, confirm formats through udisks2', async () => {
  const { page } = opened;
  harness.send({ harness: 'tool', path: LSBLK, args: INVENTORY, status: 0, out: STICK_MACHINE, err: '' });
  harness.send({ harness: 'tool', path: FINDMNT, args: ['-n', '-o', 'SOURCE', '--nofsroot', '/'], status: 0, out: '/dev/vda\n', err: '' });
  harness.send({ harness: 'tool', path: LSBLK, args: ['-s', '-n', '-r', '-o', 'KNAME', '/dev/vda'], status: 0, out: 'vda\n', err: '' });
  const listed = harness.next((e) => e.callback === 'volumes');
  await page.click('section[data-screen="volumes"] .toolbar button:has-text("Refresh")');
  await listed;
  await opened.settled();
  assert.equal(await page.textContent('.volumes-disk[data-dev="sdb"] h3'), 'Cruzer Blade');

  const eraseForm = async () => {
    await page.click('li[data-dev="sdb1"] button:has-text("Erase…")');
    await page.fill('li[data-dev="sdb1"] .volumes-form input[name="name"]', 'BACKUP');
    await page.selectOption('li[data-dev="sdb1"] .volumes-form select[name="fs"]', 'exFAT');
    await page.click('li[data-dev="sdb1"] .volumes-form button[type="submit"]');
  };
  const alert = harness.next((e) => e.alert !== undefined);
  const cancelled = harness.next((e) => e.callback === 'volActionResult');
  await eraseForm();
  const shown = (await alert).alert;
  assert.equal(shown.message, 'Erase “STICK”?');
  assert.match(shown.informative, /Model: Cruzer Blade\nLabel: STICK\nSize: 15\.38 GB\nMounted at: not mounted/);
  assert.deepEqual(shown.buttons, ['Erase', 'Cancel']);
  assert.equal((await cancelled).payload.cancelled, true);
  assert.ok(!harness.events.some((e) => e.tool === GDBUS));

  harness.send({ harness: 'script', alerts: [0] });
  harness.send({ harness: 'tool', path: GDBUS, args: null, status: 0, out: '()\n', err: '' });
  const done = harness.next((e) => e.callback === 'volActionResult');
  const relisted = harness.next((e) => e.callback === 'volumes');
  await eraseForm();
  const { payload } = await done;
  assert.deepEqual([payload.ok, payload.msg],
    [true, 'Erased — it\'s now an empty exFAT file system named “BACKUP”.']);
  const format = harness.events.filter((e) => e.tool === GDBUS).at(-1);
  assert.deepEqual(format.args.slice(-2), ['\'exfat\'', '{\'label\': <\'BACKUP\'>}']);
  assert.ok(format.args.includes('org.freedesktop.UDisks2.Block.Format'));
  await relisted;
  await opened.settled();
  assert.match(await page.textContent('.volumes-status code'), /^gdbus call --system --dest org\.freedesktop\.UDisks2 /);
  await screenshot(page, 'volumes-erased');
});

test('an unreadable list says so instead of showing no disks', async () => {
  const { page } = opened;
  harness.send({ harness: 'tool', path: LSBLK, args: INVENTORY, status: 1, out: '', err: 'lsblk: failed\n' });
  const listed = harness.next((e) => e.callback === 'volumes');
  await page.click('section[data-screen="volumes"] .toolbar button:has-text("Refresh")');
  assert.deepEqual((await listed).payload, { disks: [], error: 'Couldn\'t read the list of disks from lsblk.' });
  await opened.settled();
  assert.equal(await page.textContent('section[data-screen="volumes"] .empty-state p'),
    'Couldn\'t read the list of disks from lsblk.');
});

import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

function write(relative, text = 'x') {
  const file = path.join(home.path, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, text);
  return file;
}

before(async () => {
  home = makeHome();
  write('.cache/thumbnails/normal/a.png');
  write('.local/share/applications/notes.desktop', '[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\n');
  harness = new Harness(home.path, { XDG_CURRENT_DESKTOP: 'XFCE', XDG_CACHE_HOME: '' });
  harness.send({ harness: 'tool', path: '/usr/bin/systemctl', args: ['is-active', '--quiet', 'systemd-resolved.service'], status: 3 });
  harness.send({ harness: 'tool', path: '/usr/bin/update-desktop-database', args: null, status: 0 });
  harness.send({ harness: 'tool', path: '/usr/bin/thunar', args: ['-q'], status: 1 });
  harness.send({ harness: 'tool', path: '/usr/bin/xfce4-panel', args: ['-r'], status: 0 });
  harness.send({ harness: 'tool', path: '/usr/bin/dpkg-query', args: null, status: 1 });
  opened = await openPage(harness, { hash: '#maintenance' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

async function press(job, answeredAs = job) {
  const { page } = opened;
  const answer = harness.next((event) => event.callback === 'maintResult' && event.payload.job === answeredAs);
  await page.click(`section[data-screen="maintenance"] button[data-job="${job}"]`);
  const { payload } = await answer;
  await opened.settled();
  return payload;
}

test('every quick fix runs through its tools and shows its answer', async () => {
  const { page, consoleErrors } = opened;
  assert.deepEqual(await press('openwith'), { job: 'openwith', ok: true, msg: 'Rebuilt the Open With list' });
  assert.ok(harness.events.some((e) => e.tool === '/usr/bin/update-desktop-database'));
  assert.deepEqual(await press('flushdns'),
    { job: 'flushdns', ok: true, msg: 'No DNS cache is running — nothing to flush' });
  assert.deepEqual(await press('quicklook'), { job: 'quicklook', ok: true, msg: 'Reset thumbnail previews' });
  assert.equal(existsSync(path.join(home.path, '.cache/thumbnails/normal/a.png')), false);
  assert.deepEqual(await press('finderdock'), { job: 'finderdock', ok: true, msg: 'Restarted the file manager' });
  const result = 'section[data-screen="maintenance"] .maint-result';
  assert.equal(await page.textContent(result), 'Restarted the file manager');
  assert.equal(await page.getAttribute(result, 'class'), 'maint-result ok');
  await screenshot(page, 'maintenance');
  assert.deepEqual(consoleErrors, []);
});

test('the confirming jobs ask natively and a cancelled one says nothing', async () => {
  const { page } = opened;
  const trashed = write('.local/share/Trash/files/old.txt');
  const emptied = await press('emptytrash');  // unscripted alert: Return pressed Cancel
  assert.deepEqual(emptied, { job: 'emptytrash', ok: false, msg: '' });
  assert.ok(existsSync(trashed));
  assert.equal(harness.events.filter((e) => e.alert?.message === 'Empty the Trash?').length, 1);

  const deep = await press('deepmaint');
  assert.equal(deep.msg, 'Turn on Deep scan first — deep maintenance needs admin access.');
  const quarantine = await press('emptyquarantine');
  assert.equal(quarantine.job, 'emptyquarantine');
  // The button is usable again once its answer arrived.
  assert.equal(await page.isDisabled('button[data-job="emptytrash"]'), false);
});

test('the restore tool, its folder and the delete log open through the desktop', async () => {
  const restore = await press('restoreAll', 'restore');
  assert.deepEqual(restore, { job: 'restore', ok: true, msg: 'Opening the restore tool in a terminal…' });
  const started = harness.events.filter((e) => e.detached || e.open).at(-1);
  const words = started.detached ? [started.detached, ...started.args] : [started.open];
  assert.ok(words.some((w) => w.endsWith('/restore-tidy.command')), JSON.stringify(started));
  assert.equal((await press('restoreDeep', 'restore')).ok, true);
  assert.deepEqual(await press('restoreTool'), { job: 'restoreTool', ok: true, msg: 'Revealed the restore tool' });
  assert.ok(harness.events.some((e) => e.reveal?.[0]?.endsWith('/restore-tidy.command')));
  assert.deepEqual(await press('manifest'),
    { job: 'manifest', ok: false, msg: 'Nothing cleaned yet — the log starts with the first clean' });
});

test('the uninstaller opens as a native window the harness can drive', async () => {
  const shown = harness.next((e) => e.uninstaller && !e.uninstaller.loading);
  await opened.page.click('section[data-screen="maintenance"] button[data-job="uninstall"]');
  const { uninstaller } = await shown;
  assert.ok(uninstaller.rows.some((row) => row.name === 'Notes' && row.detail === 'local'));
  const notes = uninstaller.rows.find((row) => row.name === 'Notes').id;
  harness.send({ harness: 'uninstaller', do: 'select', ids: [notes] });
  harness.send({ harness: 'script', alerts: [0] });
  await harness.idle();
  const toast = harness.next((e) => typeof e.toast === 'string');
  harness.send({ harness: 'uninstaller', do: 'trash' });
  assert.equal((await toast).toast, 'Moved “Notes” to the Trash — 4 KB reclaimable');
  await harness.idle();
  assert.ok(existsSync(path.join(home.path, '.local/share/Trash/files/notes.desktop')));
  const last = harness.events.filter((e) => e.uninstaller).at(-1).uninstaller;
  assert.equal(last.busy, false);
  assert.ok(!last.rows.some((row) => row.name === 'Notes'));
});

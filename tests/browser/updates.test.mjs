import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const APT = '/usr/bin/apt';
let home;
let harness;
let opened;
let brew;

// apt's own answer on this machine, read the same way the app reads it.
function realAptRows() {
  if (!existsSync(APT)) return null;
  const out = execFileSync(APT, ['list', '--upgradable'], {
    env: { ...process.env, LC_ALL: 'C.UTF-8' }, stdio: ['ignore', 'pipe', 'ignore'],
  }).toString();
  return out.split('\n').filter((line) => / \[upgradable from: [^ ]+\]$/.test(line))
    .map((line) => line.slice(0, line.indexOf('/')));
}

before(async () => {
  home = makeHome();
  // A Homebrew in the user's own prefix; its answers are recorded below.
  brew = path.join(home.path, '.linuxbrew/bin/brew');
  mkdirSync(path.dirname(brew), { recursive: true });
  writeFileSync(brew, '#!/bin/sh\nexit 1\n');
  chmodSync(brew, 0o755);
  harness = new Harness(home.path, { XDG_STATE_HOME: path.join(home.path, 'state') });
  // Only apt runs for real: the other sources are not on every machine, and
  // refreshing the package lists needs the network.
  for (const tool of ['/usr/bin/pkcon', '/usr/bin/flatpak', '/usr/bin/snap', '/usr/bin/fwupdmgr']) {
    harness.send({ harness: 'tool', path: tool, args: null, status: 0, out: '', err: '' });
  }
  harness.send({ harness: 'tool', path: '/usr/bin/flatpak', args: ['remote-ls', '--updates', '--columns=application', '--user'],
    status: 0, out: 'org.gnome.Maps\n', err: '' });
  harness.send({ harness: 'tool', path: brew, args: ['outdated', '--json=v2'], status: 0,
    out: JSON.stringify({ formulae: [{ name: 'python@3.12', installed_versions: ['3.12.2'], current_version: '3.12.4' }], casks: [] }), err: '' });
  opened = await openPage(harness, { hash: '#updates' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the system section shows this machine\'s real apt output, each row marked with its source', async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector('section[data-screen="updates"] .panel', { timeout: 120000 });
  const panel = harness.answers('updatesResult').at(-1);
  assert.ok(harness.events.some((e) => e.tool === APT && e.args.join(' ') === 'list --upgradable'));
  const system = panel.sections[0];
  assert.equal(system.title, 'System packages, Flatpak & Snap');
  assert.deepEqual(system.act, { label: 'Open Software', software: 'updates' });
  const apt = realAptRows();
  const aptRows = system.items.filter((row) => row.badge.text === 'apt').map((row) => row.name);
  // apt's rows come first; the panel shows at most 80 rows and counts them all.
  assert.deepEqual(aptRows, apt.slice(0, 80));
  assert.equal(system.count, apt.length + 1);
  if (apt.length < 80) assert.deepEqual(system.items.at(-1).badge, { text: 'Flatpak', kind: 'warn' });

  const screen = 'section[data-screen="updates"] ';
  const badges = await page.$$eval(screen + '.panel-section:first-of-type .badge', (b) => b.map((x) => x.textContent));
  assert.equal(badges.length, Math.min(80, apt.length + 1));
  assert.equal(await page.textContent(screen + '.panel-title'), 'App & system updates');
  assert.equal(await page.textContent(screen + '.panel-sub'), 'Updates available');
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'updates-real');
});

test('Open Software starts the software centre from the fixed table', async () => {
  const { page } = opened;
  const started = harness.next((e) => e.detached !== undefined);
  await page.click('section[data-screen="updates"] button:has-text("Open Software")');
  const event = await started;
  assert.equal(event.detached, '/usr/bin/gnome-software');
  assert.deepEqual(event.args, ['--mode=updates']);
});

test('updating one Homebrew package shows the busy text, then the notice', async () => {
  const { page } = opened;
  harness.send({ harness: 'tool', path: brew, args: ['upgrade', 'python@3.12'], status: 0, out: '', err: '' });
  harness.send({ harness: 'tool', path: brew, args: ['list', '--versions', 'python@3.12'], status: 0,
    out: 'python@3.12 3.12.2 3.12.4\n', err: '' });
  const busy = harness.next((e) => e.callback === 'updateBusy');
  const notice = harness.next((e) => e.callback === 'maintResult', 120000);
  await page.click('section[data-screen="updates"] .panel-row button:has-text("Update")');
  assert.deepEqual((await busy).payload, { msg: 'Updating 1 package…' });
  assert.deepEqual((await notice).payload, { job: 'appupdates', ok: true, msg: 'Updated 1 package.' });
  await opened.settled();
  assert.equal(await page.textContent('.updates-status'), 'Updated 1 package.');
  // Both versions are on disk, so the rebuilt panel offers the rollback.
  await page.waitForSelector('section[data-screen="updates"] button:has-text("Roll back last update")');
  assert.ok(existsSync(path.join(home.path, 'state/quenbrix/brew-rollback.json')));
});

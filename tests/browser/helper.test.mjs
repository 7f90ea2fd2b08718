import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

const SYSTEMCTL = '/usr/bin/systemctl';
const STATE_QUERY = ['show', '--property=LoadState,UnitFileState', 'quenbrix-helper.socket'];
const PING = 'alive — running as uid=0 euid=0 pid=42, caller uid=1000';

let home;
let harness;
let opened;

function socketState(out) {
  harness.send({ harness: 'tool', path: SYSTEMCTL, args: STATE_QUERY, status: 0, out });
}

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  socketState('LoadState=loaded\nUnitFileState=enabled\n');
  harness.send({ harness: 'script', helperPing: PING });
  opened = await openPage(harness, { hash: '#helper' });
  await opened.page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the helper panel renders its sections, rows, badges and acts', async () => {
  const { page, consoleErrors } = opened;
  await page.waitForSelector('section[data-screen="helper"] .panel');
  const panel = harness.answers('helperResult').at(-1);
  assert.equal(panel.sub, 'Active');
  assert.ok(harness.events.some((e) => e.tool === SYSTEMCTL));

  const screen = 'section[data-screen="helper"] ';
  assert.equal(await page.textContent(screen + '.panel-title'), 'Privileged helper');
  assert.equal(await page.textContent(screen + '.panel-sub'), 'Active');
  const rows = await page.$$eval(screen + '.panel-row', (items) => items.map((item) => ({
    name: item.querySelector('.panel-row-name').textContent,
    detail: item.querySelector('.panel-row-detail')?.textContent,
    badge: item.querySelector('.badge')?.className,
    badgeText: item.querySelector('.badge')?.textContent,
    acts: [...item.querySelectorAll('button')].map((b) => [b.textContent, b.className]),
  })));
  assert.deepEqual(rows[0], {
    name: 'Helper status', detail: 'Active', badge: 'badge ok', badgeText: 'active',
    acts: [['Test', 'button panel-act'], ['Remove…', 'button panel-act danger']],
  });
  assert.deepEqual(rows[1], {
    name: 'Live check', detail: PING, badge: 'badge ok', badgeText: 'root', acts: [],
  });
  // The harness is not the installed app, so the location section explains why.
  const sections = await page.$$eval(screen + '.panel-section h3', (hs) => hs.map((h) => h.textContent));
  assert.deepEqual(sections, ['Privileged helper', 'Not the installed copy']);
  assert.equal(await page.textContent(screen + '.panel-empty'), 'Install is unavailable from this location.');
  assert.equal(await page.$$eval(screen + '.panel-meta li', (items) => items.length), 3);
  assert.deepEqual(consoleErrors, []);
  await screenshot(page, 'helper-panel');
});

test('an act sends helperAct and the answer shows', async () => {
  const { page } = opened;
  const answered = harness.next((e) => e.callback === 'maintResult');
  await page.click('section[data-screen="helper"] button[data-act="helper"]:has-text("Test")');
  assert.deepEqual((await answered).payload, { job: 'helper', ok: true, msg: 'Helper answered — ' + PING });
  await opened.settled();
  await page.waitForSelector('.helper-result.ok');
  assert.equal(await page.textContent('.helper-result'), 'Helper answered — ' + PING);
});

test('removing confirms natively and a cancelled dialog stays quiet', async () => {
  const { page } = opened;
  const alert = harness.next((e) => e.alert !== undefined);
  const cancelled = harness.next((e) => e.callback === 'maintResult');
  await page.click('section[data-screen="helper"] button:has-text("Remove…")');
  assert.equal((await alert).alert.message, 'Remove the Quenbrix helper?');
  assert.deepEqual((await cancelled).payload, { job: 'helper', ok: false, msg: '' });
  assert.ok(!harness.events.some((e) => e.admin !== undefined));

  socketState('LoadState=not-found\nUnitFileState=\n');
  harness.send({ harness: 'script', alerts: [0], admin: [{ ok: true }] });
  const removed = harness.next((e) => e.callback === 'maintResult');
  await page.click('section[data-screen="helper"] button:has-text("Remove…")');
  assert.equal((await removed).payload.msg,
    'Removed the helper — privileged actions go back to asking for your password each time.');
  await opened.settled();
  await page.waitForSelector('section[data-screen="helper"] button:has-text("Install…")');
  assert.equal(await page.textContent('section[data-screen="helper"] .panel-sub'), 'Not installed');
  await screenshot(page, 'helper-removed');
});

test('the renderer shows page-hostile input as text and ignores what is not a panel', async () => {
  const { page } = opened;
  const result = await page.evaluate(() => {
    const box = document.createElement('div');
    const ignored = window.Tidy.renderPanel(box, 'nonsense');
    window.Tidy.renderPanel(box, {
      title: '<img src=x onerror=alert(1)>',
      sections: [{ title: 'S', count: 2, items: [{ name: '<b>x</b>', badge: { text: 'odd', kind: 'evil' },
        acts: [{ label: 'Go', unknownKey: 1 }, { nolabel: true }] }, 'bad row'] }, null],
    });
    return {
      ignored,
      images: box.querySelectorAll('img').length,
      title: box.querySelector('.panel-title').textContent,
      badge: box.querySelector('.badge').className,
      buttons: [...box.querySelectorAll('button')].map((b) => b.disabled),
      rows: box.querySelectorAll('.panel-row').length,
      count: box.querySelector('.panel-count').textContent,
    };
  });
  assert.deepEqual(result, {
    ignored: false, images: 0, title: '<img src=x onerror=alert(1)>', badge: 'badge muted',
    buttons: [true], rows: 1, count: '2',
  });
});

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Harness, makeHome, openPage, screenshot } from './lib/harness.mjs';

let home;
let harness;
let opened;

before(async () => {
  home = makeHome();
  harness = new Harness(home.path);
  opened = await openPage(harness);
});

after(async () => {
  await opened?.browser.close();
  await harness?.close();
  home?.remove();
});

test('the page says ready and renders the init answer', async () => {
  const { page } = opened;
  await page.waitForSelector('body[data-ready="true"]');
  const init = harness.answers('init')[0];
  assert.deepEqual(Object.keys(init).sort(), ['fda', 'fdaDismissed', 'free', 'home', 'total', 'trash']);
  assert.equal(init.home, home.path);
  assert.equal(await page.textContent('#home-path'), home.path);
  assert.match(await page.textContent('#space-text'), / free of /);
  // Access is granted on this platform, so the banner stays hidden.
  assert.equal(await page.isHidden('#fda-banner'), true);
  await screenshot(page, 'shell-light');
});

test('navigation reaches every screen, each with a title', async () => {
  const { page, consoleErrors } = opened;
  const ids = await page.$$eval('.nav-item', (links) => links.map((l) => l.dataset.screen));
  assert.deepEqual(ids, ['cleanup', 'diskmap', 'uninstaller', 'maintenance', 'startup', 'drivers',
    'updates', 'security', 'timemachine', 'volumes', 'helper']);
  for (const id of ids) {
    await page.click(`.nav-item[data-screen="${id}"]`);
    assert.equal(await page.isVisible(`section.screen[data-screen="${id}"]`), true, id);
    assert.equal(await page.getAttribute(`.nav-item[data-screen="${id}"]`, 'aria-current'), 'page');
    assert.equal(new URL(page.url()).hash, '#' + id);
    // Everything the frame shows of a screen comes from the screen's own registration.
    assert.ok(await page.getAttribute(`.nav-item[data-screen="${id}"] svg path`, 'd'), id);
    assert.ok((await page.textContent(`section.screen[data-screen="${id}"] .screen-blurb`)).trim(), id);
  }
  assert.deepEqual(consoleErrors, []);
});

test('an answer with quotes, backslashes, line breaks and non-ASCII text arrives unchanged', async () => {
  const { page } = opened;
  const text = 'it\'s "quoted" \\ back\nslash — ünïcödé ✓';
  const received = await page.evaluate((payload) => {
    const json = new TextEncoder().encode(JSON.stringify({ text: payload }));
    let binary = '';
    for (const byte of json) binary += String.fromCharCode(byte);
    return new Promise((resolve) => {
      window.Tidy.on('daInfo', (answer) => resolve(answer.text));
      window.__kw2tidy.daInfo(btoa(binary));
    });
  }, text);
  assert.equal(received, text);
});

test('an answer of any name reaches its listeners, encoded from native code or delivered', async () => {
  const { page } = opened;
  const received = await page.evaluate(() => new Promise((resolve) => {
    const seen = [];
    const done = (answer) => {
      seen.push(answer.n);
      if (seen.length === 2) resolve(seen);
    };
    window.Tidy.on('answerNoListKnows', done);
    window.__kw2tidy.answerNoListKnows(btoa('{"n":1}'));
    window.Tidy.deliver('answerNoListKnows', { n: 2 });
  }));
  assert.deepEqual(received, [1, 2]);
  assert.equal(await page.evaluate(() => window.__kw2tidy.then), undefined);
});

test('the preferences written by the page survive into the next init', async () => {
  const { page } = opened;
  await page.evaluate(() => window.Tidy.send('setTrash', { on: false }));
  const init = harness.next((event) => event.callback === 'init');
  await page.evaluate(() => window.Tidy.send('ready'));
  assert.equal((await init).payload.trash, false);
});

test('the dark appearance renders', async () => {
  const dark = await openPage(harness, { colorScheme: 'dark', hash: '#helper' });
  try {
    await dark.page.waitForSelector('body[data-ready="true"]');
    const background = await dark.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, 'rgb(23, 25, 31)');
    await screenshot(dark.page, 'shell-dark');
  } finally {
    await dark.browser.close();
  }
});

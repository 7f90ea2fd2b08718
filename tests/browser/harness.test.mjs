// The bridge harness's own contract: control lines, scripted effects, and the
// event lines later tests rely on. No browser here.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Harness, makeHome } from './lib/harness.mjs';

async function run(lines, extra = {}) {
  const home = makeHome();
  const harness = new Harness(home.path, extra);
  try {
    for (const line of lines) harness.send(line);
    await harness.idle();
    const code = await harness.close();
    return { events: harness.events, code, home: home.path };
  } finally {
    home.remove();
  }
}

test('answers carry the decoded payload and the exact evaluated text', async () => {
  const { events, code, home } = await run([{ cmd: 'ready' }]);
  const init = events.find((event) => event.callback === 'init');
  assert.equal(init.payload.home, home);
  const match = init.js.match(/^window\.__kw2tidy && window\.__kw2tidy\.init\('([A-Za-z0-9+/=]+)'\)$/);
  assert.ok(match, init.js);
  assert.deepEqual(JSON.parse(Buffer.from(match[1], 'base64').toString('utf8')), init.payload);
  assert.equal(code, 0);
});

test('dropped messages produce nothing and bad lines are reported', async () => {
  const { events } = await run([{ cmd: 'READY' }, { nocmd: true }, [1, 2], { harness: 'bogus' }]);
  assert.deepEqual(events.filter((event) => event.callback), []);
  assert.equal(events.filter((event) => event.harness === 'error').length, 1);
});

test('effects are reported: open, reveal, detached relaunch, terminate', async () => {
  const { events, home } = await run([
    { cmd: 'openurl', url: 'https://example.org' },
    { cmd: 'openurl', url: 'file:///etc/passwd' },
    { cmd: 'reveal', path: '~/Documents' },
    { cmd: 'quitReopen' },
  ]);
  assert.deepEqual(events.filter((e) => e.open).map((e) => e.open), ['https://example.org']);
  assert.deepEqual(events.find((e) => e.reveal).reveal, [home + '/Documents']);
  const detached = events.find((e) => e.detached);
  assert.equal(detached.detached, '/bin/sh');
  assert.equal(detached.args[0], '-c');
  assert.match(detached.args[1], /^sleep 1; exec '\/.+'$/);
  assert.ok(events.some((e) => e.terminate === true));
});

test('each effect is reported once while page messages keep arriving', async () => {
  // Lines arrive one by one, so reading the next one overlaps writing the last one's
  // effect; reading must never flush the output the main thread is writing.
  const home = makeHome();
  const harness = new Harness(home.path);
  try {
    const urls = Array.from({ length: 300 }, (_, i) => `https://example.org/${i}`);
    for (const url of urls) {
      harness.send({ cmd: 'openurl', url });
      await new Promise((resolve) => setImmediate(resolve));
    }
    await harness.idle();
    await harness.close();
    assert.deepEqual(harness.events.filter((e) => e.open).map((e) => e.open), urls);
  } finally {
    home.remove();
  }
});

test('preferences persist in the fixture home across runs', async () => {
  const home = makeHome();
  try {
    const first = new Harness(home.path);
    first.send({ cmd: 'setTrash', on: false });
    first.send({ cmd: 'dismissFDA' });
    await first.close();
    const second = new Harness(home.path);
    second.send({ cmd: 'ready' });
    await second.idle();
    await second.close();
    assert.equal(second.answers('init')[0].trash, false);
  } finally {
    home.remove();
  }
});

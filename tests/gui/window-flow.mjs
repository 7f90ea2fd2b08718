// The app users get, driven as a user would: the real Quenbrix window on a
// virtual display, steered through WebKitWebDriver. Over a fixture home it
// scans, keeps the caches selected and the logs not, cleans to the Trash with
// the confirmation answered from a script, and checks the result on disk:
// the caches in the fixture's Trash with their .trashinfo, a manifest line
// for each, the logs and everything beside the home untouched.
//   node window-flow.mjs <Quenbrix binary> <artifacts folder>

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [app, artifacts] = process.argv.slice(2);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const WAIT_MS = 60000;

function write(base, relative, bytes, fill = 1) {
  const file = path.join(base, relative);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, Buffer.alloc(bytes, fill));
  return file;
}

// Every entry below `folder` with what would show a change, links not followed.
function listing(folder) {
  const entries = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const full = path.join(dir, name);
      const info = lstatSync(full);
      entries.push(`${path.relative(folder, full)} ${info.mode} ${info.size} ${info.mtimeMs} ${info.ino}`);
      if (info.isDirectory()) walk(full);
    }
  };
  walk(folder);
  return entries;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `check` until it gives something truthy; fails naming `what` at the limit.
async function until(what, check, limit = WAIT_MS) {
  const deadline = Date.now() + limit;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

class WebDriver {
  constructor(port) { this.base = `http://127.0.0.1:${port}`; }

  async call(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(WAIT_MS),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${route}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  async start(capabilities) {
    const value = await this.call('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    this.session = `/session/${value.sessionId}`;
  }

  run(script, ...args) { return this.call('POST', `${this.session}/execute/sync`, { script, args }); }

  async click(selector) {
    const element = await until(`“${selector}” on the page`,
      async () => (await this.call('POST', `${this.session}/elements`, { using: 'css selector', value: selector }))[0]);
    await this.call('POST', `${this.session}/element/${element[ELEMENT]}/click`, {});
  }

  async screenshot(name) {
    const png = await this.call('GET', `${this.session}/screenshot`);
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(path.join(artifacts, `${name}.png`), Buffer.from(png, 'base64'));
  }

  end() { return this.session ? this.call('DELETE', this.session).catch(() => {}) : Promise.resolve(); }
}

// Children of `pid`, read from /proc: the app the driver started.
function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent === pid) found.push(Number(entry));
    } catch { /* it ended meanwhile */ }
  }
  return found;
}

const root = mkdtempSync(path.join(tmpdir(), 'quenbrix-window-'));
const home = path.join(root, 'home');
const outside = path.join(root, 'outside');
const hooks = path.join(root, 'automation');
mkdirSync(hooks);
for (let i = 0; i < 3; i++) write(home, `.cache/com.example.viewer/blob${i}`, 700000, i + 1);
const log = write(home, '.config/ExampleApp/logs/app.log', 300000);
write(outside, 'precious/family.jpg', 900000);
symlinkSync(path.join(outside, 'precious'), path.join(home, '.cache/com.example.linked'));
const outsideBefore = listing(outside);

const port = await freePort();
// The app sees only the fixture home; its XDG folders fall back to the ones inside it.
const env = { ...process.env, HOME: home, NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory' };
for (const name of ['XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete env[name];
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
const driver = new WebDriver(port);

async function finish() {
  await driver.end();
  for (const child of childrenOf(driverProcess.pid)) {
    try { process.kill(child, 'SIGTERM'); } catch { /* already gone */ }
  }
  driverProcess.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
}

try {
  await until('WebKitWebDriver to listen', async () => (await driver.call('GET', '/status')).ready);
  await driver.start({
    'webkitgtk:browserOptions': { binary: app, args: [`--automation=${hooks}`] },
  });
  await until('the page to be ready', () => driver.run("return document.body.dataset.ready === 'true'"));

  await driver.click('.nav-item[href="#cleanup"]');
  await driver.click('#cleanup-scan');
  await until('the scan to list the caches and the logs', () => driver.run(
    "return !!document.querySelector('[data-group=\"caches\"]') && !!document.querySelector('[data-group=\"logs\"]')"));
  const checked = (group) => driver.run(`return document.querySelector('[data-group="${group}"] .cleanup-check').checked`);
  assert.equal(await checked('caches'), true, 'the caches come selected');
  if (await checked('logs')) await driver.click('[data-group="logs"] .cleanup-check');
  assert.equal(await checked('logs'), false);
  await driver.screenshot('window-flow-scanned');

  writeFileSync(path.join(hooks, 'alert-answers'), '0\n');  // the confirmation's first button: Clean
  await driver.click('#cleanup-clean');
  const result = await until('the clean to report', () => driver.run(
    "const r = document.querySelector('.cleanup-result'); return r && !r.hidden && r.textContent"));
  await driver.screenshot('window-flow-cleaned');
  assert.match(result, /^Moved 2\.\d MB to the Trash\./);

  const asked = readFileSync(path.join(hooks, 'alerts-asked'), 'utf8').split('\n').filter(Boolean);
  assert.equal(asked.length, 1, asked.join(' | '));
  assert.match(asked[0], /Trash/);

  // On disk: the caches in the fixture's Trash, where the app said they went.
  const viewer = path.join(home, '.cache/com.example.viewer');
  assert.equal(existsSync(viewer), false);
  const trash = path.join(home, '.local/share/Trash');
  assert.deepEqual(readdirSync(path.join(trash, 'files')), ['com.example.viewer']);
  assert.deepEqual(readdirSync(path.join(trash, 'files/com.example.viewer')).sort(), ['blob0', 'blob1', 'blob2']);
  const info = readFileSync(path.join(trash, 'info/com.example.viewer.trashinfo'), 'utf8');
  assert.match(info, new RegExp(`^Path=${viewer.replaceAll('.', '\\.')}$`, 'm'));
  const manifest = readFileSync(path.join(home, '.local/state/quenbrix/tidy-manifest.log'), 'utf8');
  // A heading for the run, then per item: time, TRASHED, category, bytes, where it was, →, where it went.
  const [heading, ...items] = manifest.split('\n').filter(Boolean);
  assert.match(heading, /^=== \S+ {2}Tidy run · 1 items · mode=TRASH \(revertible\) ===$/, manifest);
  assert.deepEqual(items.map((line) => line.split('\t')).map((f) => [f[1], f[2], f[4], f[5], f[6]]),
    [['TRASHED', 'caches', viewer, '→', path.join(trash, 'files/com.example.viewer')]], manifest);

  assert.equal(existsSync(log), true, 'the logs were not selected');
  assert.equal(lstatSync(path.join(home, '.cache/com.example.linked')).isSymbolicLink(), true);
  assert.deepEqual(listing(outside), outsideBefore);
  console.log('window flow: scanned, cleaned the caches to the Trash, manifest written');
} finally {
  await finish();
}

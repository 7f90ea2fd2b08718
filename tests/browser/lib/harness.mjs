// Test plumbing: the bridge harness as a child process, and the real page in
// headless Chromium whose kw2Tidy handler forwards to it. Answers come back as
// the exact script text native code evaluates, and run in the page unchanged.

import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../../..');
export const HARNESS = process.env.QUENBRIX_HARNESS || path.join(repo, 'build/ci/bin/bridge-harness');
export const RESOURCES = process.env.QUENBRIX_RESOURCES || path.join(path.dirname(HARNESS), 'resources');
export const ARTIFACTS = path.join(here, '..', 'artifacts');
const ORIGIN = 'http://quenbrix.test';

const MIME = {
  '.html': 'text/html', '.js': 'application/javascript', '.css': 'text/css',
  '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json',
};

export function makeHome() {
  const home = mkdtempSync(path.join(tmpdir(), 'quenbrix-home-'));
  return { path: home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export class Harness {
  // `onStderr` receives the harness's standard error instead of this process's.
  constructor(home, extraEnv = {}, { onStderr } = {}) {
    this.events = [];
    this.waiters = [];
    this.listeners = [];
    this.child = spawn(HARNESS, [], {
      env: { ...process.env, HOME: home, ...extraEnv },
      stdio: ['pipe', 'pipe', onStderr ? 'pipe' : 'inherit'],
    });
    if (onStderr) {
      this.child.stderr.setEncoding('utf8');
      this.child.stderr.on('data', onStderr);
    }
    this.exited = new Promise((resolve) => this.child.on('exit', (code) => resolve(code)));
    let buffered = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      buffered += chunk;
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        if (line.trim()) this.#record(JSON.parse(line));
      }
    });
  }

  #record(event) {
    this.events.push(event);
    for (const listener of this.listeners) listener(event);
    this.waiters = this.waiters.filter(({ predicate, resolve }) => {
      if (!predicate(event)) return true;
      resolve(event);
      return false;
    });
  }

  onEvent(listener) { this.listeners.push(listener); }

  send(line) { this.child.stdin.write(JSON.stringify(line) + '\n'); }

  // The first event from now on that satisfies `predicate`.
  next(predicate, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timed out waiting for a harness event')), timeoutMs);
      this.waiters.push({ predicate, resolve: (event) => { clearTimeout(timer); resolve(event); } });
    });
  }

  // Waits until every piece of work started so far has posted.
  async idle() {
    const done = this.next((event) => event.harness === 'idle');
    this.send({ harness: 'wait' });
    await done;
  }

  answers(callback) {
    return this.events.filter((event) => event.callback === callback).map((event) => event.payload);
  }

  async close() {
    this.child.stdin.end();
    return this.exited;
  }
}

function serveResource(route) {
  const url = new URL(route.request().url());
  const file = path.join(RESOURCES, decodeURIComponent(url.pathname));
  if (!file.startsWith(RESOURCES + path.sep)) return route.fulfill({ status: 403 });
  try {
    if (!statSync(file).isFile()) return route.fulfill({ status: 404 });
    return route.fulfill({
      status: 200,
      contentType: MIME[path.extname(file)] || 'application/octet-stream',
      body: readFileSync(file),
    });
  } catch {
    return route.fulfill({ status: 404 });
  }
}

// Opens the real page wired to `harness`; returns {browser, page, consoleErrors}.
export async function openPage(harness, { hash = '', colorScheme = 'light', width = 1180, height = 800 } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = await browser.newPage({ viewport: { width, height }, colorScheme });
  const consoleErrors = [];
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  page.on('console', (message) => { if (message.type() === 'error') consoleErrors.push(message.text()); });
  await page.route(ORIGIN + '/**', serveResource);
  await page.exposeBinding('__harnessPost', (_source, message) => harness.send(message));
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { kw2Tidy: { postMessage: (m) => window.__harnessPost(m) } } };
  });
  // Answers run in the page in the order native code posted them.
  let chain = Promise.resolve();
  harness.onEvent((event) => {
    if (typeof event.js !== 'string') return;
    chain = chain.then(() => page.evaluate(event.js).catch(() => {}));
  });
  await page.goto(ORIGIN + '/tidy/index.html' + hash);
  return { browser, page, consoleErrors, settled: () => chain };
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

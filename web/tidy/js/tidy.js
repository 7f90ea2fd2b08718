/* The page's link to native code, and the small toolkit every screen uses.
 *
 * Native code answers through window.__kw2tidy.<callback>('<base64 JSON>'), which
 * hands the decoded answer to Tidy.deliver(callback, payload); screens subscribe with
 * Tidy.on(callback, fn) and ask with Tidy.send(cmd, payload).
 */
(function () {
  'use strict';

  const listeners = new Map();
  const screens = new Map();
  const state = { init: null, total: 0, free: 0 };

  function decodeAnswer(base64) {
    const binary = atob(base64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return JSON.parse(new TextDecoder('utf-8').decode(bytes));
  }

  // The one way an answer reaches the screens, whatever its name.
  function deliver(callback, payload) {
    for (const listener of listeners.get(callback) || []) {
      try {
        listener(payload);
      } catch (error) {
        console.error('Listener for', callback, 'failed', error);
      }
    }
  }

  function deliverEncoded(callback, base64) {
    let payload;
    try {
      payload = decodeAnswer(base64);
    } catch (error) {
      console.error('Unreadable answer for', callback, error);
      return;
    }
    deliver(callback, payload);
  }

  // Every name is a callback, so an answer needs no list of names to arrive. "then" is
  // left out so the object is never taken for a promise.
  window.__kw2tidy = new Proxy(Object.create(null), {
    get(known, name) {
      if (typeof name !== 'string' || name === 'then') return undefined;
      if (!Object.hasOwn(known, name)) known[name] = (base64) => deliverEncoded(name, base64);
      return known[name];
    },
  });

  function on(callback, listener) {
    if (!listeners.has(callback)) listeners.set(callback, []);
    listeners.get(callback).push(listener);
    return () => listeners.set(callback, listeners.get(callback).filter((l) => l !== listener));
  }

  function send(cmd, payload) {
    const message = Object.assign({}, payload || {}, { cmd });
    const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kw2Tidy;
    if (!handler) {
      console.warn('No native bridge; dropped', message);
      return false;
    }
    handler.postMessage(message);
    return true;
  }

  // Decimal units, KB/MB/GB only, like the native side's byte counts.
  function bytes(count) {
    const n = Number(count) || 0;
    if (n <= 0) return 'Zero KB';
    const trim = (value, digits) => {
      const factor = Math.pow(10, digits);
      const rounded = Math.floor(value * factor + 0.5) / factor;
      return String(Number(rounded.toFixed(digits)));
    };
    if (n >= 1e9) return trim(n / 1e9, 2) + ' GB';
    if (n >= 1e6) return trim(n / 1e6, 1) + ' MB';
    if (n < 1e3) return '1 KB';
    return trim(n / 1e3, 0) + ' KB';
  }

  // el('button', {class: 'primary', onclick: fn}, 'Label', child…)
  // A name that is not UTF-8 reaches the page with each stray byte as a code
  // point U+10FF80…U+10FFFF (native code reads it back as that byte). Shown,
  // such a byte reads as Latin-1, the usual encoding of old archives, or as
  // U+FFFD where Latin-1 has only a control character.
  const BYTE_STAND_IN = /[\u{10FF80}-\u{10FFFF}]/gu;
  function readable(text) {
    return String(text).replace(BYTE_STAND_IN, (ch) => {
      const byte = ch.codePointAt(0) - 0x10FF00;
      return byte >= 0xA0 ? String.fromCharCode(byte) : '\uFFFD';
    });
  }

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith('on') && typeof value === 'function') {
        node.addEventListener(key.slice(2), value);
      } else if (key === 'class') {
        node.className = value;
      } else if (key === 'dataset') {
        Object.assign(node.dataset, value);
      } else if (value === true) {
        node.setAttribute(key, '');
      } else {
        node.setAttribute(key, key === 'title' || key.startsWith('aria-') ? readable(value) : String(value));
      }
    }
    for (const child of children.flat()) {
      if (child === undefined || child === null || child === false) continue;
      node.append(child instanceof Node ? child : document.createTextNode(readable(child)));
    }
    return node;
  }

  // A screen registers itself once, with everything the frame needs to show it:
  // {id, title, group, blurb, icon (an SVG path), mount(root), activate()}.
  // Screens appear in the navigation in the order they register; `ready: false`
  // marks one still being built. Registering an id again replaces the earlier one.
  function registerScreen(screen) {
    screens.set(screen.id, Object.assign({}, screens.get(screen.id) || {}, screen,
      { ready: screen.ready !== false }));
  }

  let toastTimer = null;
  function toastLocal(text) {
    const toast = document.getElementById('page-toast');
    if (!toast) return;
    toast.textContent = readable(text);
    toast.classList.add('shown');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => toast.classList.remove('shown'), 1800);
  }

  // A small "working…" state for a button or region while native work runs.
  function busy(node, on, label) {
    if (!node) return;
    node.classList.toggle('is-busy', !!on);
    if (node.tagName === 'BUTTON') {
      if (on) {
        node.dataset.idleLabel = node.dataset.idleLabel || node.textContent;
        node.textContent = label || 'Working…';
        node.disabled = true;
      } else {
        if (node.dataset.idleLabel) node.textContent = node.dataset.idleLabel;
        node.disabled = false;
      }
    }
  }

  function emptyState(title, detail, icon) {
    return el('div', { class: 'empty-state' },
      el('div', { class: 'empty-icon', 'aria-hidden': 'true' }, icon || '◌'),
      el('h3', null, title),
      detail ? el('p', null, detail) : null);
  }

  on('init', (payload) => {
    state.init = payload;
    state.total = payload.total || 0;
    state.free = payload.free || 0;
  });
  on('stat', (payload) => {
    state.total = payload.total || state.total;
    state.free = payload.free || 0;
  });

  window.Tidy = {
    deliver, send, on, bytes, el, registerScreen, screens, state, toastLocal, busy, emptyState,
    decodeAnswer, readable,
  };
})();

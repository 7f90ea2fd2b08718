/* The disk map's leftover finder: what a removed app left behind, found by
 * its name in the places Linux software keeps things, grouped by kind, and
 * moved to the Trash after native code confirms. The map mounts this part
 * through window.Tidy.diskmapLeftovers.mount(root). Answers are checked
 * before use: a malformed one is ignored. */
(function () {
  'use strict';
  const { el, on, send, bytes } = window.Tidy;

  const SAFETY = {
    protected: { text: 'Protected', kind: 'alert' },
    safe: { text: 'Safe to clean', kind: 'ok' },
    review: { text: 'Review', kind: 'muted' },
  };

  const view = {};
  const state = {
    working: false,      // a search or a removal waits for its answer
    result: null,        // {term, groups, total, count, rootCount, note}
    picked: new Set(),   // paths chosen for the Trash
  };

  const isString = (value) => typeof value === 'string';
  const isCount = (value) => Number.isFinite(value) && value >= 0;

  // ---- reading answers -------------------------------------------------------------

  function readItem(item) {
    if (!item || !isString(item.path)) return null;
    return {
      path: item.path,
      name: isString(item.name) ? item.name : item.path,
      bytes: isCount(item.bytes) ? item.bytes : 0,
      root: item.root === true,
      safety: SAFETY[item.safety] ? item.safety : 'review',
    };
  }

  function readGroup(group) {
    if (!group || !isString(group.cat) || !Array.isArray(group.items)) return null;
    const items = group.items.map(readItem).filter(Boolean);
    if (items.length === 0) return null;
    return { cat: group.cat, bytes: isCount(group.bytes) ? group.bytes : 0, items };
  }

  // ---- asking native code ----------------------------------------------------------

  function setWorking(on, text) {
    state.working = on;
    setStatus(text, on);
    renderButtons();
  }

  function find(event) {
    if (event) event.preventDefault();
    if (state.working) return;
    setWorking(true, '');
    send('daLeftovers', { term: view.term.value });
  }

  function trashPicked() {
    if (state.working || !state.result || state.picked.size === 0) return;
    setWorking(true, 'Waiting for your answer…');
    send('daLeftoverTrash', { paths: [...state.picked], term: state.result.term });
  }

  // ---- answers -----------------------------------------------------------------------

  on('daBusy', (payload) => {
    if (!state.working || !payload || !isString(payload.msg)) return;
    setStatus(payload.msg, true);
  });

  // Also arrives unasked: after a removal native code searches again.
  on('daLeftoversResult', (payload) => {
    if (!payload || !isString(payload.term) || !Array.isArray(payload.groups)) return;
    setWorking(false, '');
    const groups = payload.groups.map(readGroup).filter(Boolean);
    state.result = {
      term: payload.term,
      groups,
      total: isCount(payload.total) ? payload.total : 0,
      count: isCount(payload.count) ? payload.count : 0,
      rootCount: isCount(payload.rootCount) ? payload.rootCount : 0,
      note: isString(payload.note) ? payload.note : '',
    };
    const present = new Set(groups.flatMap((group) => group.items.map((item) => item.path)));
    for (const path of [...state.picked]) if (!present.has(path)) state.picked.delete(path);
    render();
  });

  // ---- rendering ---------------------------------------------------------------------

  function fill(node, ...children) { node.replaceChildren(...children.filter((c) => c !== null && c !== undefined && c !== false)); }

  function setStatus(text, working) {
    fill(view.status,
      working ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
      text ? el('span', null, text) : null);
    view.status.hidden = !working && !text;
  }

  function allItems() {
    return state.result ? state.result.groups.flatMap((group) => group.items) : [];
  }

  function choosable(item) { return item.safety !== 'protected'; }

  function renderButtons() {
    view.findButton.disabled = state.working;
    view.trash.disabled = state.working || state.picked.size === 0;
    view.all.disabled = state.working || allItems().filter(choosable).length === 0;
  }

  function renderPicked() {
    const picked = allItems().filter((item) => state.picked.has(item.path));
    const total = picked.reduce((sum, item) => sum + item.bytes, 0);
    const needRoot = picked.filter((item) => item.root).length;
    view.pickedText.textContent = picked.length === 0 ? 'Nothing selected'
      : `${picked.length} selected · ${bytes(total)}` + (needRoot ? ` · ${needRoot} need your password` : '');
    for (const row of view.results.querySelectorAll('.leftover-row')) {
      row.classList.toggle('selected', state.picked.has(row.dataset.path));
    }
    renderButtons();
  }

  function itemRow(item) {
    const safety = SAFETY[item.safety];
    return el('li', { class: 'leftover-row', dataset: { path: item.path } },
      el('input', {
        type: 'checkbox', class: 'leftover-check', checked: state.picked.has(item.path),
        'aria-label': 'Select ' + item.name,
        disabled: !choosable(item),
        onchange: (event) => {
          if (event.target.checked) state.picked.add(item.path); else state.picked.delete(item.path);
          renderPicked();
        },
      }),
      el('span', { class: 'leftover-name', title: item.path }, item.name),
      el('span', { class: 'leftover-path muted selectable' }, item.path),
      el('span', { class: 'leftover-size' }, bytes(item.bytes)),
      el('span', { class: 'leftover-badges' },
        item.root ? el('span', { class: 'badge warn', title: 'Owned by another user — the system asks for your password' }, 'Password') : null,
        el('span', { class: 'badge ' + safety.kind }, safety.text)));
  }

  function groupCard(group) {
    return el('li', { class: 'leftover-group card' },
      el('div', { class: 'leftover-group-head' },
        el('strong', null, group.cat),
        el('span', { class: 'muted' }, `${group.items.length} ${group.items.length === 1 ? 'item' : 'items'} · ${bytes(group.bytes)}`)),
      el('ul', { class: 'leftover-items' }, ...group.items.map(itemRow)));
  }

  function render() {
    const result = state.result;
    view.actions.hidden = !result || result.groups.length === 0;
    if (!result) {
      view.results.replaceChildren();
    } else {
      fill(view.results,
        el('p', { class: 'leftover-note' }, result.note),
        result.groups.length ? el('ul', { class: 'leftover-groups', 'aria-label': 'Leftovers found' }, ...result.groups.map(groupCard)) : null);
    }
    renderPicked();
  }

  function mount(root) {
    view.term = el('input', {
      type: 'search', class: 'leftover-term', placeholder: 'Name of a removed app…', 'aria-label': 'Name of a removed app', maxlength: '255',
    });
    view.findButton = el('button', { class: 'button accent', type: 'submit' }, 'Find leftovers');
    view.status = el('div', { class: 'leftover-status', role: 'status', 'aria-live': 'polite', hidden: true });
    view.results = el('div', { class: 'leftover-results' });
    view.pickedText = el('span', { class: 'leftover-picked' });
    view.all = el('button', {
      class: 'button quiet',
      onclick: () => { for (const item of allItems()) if (choosable(item)) state.picked.add(item.path); render(); },
    }, 'Select all');
    view.trash = el('button', { class: 'button accent', onclick: trashPicked }, 'Move to Trash');
    view.actions = el('div', { class: 'leftover-actions card', hidden: true },
      view.pickedText, el('span', { class: 'spacer' }), view.all,
      el('button', { class: 'button quiet', onclick: () => { state.picked.clear(); render(); } }, 'Clear'),
      view.trash);

    root.append(el('section', { class: 'leftovers', 'aria-label': 'Leftovers of removed apps' },
      el('h2', { class: 'leftover-title' }, 'Leftovers of removed apps'),
      el('p', { class: 'muted leftover-hint' },
        'Settings, caches, logs, menu entries and startup items an app left behind, in your home and in the system folders.'),
      el('form', { class: 'leftover-bar', onsubmit: find },
        view.term, view.findButton, el('span', { class: 'spacer' }), view.status),
      view.actions, view.results));
    renderButtons();
  }

  window.Tidy.diskmapLeftovers = { mount };
})();

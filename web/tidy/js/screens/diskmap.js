/* The disk map screen: one folder level at a time, its children as
 * size bars with safety badges, a breadcrumb back up, multi-select with the
 * item actions, item information, a folder picker and a
 * hidden-files switch. The page owns navigation; native code measures each
 * level afresh. Answers are checked before use: a malformed one is ignored. */
(function () {
  'use strict';
  const { el, on, send, bytes } = window.Tidy;

  const SAFETY = {
    protected: { text: 'Protected', kind: 'alert', hint: 'Part of the system or an app bundle — left alone' },
    safe: { text: 'Safe to clean', kind: 'ok', hint: 'Caches, logs and build products that come back by themselves' },
    review: { text: 'Review', kind: 'muted', hint: 'Yours to judge' },
  };
  // The actions that change the disk, their answers' "op" and the label while they run.
  const ACTIONS = {
    trash: { label: 'Move to Trash', op: 'trash', accent: true },
    deletePerm: { label: 'Delete…', op: 'delete', danger: true },
    moveTo: { label: 'Move to…', op: 'move' },
    compress: { label: 'Zip', op: 'zip' },
    sysCompress: { label: 'Compress in place', op: 'syscomp' },
  };

  const view = {};
  const state = {
    levels: [],          // folder nodes from the root to the level shown
    hidden: false,
    selected: new Map(), // path → child entry
    pending: null,       // {mode: 'root'|'push'|'replace', path}
    acting: null,        // the "op" of the item action in flight
    info: null,          // the last daInfo answer
    started: false,
  };

  const isString = (value) => typeof value === 'string';
  const isCount = (value) => Number.isFinite(value) && value >= 0;

  function readChild(child) {
    if (!child || !isString(child.name) || !isString(child.path)) return null;
    return {
      name: child.name,
      path: child.path,
      bytes: isCount(child.bytes) ? child.bytes : 0,
      dir: child.dir === true,
      ext: isString(child.ext) ? child.ext : '',
      mtime: Number.isFinite(child.mtime) ? child.mtime : 0,
      safety: SAFETY[child.safety] ? child.safety : 'review',
      count: isCount(child.count) ? child.count : null,
      hasChildren: child.hasChildren === true,
      locked: child.locked === true,
    };
  }

  function readNode(node) {
    if (!node || !isString(node.path) || !isString(node.name) || !Array.isArray(node.children)) return null;
    const children = node.children.map(readChild).filter(Boolean);
    children.sort((a, b) => b.bytes - a.bytes);
    return {
      name: node.name,
      path: node.path,
      bytes: isCount(node.bytes) ? node.bytes : 0,
      children,
      free: isCount(node.free) ? node.free : 0,
    };
  }

  function current() { return state.levels[state.levels.length - 1] || null; }

  // ---- asking native code --------------------------------------------------------

  function analyze(path, mode) {
    state.pending = { mode, path };
    send('analyze', { path, hidden: state.hidden });
    render();
  }

  function refresh() {
    const node = current();
    analyze(node ? node.path : '~', node ? 'replace' : 'root');
  }

  function drill(child) {
    if (!child.dir || child.locked || state.pending) return;
    analyze(child.path, 'push');
  }

  function goTo(index) {
    if (state.pending || index >= state.levels.length - 1) return;
    state.levels = state.levels.slice(0, index + 1);
    state.selected.clear();
    refresh();
  }

  function act(cmd, extra) {
    const paths = [...state.selected.keys()];
    if (paths.length === 0 || state.acting) return;
    state.acting = ACTIONS[cmd].op;
    setStatus(cmd === 'trash' || cmd === 'deletePerm' || cmd === 'moveTo' ? 'Waiting for your answer…' : '', true);
    send(cmd, Object.assign({ paths }, extra || {}));
    render();
  }

  // ---- answers -------------------------------------------------------------------

  function takeNode(payload, mode) {
    const node = readNode(payload);
    if (!node) return;
    if (mode === 'root') state.levels = [node];
    else if (mode === 'push') state.levels.push(node);
    else state.levels[Math.max(0, state.levels.length - 1)] = node;
    // Keep only selections that are still on the level shown.
    const paths = new Set(node.children.map((child) => child.path));
    for (const path of [...state.selected.keys()]) if (!paths.has(path)) state.selected.delete(path);
    for (const child of node.children) if (state.selected.has(child.path)) state.selected.set(child.path, child);
  }

  on('analyzeResult', (payload) => {
    if (!state.pending) return;
    const { mode } = state.pending;
    state.pending = null;
    takeNode(payload, mode);
    render();
  });

  on('rootResult', (payload) => {
    state.pending = null;
    state.selected.clear();
    takeNode(payload, 'root');
    render();
  });

  on('daBusy', (payload) => {
    if (!state.acting || !payload) return;
    setStatus(isString(payload.msg) ? payload.msg : '', !!payload.msg);
  });

  on('daResult', (payload) => {
    if (!payload) return;
    if (payload.op === 'copyPath') {
      if (isString(payload.msg)) window.Tidy.toastLocal(payload.msg);
      return;
    }
    if (!state.acting || payload.op !== state.acting) return;
    state.acting = null;
    if (payload.cancelled === true && !isString(payload.msg)) {
      setStatus('', false);
      render();
      return;
    }
    showResult(payload);
    if (state.info && Array.isArray(payload.paths) && payload.paths.includes(state.info.path)) {
      state.info = null;
      renderInfo();
    }
    if (payload.cancelled !== true) {
      state.selected.clear();
      send('freeRefresh');
      refresh();
    }
    render();
  });

  on('daInfo', (payload) => {
    if (!payload || !isString(payload.path)) return;
    state.info = payload;
    renderInfo();
  });

  // ---- rendering -------------------------------------------------------------------

  // replaceChildren would show a null as the text "null".
  function fill(node, ...children) { node.replaceChildren(...children.filter((c) => c !== null && c !== undefined && c !== false)); }

  function setStatus(text, working) {
    fill(view.status,
      working ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
      text ? el('span', null, text) : null);
    view.status.hidden = !working && !text;
  }

  function showResult(payload) {
    setStatus('', false);
    const failed = Array.isArray(payload.failed) ? payload.failed.filter(isString) : [];
    const text = isString(payload.msg) ? payload.msg : '';
    view.result.hidden = !text;
    view.result.className = 'diskmap-result ' + (payload.cancelled === true || failed.length ? 'warn' : 'ok');
    fill(view.result,
      el('div', { class: 'diskmap-result-text' }, text),
      failed.length ? el('div', { class: 'muted' }, 'Failed: ' + failed.join(', ')) : null,
      el('button', { class: 'button quiet pill', onclick: () => { view.result.hidden = true; } }, 'Dismiss'));
    if (text && payload.silent !== true) window.Tidy.toastLocal(text.split('\n')[0]);
  }

  function renderCrumbs() {
    view.crumbs.replaceChildren(...state.levels.map((node, index) => {
      const last = index === state.levels.length - 1;
      return el('li', null,
        el('button', {
          class: 'crumb' + (last ? ' current' : ''),
          'aria-current': last ? 'location' : undefined,
          disabled: last || !!state.pending,
          title: node.path,
          onclick: () => goTo(index),
        }, node.name));
    }));
  }

  function badge(safety) {
    const meta = SAFETY[safety];
    return el('span', { class: 'badge ' + meta.kind + ' diskmap-safety', title: meta.hint, dataset: { safety } }, meta.text);
  }

  function detailText(child) {
    if (child.locked) return 'Can\'t be read';
    if (child.dir) return child.count === null ? 'Folder' : child.count === 1 ? '1 item' : `${child.count} items`;
    return child.ext ? child.ext.toUpperCase() + ' file' : 'File';
  }

  function row(child, largest) {
    const checked = state.selected.has(child.path);
    const share = largest > 0 ? Math.max(child.bytes / largest, child.bytes > 0 ? 0.004 : 0) : 0;
    const canOpen = child.dir && !child.locked;
    const checkbox = el('input', {
      type: 'checkbox', class: 'diskmap-check', checked,
      'aria-label': 'Select ' + child.name,
      disabled: child.safety === 'protected',
      title: child.safety === 'protected' ? SAFETY.protected.hint : undefined,
      onchange: (event) => {
        if (event.target.checked) state.selected.set(child.path, child);
        else state.selected.delete(child.path);
        renderSelection();
        event.target.closest('li').classList.toggle('selected', event.target.checked);
      },
    });
    return el('li', {
      class: 'diskmap-row' + (checked ? ' selected' : '') + (child.dir ? ' is-dir' : '') + (child.locked ? ' locked' : ''),
      dataset: { path: child.path },
    },
    checkbox,
    el('span', { class: 'diskmap-kind', 'aria-hidden': 'true' }, child.locked ? '🔒' : child.dir ? '▸' : '·'),
    el(canOpen ? 'button' : 'span', {
      class: 'diskmap-name',
      title: child.path,
      onclick: canOpen ? () => drill(child) : undefined,
      disabled: canOpen && !!state.pending ? true : undefined,
    }, child.name),
    el('span', { class: 'diskmap-detail muted' }, detailText(child)),
    el('span', { class: 'diskmap-bar', role: 'presentation' },
      el('span', { class: 'diskmap-fill ' + child.safety, style: `width:${(share * 100).toFixed(2)}%` })),
    el('span', { class: 'diskmap-size' }, bytes(child.bytes)),
    badge(child.safety),
    el('button', {
      class: 'button quiet pill diskmap-info-button', title: 'Information', 'aria-label': 'Information about ' + child.name,
      onclick: () => send('itemInfo', { path: child.path }),
    }, 'i'));
  }

  function renderList() {
    const node = current();
    if (!node) {
      view.list.replaceChildren();
      view.summary.replaceChildren();
      view.empty.hidden = !!state.pending;
      view.empty.replaceChildren(window.Tidy.emptyState('Nothing measured yet', 'Pick a folder to see what fills it.', '◔'));
      return;
    }
    view.summary.replaceChildren(
      el('strong', { class: 'diskmap-total' }, bytes(node.bytes)),
      el('span', { class: 'muted' }, ` in ${node.children.length} ${node.children.length === 1 ? 'item' : 'items'}`),
      el('span', { class: 'muted' }, ' · '),
      el('span', { class: 'muted' }, bytes(node.free) + ' free'));
    const largest = node.children.reduce((max, child) => Math.max(max, child.bytes), 0);
    view.list.replaceChildren(...node.children.map((child) => row(child, largest)));
    view.empty.hidden = node.children.length > 0;
    if (node.children.length === 0) {
      view.empty.replaceChildren(window.Tidy.emptyState('This folder looks empty',
        state.hidden ? 'Nothing here, hidden items included, or it could not be read.'
          : 'Nothing visible here. Hidden items are not shown.', '○'));
    }
  }

  function renderSelection() {
    const items = [...state.selected.values()];
    const total = items.reduce((sum, child) => sum + child.bytes, 0);
    view.selection.hidden = items.length === 0;
    view.selectionText.textContent = window.Tidy.readable(items.length === 1
      ? `“${items[0].name}” · ${bytes(total)}`
      : `${items.length} selected · ${bytes(total)}`);
    for (const button of view.selection.querySelectorAll('button[data-cmd]')) {
      button.disabled = !!state.acting;
    }
  }

  function dateText(seconds) {
    if (!Number.isFinite(seconds) || seconds <= 0) return '—';
    return new Date(seconds * 1000).toLocaleString();
  }

  function renderInfo() {
    const info = state.info;
    view.info.hidden = !info;
    if (!info) return;
    const fact = (label, value) => [el('dt', null, label), el('dd', null, value)];
    view.info.replaceChildren(
      el('div', { class: 'diskmap-info-head' },
        el('h3', null, isString(info.name) ? info.name : ''),
        el('button', { class: 'button quiet pill', 'aria-label': 'Close information', onclick: () => { state.info = null; renderInfo(); } }, '✕')),
      el('dl', null,
        fact('Kind', isString(info.kind) ? info.kind : ''),
        fact('Size on disk', bytes(info.alloc)),
        fact('Size', bytes(info.logical)),
        fact('Compressed', info.compressed === true ? 'Yes' : 'No'),
        fact('Modified', dateText(info.modified)),
        fact('Created', dateText(info.created)),
        fact('Where', el('span', { class: 'selectable diskmap-path' }, info.path))),
      el('div', { class: 'diskmap-info-actions' },
        el('button', { class: 'button', onclick: () => send('quicklook', { path: info.path }) }, 'Preview'),
        el('button', { class: 'button', onclick: () => send('openItem', { path: info.path }) }, 'Open'),
        el('button', { class: 'button', onclick: () => send('reveal', { path: info.path }) }, 'Show in folder'),
        el('button', { class: 'button', onclick: () => send('copyPath', { paths: [info.path] }) }, 'Copy path')));
  }

  function render() {
    const loading = !!state.pending;
    view.root.classList.toggle('is-loading', loading);
    view.list.setAttribute('aria-busy', loading ? 'true' : 'false');
    if (loading) {
      const name = state.pending.path === '~' ? 'your home folder' : state.pending.path.split('/').filter(Boolean).pop() || '/';
      setStatus(`Measuring ${name}…`, true);
    } else if (!state.acting) {
      setStatus('', false);
    }
    view.pick.disabled = loading;
    view.home.disabled = loading;
    view.refresh.disabled = loading || !current();
    renderCrumbs();
    renderList();
    renderSelection();
  }

  function mount(root) {
    view.root = el('div', { class: 'diskmap' });
    view.pick = el('button', { class: 'button accent', onclick: () => send('pickFolder') }, 'Choose folder…');
    view.home = el('button', { class: 'button', onclick: () => { state.selected.clear(); analyze('~', 'root'); } }, 'Home');
    view.refresh = el('button', { class: 'button quiet', title: 'Measure again', onclick: refresh }, 'Refresh');
    view.hiddenSwitch = el('input', {
      type: 'checkbox', id: 'diskmap-hidden',
      onchange: (event) => { state.hidden = event.target.checked; if (current()) refresh(); },
    });
    view.status = el('div', { class: 'diskmap-status', role: 'status', 'aria-live': 'polite', hidden: true });
    view.crumbs = el('ol', { class: 'diskmap-crumbs' });
    view.summary = el('div', { class: 'diskmap-summary' });
    view.result = el('div', { class: 'diskmap-result', role: 'status', hidden: true });
    view.list = el('ul', { class: 'diskmap-list card', 'aria-label': 'Items in this folder' });
    view.empty = el('div', { class: 'diskmap-empty', hidden: true });
    view.info = el('aside', { class: 'diskmap-info card', hidden: true, 'aria-label': 'Item information' });

    const levelSelect = el('select', { class: 'diskmap-level', 'aria-label': 'Zip compression level' },
      el('option', { value: 'low' }, 'Fast'), el('option', { value: 'med', selected: true }, 'Balanced'),
      el('option', { value: 'high' }, 'Smallest'));
    const actionButton = (cmd, extra) => el('button', {
      class: 'button' + (ACTIONS[cmd].accent ? ' accent' : '') + (ACTIONS[cmd].danger ? ' danger' : ''),
      dataset: { cmd },
      onclick: () => act(cmd, extra ? extra() : undefined),
    }, ACTIONS[cmd].label);
    view.selectionText = el('span', { class: 'diskmap-selection-text' });
    view.selection = el('div', { class: 'diskmap-selection card', hidden: true },
      view.selectionText,
      el('span', { class: 'spacer' }),
      actionButton('trash'),
      actionButton('moveTo'),
      el('span', { class: 'diskmap-zip' }, actionButton('compress', () => ({ level: levelSelect.value })), levelSelect),
      actionButton('sysCompress'),
      actionButton('deletePerm'),
      el('button', { class: 'button quiet', onclick: () => send('copyPath', { paths: [...state.selected.keys()] }) }, 'Copy paths'),
      el('button', { class: 'button quiet', onclick: () => { state.selected.clear(); render(); } }, 'Clear'));

    view.root.append(
      el('div', { class: 'toolbar' },
        view.pick, view.home, view.refresh,
        el('label', { class: 'switch', for: 'diskmap-hidden' }, view.hiddenSwitch, 'Show hidden items'),
        el('span', { class: 'spacer' }),
        view.status),
      el('nav', { 'aria-label': 'Folder path' }, view.crumbs),
      view.summary, view.result, view.selection,
      el('div', { class: 'diskmap-main' }, el('div', { class: 'diskmap-col' }, view.list, view.empty), view.info));
    root.append(view.root);
    mountFind();
    render();
  }

  // ---- search and duplicates (diskmap-find.js) ---------------------------------------

  // They look in the folder the map shows, with its hidden-items switch.
  function mountFind() {
    if (!window.Tidy.diskmapFind) return;
    window.Tidy.diskmapFind.mount(view.root, {
      folder: () => (current() ? current().path : '~'),
      hidden: () => state.hidden,
    });
  }

  window.Tidy.registerScreen({
    id: 'diskmap',
    title: 'Disk map',
    mount,
    activate() {
      if (state.started) return;
      state.started = true;
      analyze('~', 'root');
    },
  });
})();

/* The disk map screen: one folder level at a time, its children as
 * size bars with safety badges, a breadcrumb back up, multi-select with the
 * item actions, item information, a folder picker and a
 * hidden-items switch. The page owns navigation; native code measures a
 * folder once and answers moves up and down from what it kept, until Refresh.
 * Answers are checked before use: a malformed one is ignored. */
(function () {
  'use strict';
  const { el, on, send, bytes } = window.Tidy;

  const SAFETY = {
    protected: { text: 'Protected', kind: 'alert', hint: 'Part of the system — left alone' },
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
    sysDecompress: { label: 'Remove compression', op: 'syscomp' },
  };

  const view = {};
  const state = {
    levels: [],          // folder nodes from the root to the level shown
    hidden: true,        // until the stored preference arrives
    progress: null,      // {items, bytes} of the walk in flight
    selected: new Map(), // path → child entry
    pending: null,       // {mode: 'root'|'push'|'replace', path}
    acting: null,        // the "op" of the item action in flight
    info: null,          // the last daInfo answer
    started: false,
    focus: null,         // the path of the row that holds the list's one Tab stop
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
      more: node.more && isCount(node.more.count) && node.more.count > 0
        ? { count: node.more.count, bytes: isCount(node.more.bytes) ? node.more.bytes : 0 } : null,
      compresses: node.compresses === true,
      missing: node.missing === true,
      unreadable: node.unreadable === true,
    };
  }

  function current() { return state.levels[state.levels.length - 1] || null; }

  // ---- asking native code --------------------------------------------------------

  // `remeasure` walks the disk again; otherwise native code answers from the
  // totals it kept. `changed` names items an action touched, whose folders it
  // measures again first.
  function analyze(path, mode, options) {
    const opts = options || {};
    state.pending = { mode, path };
    state.progress = null;
    view.result.hidden = true;
    const message = { path, hidden: state.hidden };
    if (opts.remeasure) message.remeasure = true;
    if (opts.limit) message.limit = opts.limit;
    if (opts.changed) message.changed = opts.changed;
    send('analyze', message);
    render();
  }

  function refresh() {
    const node = current();
    analyze(node ? node.path : '~', node ? 'replace' : 'root', { remeasure: true });
  }

  // The level shown again with the switch or after an action, from memory.
  function reshow(changed) {
    const node = current();
    analyze(node ? node.path : '~', node ? 'replace' : 'root', changed ? { changed } : {});
  }

  function toggleSelected(child, on) {
    if (!selectable(child)) return;
    if (on) state.selected.set(child.path, child);
    else state.selected.delete(child.path);
    renderSelection();
    const row = view.list.querySelector(`li[data-path="${CSS.escape(child.path)}"]`);
    if (row) {
      row.classList.toggle('selected', on);
      row.setAttribute('aria-selected', on ? 'true' : 'false');
      const box = row.querySelector('.diskmap-check');
      if (box) box.checked = on;
    }
  }

  function goUp() {
    if (state.levels.length > 1) goTo(state.levels.length - 2);
  }

  function drill(child) {
    if (!child.dir || child.locked || state.pending) return;
    analyze(child.path, 'push');
  }

  function goTo(index) {
    if (state.pending || index >= state.levels.length - 1) return;
    // Back up, the folder just left holds the list's Tab stop.
    state.focus = state.levels[index + 1].path;
    state.levels = state.levels.slice(0, index + 1);
    state.selected.clear();
    reshow();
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
    if (state.chain && state.chain.length) {
      analyze(state.chain.shift(), 'push');
      return;
    }
    state.chain = null;
    askRings();
    render();
  });

  on('rootResult', (payload) => {
    state.pending = null;
    state.selected.clear();
    takeNode(payload, 'root');
    askRings();
    render();
  });

  function askRings() {
    const node = current();
    if (node) send('daRings', { path: node.path });
  }

  on('daRings', (payload) => {
    const node = current();
    if (!payload || !node || payload.path !== node.path || !Array.isArray(payload.folders)) return;
    state.rings = {
      path: payload.path,
      folders: payload.folders
        .filter((f) => f && isString(f.path) && isCount(f.bytes))
        .map((f) => ({ path: f.path, name: f.path.split('/').pop(), bytes: f.bytes, safety: SAFETY[f.safety] ? f.safety : 'review' })),
    };
    renderPicture();
  });

  on('daPrefs', (payload) => {
    if (!payload || typeof payload.hidden !== 'boolean') return;
    const first = !current() && state.pending && state.pending.path === '~' && !state.asked;
    state.hidden = payload.hidden;
    view.hiddenSwitch.checked = state.hidden;
    if (first) {
      state.asked = true;
      analyze('~', 'root', { remeasure: true });
    }
  });

  function setHidden(on) {
    state.hidden = on;
    view.hiddenSwitch.checked = on;
    send('daPrefs', { hidden: on });
    if (current()) reshow();
  }

  // ---- keyboard ------------------------------------------------------------------

  function rowChild(row) {
    const node = current();
    return row && node ? node.children.find((child) => child.path === row.dataset.path) : null;
  }

  function focusRow(row) {
    if (!row) return;
    for (const other of view.list.querySelectorAll('li[tabindex="0"]')) other.tabIndex = -1;
    row.tabIndex = 0;
    state.focus = row.dataset.path;
    row.focus();
    row.scrollIntoView({ block: 'nearest' });
  }

  // The list is one Tab stop: arrows move within it, the row's keys act on it.
  function onListKey(event) {
    const row = event.target.closest && event.target.closest('li.diskmap-row');
    if (!row || event.ctrlKey || event.metaKey) return;
    const child = rowChild(row);
    const rows = [...view.list.querySelectorAll('li.diskmap-row')];
    const at = rows.indexOf(row);
    let handled = true;
    if (event.key === 'ArrowDown') focusRow(rows[Math.min(rows.length - 1, at + 1)]);
    else if (event.key === 'ArrowUp') focusRow(rows[Math.max(0, at - 1)]);
    else if (event.key === 'Home') focusRow(rows[0]);
    else if (event.key === 'End') focusRow(rows[rows.length - 1]);
    else if ((event.key === 'Enter' || event.key === 'ArrowRight') && !event.altKey && child) drill(child);
    else if (event.key === ' ' && child) toggleSelected(child, !state.selected.has(child.path));
    else if (event.key === 'Delete' && child) {
      if (!state.selected.has(child.path)) {
        state.selected.clear();
        toggleSelected(child, true);
      }
      if (state.selected.size) act('trash');
    } else handled = false;
    if (handled) event.preventDefault();
  }

  function onScreenKey(event) {
    const typing = event.target && /^(INPUT|SELECT|TEXTAREA)$/.test(event.target.tagName) && event.target.type !== 'checkbox';
    let handled = true;
    if (event.key === 'F5') refresh();
    else if (event.ctrlKey && !event.altKey && (event.key === 'h' || event.key === 'H')) setHidden(!state.hidden);
    else if (event.ctrlKey && !event.altKey && (event.key === 'f' || event.key === 'F') && view.root.querySelector('.find-query')) view.root.querySelector('.find-query').focus();
    else if (event.key === 'Escape' && state.info) { state.info = null; renderInfo(); }
    else if (typing) handled = false;
    else if ((event.altKey && event.key === 'ArrowLeft') || (!event.altKey && (event.key === 'Backspace' || event.key === 'ArrowLeft'))) goUp();
    else handled = false;
    if (handled) event.preventDefault();
  }

  on('daBusy', (payload) => {
    if (payload && isString(payload.measuring)) {
      // A walk started or goes on; "Choose folder…" gets here with nothing pending.
      if (!state.pending) {
        state.pending = { mode: 'root', path: payload.measuring };
        state.selected.clear();
        view.result.hidden = true;
      }
      state.progress = { items: isCount(payload.items) ? payload.items : 0, bytes: isCount(payload.bytes) ? payload.bytes : 0 };
      render();
      return;
    }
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
      reshow(Array.isArray(payload.paths) ? payload.paths.filter(isString) : []);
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

  // An extension is a kind only when it has a letter: "python3.11" is no "11 file".
  const kindOf = (ext) => (/[a-z]/i.test(ext) && ext.length <= 8 ? ext.toUpperCase() + ' file' : 'File');

  function detailText(child) {
    if (child.locked) return 'Can\'t be read';
    if (child.dir) return child.count === null ? 'Folder' : child.count === 1 ? '1 item' : `${child.count} items`;
    return kindOf(child.ext);
  }

  // Drawn inline: an emoji lock shows as an empty box where no emoji font is installed.
  function lockIcon() {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('width', '14');
    svg.setAttribute('height', '14');
    svg.setAttribute('class', 'diskmap-lock');
    svg.setAttribute('aria-hidden', 'true');
    const body = document.createElementNS(svg.namespaceURI, 'rect');
    for (const [k, v] of Object.entries({ x: 3, y: 7, width: 10, height: 8, rx: 1.5, fill: 'currentColor' })) body.setAttribute(k, v);
    const shackle = document.createElementNS(svg.namespaceURI, 'path');
    shackle.setAttribute('d', 'M5 7V5a3 3 0 0 1 6 0v2');
    shackle.setAttribute('fill', 'none');
    shackle.setAttribute('stroke', 'currentColor');
    shackle.setAttribute('stroke-width', '1.6');
    svg.append(body, shackle);
    return svg;
  }

  // Protected places and unreadable folders can't be picked for any action.
  const selectable = (child) => child.safety !== 'protected' && !child.locked;

  function row(child, largest, total) {
    const checked = state.selected.has(child.path);
    const share = largest > 0 ? Math.max(child.bytes / largest, child.bytes > 0 ? 0.004 : 0) : 0;
    const canOpen = child.dir && !child.locked;
    const checkbox = selectable(child) ? el('input', {
      type: 'checkbox', class: 'diskmap-check', checked, tabindex: '-1',
      'aria-label': 'Select ' + child.name,
      onchange: (event) => toggleSelected(child, event.target.checked),
    }) : el('span', { class: 'diskmap-check-none', title: child.locked ? 'Can\'t be read' : SAFETY.protected.hint });
    return el('li', {
      class: 'diskmap-row' + (checked ? ' selected' : '') + (child.dir ? ' is-dir' : '') + (child.locked ? ' locked' : ''),
      dataset: { path: child.path },
      tabindex: child.path === state.focus ? '0' : '-1',
      'aria-selected': checked ? 'true' : 'false',
      onfocus: () => { state.focus = child.path; },
    },
    checkbox,
    el('span', { class: 'diskmap-kind', 'aria-hidden': 'true' }, child.locked ? lockIcon() : child.dir ? '▸' : '·'),
    el(canOpen ? 'button' : 'span', {
      class: 'diskmap-name',
      title: child.path,
      tabindex: '-1',
      onclick: canOpen ? () => drill(child) : undefined,
      disabled: canOpen && !!state.pending ? true : undefined,
    }, child.name),
    el('span', { class: 'diskmap-detail muted' }, detailText(child)),
    el('span', { class: 'diskmap-share muted' }, total > 0 ? percentText(percent(child.bytes, total)) : ''),
    el('span', { class: 'diskmap-bar', role: 'presentation' },
      el('span', { class: 'diskmap-fill ' + child.safety, style: `width:${(share * 100).toFixed(2)}%` })),
    el('span', { class: 'diskmap-size' }, child.locked && child.bytes === 0 ? '—' : bytes(child.bytes)),
    child.locked ? el('span', { class: 'badge muted diskmap-safety', dataset: { safety: 'locked' } }, 'Can\'t be read') : badge(child.safety),
    el('button', {
      class: 'button quiet pill diskmap-info-button', title: 'Information', 'aria-label': 'Information about ' + child.name, tabindex: '-1',
      onclick: () => send('itemInfo', { path: child.path }),
    }, 'i'));
  }

  // The rest of a long folder, as one line; more of it is a further request.
  function moreRow(node) {
    const shown = node.children.length;
    return el('li', { class: 'diskmap-more' },
      el('span', { class: 'diskmap-more-text muted' },
        `${node.more.count.toLocaleString('en-US')} more ${node.more.count === 1 ? 'item' : 'items'} · ${bytes(node.more.bytes)}`),
      el('button', {
        class: 'button quiet pill',
        onclick: () => analyze(node.path, 'replace', { limit: shown + 2000 }),
      }, 'Show more'));
  }

  function renderList() {
    const node = state.pending && state.pending.mode === 'root' ? null : current();
    if (!node) {
      view.list.replaceChildren();
      view.summary.replaceChildren();
      view.empty.hidden = !!state.pending;
      view.empty.replaceChildren(window.Tidy.emptyState('Nothing measured yet', 'Pick a folder to see what fills it.', '◔'));
      return;
    }
    const items = node.children.length + (node.more ? node.more.count : 0);
    view.summary.replaceChildren(
      el('strong', { class: 'diskmap-total' }, bytes(node.bytes)),
      el('span', { class: 'muted' }, ` in ${items.toLocaleString('en-US')} ${items === 1 ? 'item' : 'items'}`),
      el('span', { class: 'muted' }, ' · '),
      el('span', { class: 'muted' }, bytes(node.free) + ' free'));
    const largest = node.children.reduce((max, child) => Math.max(max, child.bytes), 0);
    if (!node.children.some((child) => child.path === state.focus)) state.focus = node.children.length ? node.children[0].path : null;
    view.list.replaceChildren(...node.children.map((child) => row(child, largest, node.bytes)));
    if (node.more) view.list.append(moreRow(node));
    view.empty.hidden = node.children.length > 0;
    if (node.children.length === 0) {
      view.empty.replaceChildren(node.missing
        ? window.Tidy.emptyState('This folder is gone', 'It was moved or deleted. Go up a level, or refresh.', '○')
        : node.unreadable
          ? window.Tidy.emptyState('This folder can’t be read', 'You don’t have permission to look inside it.', '○')
          : window.Tidy.emptyState('This folder looks empty',
            state.hidden ? 'Nothing here, hidden items included.' : 'Nothing visible here. Hidden items are not shown.', '○'));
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
    // Only where the folder's file system compresses files itself.
    const inPlace = !!(current() && current().compresses);
    view.inPlace.hidden = !inPlace;
    view.inPlaceNote.hidden = inPlace;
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
        // A folder's own size attribute is its listing, not what it holds.
        ...(info.kind === 'Folder' ? [] : fact('Size', bytes(info.logical))),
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

  // ---- the picture: a ring chart of the folder, three rings deep -----------------

  const SVG = 'http://www.w3.org/2000/svg';
  function svgEl(tag, attributes, ...children) {
    const node = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attributes || {})) if (v !== undefined && v !== null) node.setAttribute(k, v);
    node.append(...children);
    return node;
  }

  function arcPath(r0, r1, a0, a1) {
    const sweep = Math.min(a1 - a0, Math.PI * 2 - 1e-4);
    const large = sweep > Math.PI ? 1 : 0;
    const point = (r, a) => `${(r * Math.sin(a)).toFixed(2)} ${(-r * Math.cos(a)).toFixed(2)}`;
    const end = a0 + sweep;
    return `M${point(r1, a0)}A${r1} ${r1} 0 ${large} 1 ${point(r1, end)}L${point(r0, end)}A${r0} ${r0} 0 ${large} 0 ${point(r0, a0)}Z`;
  }

  const percent = (part, whole) => (whole > 0 ? (part * 100 / whole) : 0);
  const percentText = (value) => (value >= 10 || value === 0 ? value.toFixed(0) : value.toFixed(1)) + '%';

  // The folders under `path` that the last rings answer knows, as a tree.
  function ringTree(node) {
    const rings = state.rings && state.rings.path === node.path ? state.rings.folders : [];
    const byParent = new Map();
    for (const folder of rings) {
      const parent = folder.path.slice(0, folder.path.lastIndexOf('/')) || '/';
      if (!byParent.has(parent)) byParent.set(parent, []);
      byParent.get(parent).push(folder);
    }
    return byParent;
  }

  function renderPicture() {
    const node = state.pending ? null : current();
    view.picture.hidden = !node || node.bytes <= 0;
    if (view.picture.hidden) return;
    const byParent = ringTree(node);
    const rings = [[58, 100], [102, 134], [136, 160]];
    const minimum = 0.012;  // radians: thinner slices are left out of the picture
    const arcs = [];
    const place = (items, depth, a0, a1, total) => {
      if (depth >= rings.length || total <= 0) return;
      let at = a0;
      for (const item of items) {
        const span = (a1 - a0) * item.bytes / total;
        if (span >= minimum) {
          arcs.push({ item, depth, a0: at, a1: at + span, share: percent(item.bytes, total) });
          const inside = byParent.get(item.path) || [];
          place(inside, depth + 1, at, at + span, item.bytes);
        }
        at += span;
      }
    };
    place(node.children.filter((c) => c.bytes > 0), 0, 0, Math.PI * 2, node.bytes);
    const svg = svgEl('svg', { viewBox: '-170 -170 340 340', class: 'diskmap-rings', role: 'img', 'aria-label': `What fills ${node.name}` });
    svg.append(svgEl('circle', { r: 56, class: 'diskmap-rings-hub' }),
      svgEl('text', { class: 'diskmap-rings-total', y: -2, 'text-anchor': 'middle' }, bytes(node.bytes)),
      svgEl('text', { class: 'diskmap-rings-name', y: 16, 'text-anchor': 'middle' }, node.name.length > 16 ? node.name.slice(0, 15) + '…' : node.name));
    for (const arc of arcs) {
      const [r0, r1] = rings[arc.depth];
      const canOpen = arc.depth > 0 || (arc.item.dir && !arc.item.locked);
      const kind = arc.depth === 0 && !arc.item.dir ? 'file' : (arc.item.safety || 'review');
      const path = svgEl('path', {
        d: arcPath(r0, r1, arc.a0, arc.a1),
        class: `diskmap-arc ${kind} ring${arc.depth}` + (canOpen ? ' opens' : ''),
        'data-path': arc.item.path,
        'data-share': arc.share.toFixed(1),
      }, svgEl('title', null, `${arc.item.name || arc.item.path.split('/').pop()} — ${bytes(arc.item.bytes)}, ${percentText(arc.share)} of its folder`));
      if (canOpen) path.addEventListener('click', () => openFromPicture(arc.item.path));
      svg.append(path);
      if (arc.depth === 0 && arc.a1 - arc.a0 > 0.32) {
        const mid = (arc.a0 + arc.a1) / 2;
        const r = (r0 + r1) / 2;
        svg.append(svgEl('text', {
          class: 'diskmap-arc-label', x: (r * Math.sin(mid)).toFixed(1), y: (-r * Math.cos(mid) + 4).toFixed(1), 'text-anchor': 'middle',
        }, percentText(arc.share)));
      }
    }
    view.picture.replaceChildren(svg);
  }

  // A click on a ring opens that folder, level by level, so the breadcrumb holds every step.
  function openFromPicture(target) {
    const node = current();
    if (!node || state.pending || !target.startsWith(node.path === '/' ? '/' : node.path + '/')) return;
    const rest = target.slice(node.path === '/' ? 1 : node.path.length + 1).split('/');
    const steps = rest.map((_, i) => (node.path === '/' ? '' : node.path) + '/' + rest.slice(0, i + 1).join('/'));
    state.chain = steps.slice(1);
    state.selected.clear();
    analyze(steps[0], 'push');
  }

  function render() {
    const loading = !!state.pending;
    view.root.classList.toggle('is-loading', loading);
    view.list.setAttribute('aria-busy', loading ? 'true' : 'false');
    if (loading) {
      const name = state.pending.path === '~' ? 'your home folder' : state.pending.path.split('/').filter(Boolean).pop() || '/';
      const seen = state.progress
        ? ` ${state.progress.items.toLocaleString('en-US')} ${state.progress.items === 1 ? 'item' : 'items'} · ${bytes(state.progress.bytes)}`
        : '';
      setStatus(`Measuring ${name}…${seen}`, true);
    } else if (!state.acting) {
      setStatus('', false);
    }
    view.pick.disabled = loading;
    view.home.disabled = loading;
    view.refresh.disabled = loading || !current();
    renderCrumbs();
    renderList();
    renderPicture();
    renderSelection();
  }

  function mount(root) {
    view.root = el('div', { class: 'diskmap' });
    view.pick = el('button', { class: 'button accent', onclick: () => send('pickFolder', { hidden: state.hidden }) }, 'Choose folder…');
    view.home = el('button', { class: 'button', onclick: () => { state.selected.clear(); analyze('~', 'root', { remeasure: true }); } }, 'Home');
    view.refresh = el('button', { class: 'button quiet', title: 'Measure again', onclick: refresh }, 'Refresh');
    view.hiddenSwitch = el('input', {
      type: 'checkbox', id: 'diskmap-hidden', checked: state.hidden,
      onchange: (event) => setHidden(event.target.checked),
    });
    view.status = el('div', { class: 'diskmap-status', role: 'status', 'aria-live': 'polite', hidden: true });
    view.crumbs = el('ol', { class: 'diskmap-crumbs' });
    view.summary = el('div', { class: 'diskmap-summary' });
    view.result = el('div', { class: 'diskmap-result', role: 'status', hidden: true });
    view.list = el('ul', { class: 'diskmap-list card', 'aria-label': 'Items in this folder', role: 'listbox', 'aria-multiselectable': 'true' });
    view.list.addEventListener('keydown', onListKey);
    // Window-wide keys, while this screen is the one shown.
    document.addEventListener('keydown', (event) => { if (view.root.offsetParent !== null) onScreenKey(event); });
    view.empty = el('div', { class: 'diskmap-empty', hidden: true });
    view.picture = el('figure', { class: 'diskmap-picture card', hidden: true });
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
      // The rest behind "More", so the bar stays one line.
      el('details', { class: 'diskmap-more-menu' },
        el('summary', { class: 'button' }, 'More'),
        el('div', { class: 'diskmap-more-items card' },
          el('span', { class: 'diskmap-zip' }, actionButton('compress', () => ({ level: levelSelect.value })), levelSelect),
          actionButton('deletePerm'),
          el('button', { class: 'button quiet', onclick: () => send('copyPath', { paths: [...state.selected.keys()] }) }, 'Copy paths'),
          view.inPlace = el('span', { class: 'diskmap-in-place', hidden: true }, actionButton('sysCompress'), actionButton('sysDecompress')),
          view.inPlaceNote = el('p', { class: 'muted diskmap-more-note' },
            'Compress in place isn’t offered: it needs a file system that compresses files itself, such as btrfs.'))),
      el('button', { class: 'button quiet', onclick: () => { state.selected.clear(); render(); } }, 'Clear'));

    view.root.append(
      el('div', { class: 'toolbar' },
        view.pick, view.home, view.refresh,
        el('label', { class: 'switch', for: 'diskmap-hidden' }, view.hiddenSwitch, 'Show hidden items'),
        el('span', { class: 'spacer' }),
        view.status),
      el('nav', { 'aria-label': 'Folder path' }, view.crumbs),
      view.summary, view.result, view.selection,
      el('div', { class: 'diskmap-main' }, el('div', { class: 'diskmap-col' }, view.picture, view.list, view.empty), view.info));
    root.append(view.root);
    mountFind();
    if (window.Tidy.diskmapLeftovers) window.Tidy.diskmapLeftovers.mount(view.root);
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
    group: 'Clean up',
    blurb: 'See what fills a folder, one level at a time.',
    icon: 'M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z',
    mount,
    activate() {
      if (state.started) return;
      state.started = true;
      // The first measure waits for the stored hidden-items switch.
      state.pending = { mode: 'root', path: '~' };
      if (!send('daPrefs')) analyze('~', 'root', { remeasure: true });
      render();
    },
  });
})();

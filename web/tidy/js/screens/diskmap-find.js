/* The disk map's search by name and duplicate finder. They live below the
 * map, look in the folder the map shows, and have their own progress line,
 * results and actions. The map mounts this part through
 * window.Tidy.diskmapFind.mount(root, context). Answers are checked before
 * use: a malformed one is ignored. */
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
    context: { folder: () => '~', hidden: () => false },
    working: null,        // 'search' | 'duplicates' | 'dupTrash' | 'trash': what waits for an answer
    search: null,         // {query, items, truncated, note}
    picked: new Set(),    // search hits chosen for an action
    dups: null,           // {groups, total, truncated, note, root, hidden}
    asked: null,          // {root, hidden} of the duplicates search in flight
    marked: new Set(),    // duplicate copies marked to go to the Trash
  };

  const isString = (value) => typeof value === 'string';
  const isCount = (value) => Number.isFinite(value) && value >= 0;

  // ---- reading answers -------------------------------------------------------------

  function readHit(hit) {
    if (!hit || !isString(hit.path) || !isString(hit.name)) return null;
    return {
      name: hit.name,
      path: hit.path,
      bytes: isCount(hit.bytes) ? hit.bytes : 0,
      dir: hit.dir === true,
      ext: isString(hit.ext) ? hit.ext : '',
      safety: SAFETY[hit.safety] ? hit.safety : 'review',
    };
  }

  function readGroup(group) {
    if (!group || !Array.isArray(group.items)) return null;
    const items = group.items
      .filter((item) => item && isString(item.path))
      .map((item) => ({ path: item.path, name: isString(item.name) ? item.name : item.path, keep: item.keep === true }));
    if (items.length < 2) return null;
    return { bytes: isCount(group.bytes) ? group.bytes : 0, items };
  }

  // ---- asking native code ----------------------------------------------------------

  function setWorking(what, text) {
    state.working = what;
    setStatus(text, !!what);
    renderButtons();
  }

  function search(event) {
    if (event) event.preventDefault();
    if (state.working) return;
    view.message.hidden = true;
    const query = view.query.value;
    state.picked.clear();
    setWorking('search', '');
    send('daSearch', { query, root: state.context.folder(), hidden: state.context.hidden() });
  }

  function findDuplicates() {
    if (state.working) return;
    view.message.hidden = true;
    setWorking('duplicates', '');
    state.asked = { root: state.context.folder(), hidden: state.context.hidden() };
    send('daDuplicates', state.asked);
  }

  function trashMarked() {
    if (state.working || !state.dups || state.marked.size === 0) return;
    setWorking('dupTrash', 'Waiting for your answer…');
    state.asked = { root: state.dups.root, hidden: state.dups.hidden };
    send('daDupTrash', Object.assign({ paths: [...state.marked] }, state.asked));
  }

  function trashPicked() {
    if (state.working || state.picked.size === 0) return;
    setWorking('trash', 'Waiting for your answer…');
    send('trash', { paths: [...state.picked] });
  }

  // ---- selection helpers for duplicate sets --------------------------------------------

  // Items come oldest first: "oldest" keeps the first, "newest" the last.
  function keepOne(group, index) {
    group.items.forEach((item, i) => {
      if (i === index) state.marked.delete(item.path);
      else state.marked.add(item.path);
    });
  }

  function keepEverywhere(which) {
    if (!state.dups) return;
    for (const group of state.dups.groups) keepOne(group, which === 'newest' ? group.items.length - 1 : 0);
    renderDuplicates();
  }

  // A copy can be marked only while another copy of its set stays.
  function toggleMark(group, item, marked) {
    if (marked) {
      const staying = group.items.filter((other) => other.path !== item.path && !state.marked.has(other.path));
      if (staying.length === 0) return false;
      state.marked.add(item.path);
    } else {
      state.marked.delete(item.path);
    }
    return true;
  }

  // ---- answers -----------------------------------------------------------------------

  on('daBusy', (payload) => {
    if (!state.working || !payload || !isString(payload.msg)) return;
    if (payload.msg) setStatus(payload.msg, true);
  });

  on('daSearchResult', (payload) => {
    if (state.working !== 'search' || !payload || !Array.isArray(payload.items)) return;
    setWorking(null, '');
    state.search = {
      query: isString(payload.query) ? payload.query : '',
      items: payload.items.map(readHit).filter(Boolean),
      truncated: payload.truncated === true,
      note: isString(payload.note) ? payload.note : '',
    };
    state.dups = null;
    renderResults();
  });

  on('daDuplicatesResult', (payload) => {
    if (!payload || !Array.isArray(payload.groups)) return;
    if (state.working !== 'duplicates' && state.working !== 'dupTrash') return;
    setWorking(null, '');
    state.dups = {
      groups: payload.groups.map(readGroup).filter(Boolean),
      total: isCount(payload.total) ? payload.total : 0,
      truncated: payload.truncated === true,
      note: isString(payload.note) ? payload.note : '',
      root: state.asked ? state.asked.root : state.context.folder(),
      hidden: state.asked ? state.asked.hidden : state.context.hidden(),
    };
    state.marked.clear();
    for (const group of state.dups.groups) for (const item of group.items) if (!item.keep) state.marked.add(item.path);
    state.search = null;
    renderResults();
  });

  on('daDupTrashed', (payload) => {
    if (state.working !== 'dupTrash' || !payload) return;
    setWorking(null, '');
    const moved = new Set(Array.isArray(payload.paths) ? payload.paths.filter(isString) : []);
    if (state.dups) {
      for (const group of state.dups.groups) group.items = group.items.filter((item) => !moved.has(item.path));
      state.dups.groups = state.dups.groups.filter((group) => group.items.length >= 2);
    }
    for (const path of moved) state.marked.delete(path);
    if (isString(payload.msg)) {
      view.message.textContent = payload.msg;
      view.message.hidden = false;
      window.Tidy.toastLocal(payload.msg);
    }
    send('freeRefresh');
    renderResults();
  });

  on('daResult', (payload) => {
    if (!payload) return;
    if (state.working === 'dupTrash' && payload.op === 'dupCancel') {
      setWorking(null, '');
      return;
    }
    if (state.working !== 'trash' || payload.op !== 'trash') return;
    setWorking(null, '');
    if (isString(payload.msg)) {
      view.message.textContent = payload.msg;
      view.message.hidden = false;
    }
    if (payload.cancelled === true) return;
    // Whatever was attempted and is gone leaves the list; a failure stays.
    const failed = new Set(Array.isArray(payload.failed) ? payload.failed : []);
    const attempted = new Set(Array.isArray(payload.paths) ? payload.paths : []);
    if (state.search) {
      state.search.items = state.search.items.filter((item) => !attempted.has(item.path) || failed.has(item.name));
    }
    state.picked.clear();
    send('freeRefresh');
    renderResults();
  });

  // ---- rendering ---------------------------------------------------------------------

  function fill(node, ...children) { node.replaceChildren(...children.filter((c) => c !== null && c !== undefined && c !== false)); }

  function setStatus(text, working) {
    fill(view.status,
      working ? el('span', { class: 'spinner', 'aria-hidden': 'true' }) : null,
      text ? el('span', null, text) : null);
    view.status.hidden = !working && !text;
  }

  function renderButtons() {
    const busy = !!state.working;
    view.searchButton.disabled = busy;
    view.dupButton.disabled = busy;
    if (view.trashPicked) view.trashPicked.disabled = busy || state.picked.size === 0;
    if (view.trashMarked) view.trashMarked.disabled = busy || state.marked.size === 0;
  }

  function hitRow(hit) {
    const picked = state.picked.has(hit.path);
    const safety = SAFETY[hit.safety];
    return el('li', { class: 'find-row' + (picked ? ' selected' : ''), dataset: { path: hit.path } },
      el('input', {
        type: 'checkbox', class: 'find-check', checked: picked,
        'aria-label': 'Select ' + hit.name,
        disabled: hit.safety === 'protected',
        onchange: (event) => {
          if (event.target.checked) state.picked.add(hit.path); else state.picked.delete(hit.path);
          renderSearchActions();
        },
      }),
      el('span', { class: 'find-kind', 'aria-hidden': 'true' }, hit.dir ? '▸' : '·'),
      el('span', { class: 'find-name', title: hit.path }, hit.name),
      el('span', { class: 'find-path muted selectable' }, hit.path),
      el('span', { class: 'find-size' }, bytes(hit.bytes)),
      el('span', { class: 'badge ' + safety.kind + ' find-safety' }, safety.text));
  }

  function renderSearchActions() {
    const count = state.picked.size;
    const total = state.search ? state.search.items.filter((hit) => state.picked.has(hit.path)).reduce((sum, hit) => sum + hit.bytes, 0) : 0;
    view.pickedText.textContent = count === 0 ? 'Nothing selected' : `${count} selected · ${bytes(total)}`;
    const none = count === 0;
    for (const button of view.searchActions.querySelectorAll('button')) button.disabled = none || !!state.working;
  }

  function renderSearch() {
    const result = state.search;
    view.searchActions.hidden = result.items.length === 0;
    fill(view.results,
      el('p', { class: 'find-note' + (result.truncated ? ' warn' : '') }, result.note),
      result.items.length ? el('ul', { class: 'find-list card', 'aria-label': 'Search results' }, ...result.items.map(hitRow)) : null);
    renderSearchActions();
  }

  function markedTotal() {
    let total = 0;
    for (const group of state.dups.groups) for (const item of group.items) if (state.marked.has(item.path)) total += group.bytes;
    return total;
  }

  function copyRow(group, item, index) {
    const marked = state.marked.has(item.path);
    return el('li', { class: 'find-copy' + (marked ? ' marked' : ' kept'), dataset: { path: item.path } },
      el('input', {
        type: 'checkbox', class: 'find-check', checked: marked,
        'aria-label': 'Move ' + item.name + ' to the Trash',
        onchange: (event) => {
          if (!toggleMark(group, item, event.target.checked)) event.target.checked = false;
          renderDuplicates();
        },
      }),
      el('span', { class: 'find-name', title: item.path }, item.name),
      el('span', { class: 'find-path muted selectable' }, item.path),
      el('span', { class: 'find-kept-slot' }, marked ? null : el('span', { class: 'badge ok find-kept' }, 'Kept')),
      el('button', { class: 'button quiet pill find-keep-this', onclick: () => { keepOne(group, index); renderDuplicates(); } }, 'Keep this one'));
  }

  function groupCard(group) {
    const copies = group.items.length;
    return el('li', { class: 'find-group card' },
      el('div', { class: 'find-group-head' },
        el('strong', null, `${copies} copies · ${bytes(group.bytes)} each`),
        el('span', { class: 'spacer' }),
        el('button', { class: 'button quiet pill', onclick: () => { keepOne(group, 0); renderDuplicates(); } }, 'Keep oldest'),
        el('button', { class: 'button quiet pill', onclick: () => { keepOne(group, copies - 1); renderDuplicates(); } }, 'Keep newest')),
      el('ul', { class: 'find-copies' }, ...group.items.map((item, index) => copyRow(group, item, index))));
  }

  function renderDuplicates() {
    const dups = state.dups;
    const total = markedTotal();
    const count = state.marked.size;
    view.reclaim.textContent = count === 0 ? 'Nothing marked'
      : `${count} ${count === 1 ? 'copy' : 'copies'} marked · ${bytes(total)} reclaimable`;
    view.dupActions.hidden = dups.groups.length === 0;
    fill(view.results,
      el('p', { class: 'find-note' + (dups.truncated ? ' warn' : '') }, dups.note),
      dups.groups.length ? el('ul', { class: 'find-groups', 'aria-label': 'Duplicate sets' }, ...dups.groups.map(groupCard)) : null);
    renderButtons();
  }

  function renderResults() {
    view.searchActions.hidden = !state.search;
    view.dupActions.hidden = !state.dups;
    if (state.search) renderSearch();
    else if (state.dups) renderDuplicates();
    else view.results.replaceChildren();
    renderButtons();
  }

  function mount(root, context) {
    if (context) state.context = context;
    view.query = el('input', {
      type: 'search', class: 'find-query', placeholder: 'Search by name…', 'aria-label': 'Search by name', maxlength: '255',
    });
    view.searchButton = el('button', { class: 'button accent', type: 'submit' }, 'Search');
    view.dupButton = el('button', { class: 'button', type: 'button', onclick: findDuplicates }, 'Find duplicates');
    view.status = el('div', { class: 'find-status', role: 'status', 'aria-live': 'polite', hidden: true });
    view.message = el('div', { class: 'find-message', role: 'status', hidden: true });
    view.results = el('div', { class: 'find-results' });

    view.pickedText = el('span', { class: 'find-picked' });
    view.trashPicked = el('button', { class: 'button accent', onclick: trashPicked }, 'Move to Trash');
    view.searchActions = el('div', { class: 'find-actions card', hidden: true },
      view.pickedText, el('span', { class: 'spacer' }),
      view.trashPicked,
      el('button', { class: 'button', onclick: () => send('reveal', { paths: [...state.picked] }) }, 'Show in folder'),
      el('button', { class: 'button quiet', onclick: () => send('copyPath', { paths: [...state.picked] }) }, 'Copy paths'));

    view.reclaim = el('span', { class: 'find-reclaim' });
    view.trashMarked = el('button', { class: 'button accent', onclick: trashMarked }, 'Move marked to Trash');
    view.dupActions = el('div', { class: 'find-actions card', hidden: true },
      view.reclaim, el('span', { class: 'spacer' }),
      el('button', { class: 'button quiet', onclick: () => keepEverywhere('oldest') }, 'Keep oldest'),
      el('button', { class: 'button quiet', onclick: () => keepEverywhere('newest') }, 'Keep newest'),
      view.trashMarked);

    root.append(el('section', { class: 'find', 'aria-label': 'Search and duplicates' },
      el('h2', { class: 'find-title' }, 'Find in this folder'),
      el('form', { class: 'find-bar', onsubmit: search },
        view.query, view.searchButton, view.dupButton, el('span', { class: 'spacer' }), view.status),
      view.message, view.searchActions, view.dupActions, view.results));
    renderButtons();
  }

  window.Tidy.diskmapFind = { mount };
})();

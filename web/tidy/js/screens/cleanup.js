/* The cleanup screen: scan for reclaimable space by category, choose the
 * categories, and clean them to the Trash (or for good) after the native
 * confirmation. Answers are checked before use: a malformed one is ignored. */
(function () {
  'use strict';
  const { el, on, send, bytes, busy } = window.Tidy;

  // The page caps every category at this many listed items; "bytes" counts them all.
  const LISTED_CAP = 400;

  const view = {
    root: null,
    scanButton: null,
    deepSwitch: null,
    trashSwitch: null,
    cleanButton: null,
    progress: null,
    progressText: null,
    summary: null,
    result: null,
    list: null,
  };
  const state = {
    groups: [],            // the groups of the last scan, as the page shows them
    selected: new Map(),   // id → chosen for cleaning
    scanning: false,
    cleaning: false,
    scanStarted: 0,
    timer: null,
  };

  function isString(value) { return typeof value === 'string'; }
  function isCount(value) { return Number.isFinite(value) && value >= 0; }

  // Only groups of the expected shape reach the screen; anything else is dropped.
  function readGroups(payload) {
    if (!payload || !Array.isArray(payload.groups)) return null;
    return payload.groups.filter((group) => group && isString(group.id) && isString(group.title))
      .map((group) => ({
        id: group.id,
        title: group.title,
        blurb: isString(group.blurb) ? group.blurb : '',
        on: group.on === true,
        admin: group.admin === true,
        bytes: isCount(group.bytes) ? group.bytes : 0,
        items: Array.isArray(group.items)
          ? group.items.filter((item) => item && isString(item.path) && isCount(item.bytes))
          : [],
        skipped: Array.isArray(group.skipped) ? group.skipped.filter(isString) : [],
      }));
  }

  function selectedGroups() {
    return state.groups.filter((group) => group.bytes > 0 && state.selected.get(group.id));
  }

  function itemCountText(group) {
    const count = group.items.length;
    if (count >= LISTED_CAP) return `${LISTED_CAP}+ items`;
    return count === 1 ? '1 item' : `${count} items`;
  }

  function renderSummary() {
    const found = state.groups.reduce((sum, group) => sum + group.bytes, 0);
    const chosen = selectedGroups();
    const chosenBytes = chosen.reduce((sum, group) => sum + group.bytes, 0);
    view.summary.hidden = state.groups.length === 0;
    view.summary.replaceChildren(
      el('span', { class: 'cleanup-found' }, el('strong', null, bytes(found)), ' found'),
      el('span', { class: 'muted' }, ' · '),
      el('span', { class: 'cleanup-chosen' }, el('strong', null, bytes(chosenBytes)),
        ` selected in ${chosen.length} ${chosen.length === 1 ? 'category' : 'categories'}`));
    view.cleanButton.disabled = state.scanning || state.cleaning || chosenBytes <= 0;
  }

  function groupCard(group) {
    const empty = group.bytes <= 0;
    const checkbox = el('input', {
      type: 'checkbox',
      class: 'cleanup-check',
      'aria-label': 'Clean ' + group.title,
      disabled: empty || state.cleaning,
      onchange: (event) => {
        state.selected.set(group.id, event.target.checked);
        renderSummary();
      },
    });
    checkbox.checked = !empty && !!state.selected.get(group.id);

    const header = el('label', { class: 'cleanup-group-head' },
      checkbox,
      el('span', { class: 'cleanup-group-title' }, group.title,
        group.admin ? el('span', { class: 'badge warn' }, 'admin') : null),
      el('span', { class: 'cleanup-group-size' }, empty ? 'Nothing found' : bytes(group.bytes)),
      el('span', { class: 'cleanup-group-count muted' }, empty ? '' : itemCountText(group)));

    const notes = group.skipped.length
      ? el('ul', { class: 'cleanup-skipped' },
        group.skipped.map((note) => el('li', null, 'Left alone: ' + note)))
      : null;

    const details = group.items.length
      ? el('details', { class: 'cleanup-items' },
        el('summary', null, 'Show what would be removed'),
        el('ul', { class: 'selectable' }, group.items.map((item) => el('li', null,
          el('span', { class: 'cleanup-item-path', title: item.path }, item.path),
          el('span', { class: 'cleanup-item-size muted' }, bytes(item.bytes))))),
        group.items.length >= LISTED_CAP
          ? el('p', { class: 'muted' }, `Only the first ${LISTED_CAP} are listed; the size counts all of them.`)
          : null)
      : null;

    return el('article', {
      class: 'card cleanup-group' + (empty ? ' is-empty' : ''),
      dataset: { group: group.id },
    }, header, group.blurb && !empty ? el('p', { class: 'cleanup-blurb muted' }, group.blurb) : null,
    notes, details);
  }

  function renderGroups() {
    if (state.groups.length === 0) {
      view.list.replaceChildren(window.Tidy.emptyState('Nothing scanned yet',
        'Scan to see what can be cleaned. Nothing is removed until you choose and confirm.', '⌕'));
    } else {
      view.list.replaceChildren(...state.groups.map(groupCard));
    }
    renderSummary();
  }

  function tickProgress() {
    const seconds = Math.floor((Date.now() - state.scanStarted) / 1000);
    view.progressText.textContent = seconds > 0 ? `Scanning… ${seconds} s` : 'Scanning…';
  }

  function setScanning(on) {
    state.scanning = on;
    busy(view.scanButton, on, 'Scanning…');
    view.deepSwitch.disabled = on;
    view.progress.hidden = !on;
    clearInterval(state.timer);
    if (on) {
      state.scanStarted = Date.now();
      tickProgress();
      state.timer = setInterval(tickProgress, 500);
    }
    renderSummary();
  }

  function setCleaning(on) {
    state.cleaning = on;
    busy(view.cleanButton, on, 'Cleaning…');
    view.scanButton.disabled = on || state.scanning;
    for (const box of view.list.querySelectorAll('.cleanup-check')) {
      box.disabled = on || box.closest('.cleanup-group').classList.contains('is-empty');
    }
    renderSummary();
  }

  function scan() {
    if (state.scanning || state.cleaning) return;
    view.result.hidden = true;
    setScanning(true);
    send('scan', { admin: view.deepSwitch.checked });
  }

  function clean() {
    const ids = selectedGroups().map((group) => group.id);
    if (ids.length === 0 || state.cleaning || state.scanning) return;
    view.result.hidden = true;
    setCleaning(true);
    send('clean', { ids, trash: view.trashSwitch.checked });
  }

  function showResult(kind, lines) {
    view.result.className = 'cleanup-result card ' + kind;
    view.result.replaceChildren(...lines.map((line, index) =>
      el(index === 0 ? 'strong' : 'p', null, line)));
    view.result.hidden = false;
  }

  on('scanResult', (payload) => {
    const groups = readGroups(payload);
    setScanning(false);
    if (!groups) return;
    state.groups = groups;
    state.selected = new Map(groups.map((group) => [group.id, group.on]));
    if (isCount(payload.free)) window.Tidy.state.free = payload.free;
    renderGroups();
  });

  // What a clean left alone, as the native side reports it: [{path, reason}].
  function readLeftAlone(payload) {
    if (!Array.isArray(payload.leftAlone)) return [];
    return payload.leftAlone.filter((entry) => entry && isString(entry.path) && isString(entry.reason));
  }

  function baseName(path) {
    const trimmed = path.replace(/\/+$/, '');
    return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
  }

  // The Trash category is deleted for good even in Trash mode: say the two apart.
  function freedLine(payload, freed) {
    if (payload.trash !== true) return `Freed ${bytes(freed)}.`;
    const deleted = isCount(payload.deleted) ? Math.min(payload.deleted, freed) : 0;
    if (deleted <= 0) return `Moved ${bytes(freed)} to the Trash.`;
    if (deleted >= freed) return `Permanently deleted ${bytes(deleted)} already in the Trash.`;
    return `Moved ${bytes(freed - deleted)} to the Trash and permanently deleted ` +
      `${bytes(deleted)} already in the Trash.`;
  }

  function leftAloneList(failed, leftAlone) {
    const list = el('ul', { class: 'cleanup-left-alone selectable' },
      leftAlone.map((entry) => el('li', null,
        el('span', { class: 'cleanup-item-path', title: entry.path }, baseName(entry.path)),
        el('span', { class: 'muted' }, ' — ' + entry.reason))));
    if (failed > leftAlone.length) {
      list.append(el('li', { class: 'muted' }, `…and ${failed - leftAlone.length} more`));
    }
    return list;
  }

  // The list is used up by the clean; what it removed stays on screen, without
  // what it left alone.
  function cleanedSummary(selection, leftAlone) {
    const untouched = new Set(leftAlone.map((entry) => entry.path));
    const cleaned = selection.map((group) => ({
      id: group.id,
      title: group.title,
      bytes: group.bytes - group.items.filter((item) => untouched.has(item.path))
        .reduce((sum, item) => sum + item.bytes, 0),
    })).filter((group) => group.bytes > 0);
    if (cleaned.length === 0) return null;
    return el('article', { class: 'card cleanup-cleaned' },
      el('strong', null, 'Cleaned just now'),
      el('ul', null, cleaned.map((group) => el('li', { dataset: { group: group.id } },
        el('span', null, group.title),
        el('span', { class: 'cleanup-group-size' }, bytes(group.bytes))))),
      el('p', { class: 'muted' }, 'Scan again to see what is left.'));
  }

  on('cleanResult', (payload) => {
    if (!state.cleaning) return;
    setCleaning(false);
    if (!payload || typeof payload !== 'object') return;
    if (payload.cancelled === true) {
      window.Tidy.toastLocal('Nothing was cleaned.');
      return;
    }
    const freed = isCount(payload.freed) ? payload.freed : 0;
    const failed = isCount(payload.failed) ? payload.failed : 0;
    const leftAlone = readLeftAlone(payload);
    const lines = [freedLine(payload, freed)];
    if (failed > 0) {
      lines.push(`${failed} ${failed === 1 ? 'item was' : 'items were'} left alone:`);
    }
    if (isString(payload.adminMsg) && payload.adminMsg) lines.push(payload.adminMsg);
    if (isCount(payload.free)) {
      lines.push(`${bytes(payload.free)} free now.`);
      window.Tidy.state.free = payload.free;
    }
    showResult(failed > 0 ? 'has-failures' : 'is-done', lines);
    if (failed > 0) {
      view.result.insertBefore(leftAloneList(failed, leftAlone), view.result.children[2] || null);
    }
    const selection = selectedGroups();
    // The native side forgets a scan once it has been cleaned: start over.
    state.groups = [];
    state.selected = new Map();
    renderGroups();
    const summary = cleanedSummary(selection, leftAlone);
    if (summary) view.list.replaceChildren(summary);
    // The sidebar's free space follows what the clean returned.
    send('freeRefresh');
  });

  on('init', (init) => {
    if (init && typeof init.trash === 'boolean') view.trashSwitch.checked = init.trash;
  });

  window.Tidy.registerScreen({
    id: 'cleanup',
    title: 'Cleanup',
    group: 'Clean up',
    blurb: 'Find caches, logs and other space you can safely reclaim.',
    icon: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
    mount(root) {
      view.root = root;
      view.scanButton = el('button', { class: 'button accent', id: 'cleanup-scan', onclick: scan }, 'Scan');
      view.deepSwitch = el('input', { type: 'checkbox', id: 'cleanup-deep' });
      view.trashSwitch = el('input', {
        type: 'checkbox',
        id: 'cleanup-trash',
        onchange: (event) => send('setTrash', { on: event.target.checked }),
      });
      view.trashSwitch.checked = true;
      view.cleanButton = el('button', {
        class: 'button accent', id: 'cleanup-clean', disabled: true, onclick: clean,
      }, 'Clean…');
      view.progressText = el('span', null, 'Scanning…');
      view.progress = el('div', { class: 'cleanup-progress', role: 'status', hidden: true },
        el('span', { class: 'spinner', 'aria-hidden': 'true' }), view.progressText,
        el('div', { class: 'cleanup-progress-bar' }, el('span')));
      view.summary = el('div', { class: 'cleanup-summary', hidden: true });
      view.result = el('div', { class: 'cleanup-result card', role: 'status', hidden: true });
      view.list = el('div', { class: 'cleanup-groups' });

      root.append(
        el('div', { class: 'toolbar cleanup-toolbar' },
          view.scanButton,
          el('label', { class: 'switch', title: 'Adds system-wide caches, logs and languages; cleaning them asks for your administrator password.' },
            view.deepSwitch, 'Deep clean (admin)'),
          el('span', { class: 'spacer' }),
          el('label', { class: 'switch', title: 'Off: removed for good instead of moved to the Trash.' },
            view.trashSwitch, 'Move to the Trash'),
          view.cleanButton),
        view.progress, view.result, view.summary, view.list);
      renderGroups();
    },
    activate() {},
  });
})();

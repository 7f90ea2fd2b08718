/* The Backups screen (Timeshift and snapper): status, destinations,
 * exclusions and snapshots; every change is confirmed natively. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { panel: null, result: null, refresh: null };
  let pending = null;

  function settle() {
    if (pending) busy(pending, false);
    pending = null;
    busy(view.refresh, false);
  }

  function request() {
    busy(view.refresh, true, 'Reading…');
    send('maint', { job: 'timemachine' });
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function start(button, cmd, payload) {
    settle();
    pending = button;
    busy(button, true);
    view.result.hidden = true;
    send(cmd, payload);
  }

  // Each act key of the panel and the request it becomes.
  const ACTIONS = {
    tm: (what, _act, button) => { if (typeof what === 'string') start(button, 'tmAction', { what }); },
    tmBackups: (value, _act, button) => {
      if (isObject(value)) start(button, 'tmAction', { what: 'delBackups', mount: String(value.mount || ''), name: String(value.name || '') });
    },
    tmRemoveDest: (value, _act, button) => {
      if (isObject(value)) start(button, 'tmAction', { what: 'removeDest', id: String(value.id || ''), name: String(value.name || '') });
    },
    tmUseDisk: (value, _act, button) => {
      if (isObject(value)) start(button, 'tmAction', { what: 'useDisk', mount: String(value.mount || ''), name: String(value.name || '') });
    },
    tmExclude: (_value, _act, button) => start(button, 'tmAction', { what: 'exclude' }),
    tmInclude: (_value, _act, button) => start(button, 'tmAction', { what: 'include' }),
    tmDelSnap: (name, _act, button) => { if (typeof name === 'string') start(button, 'tmAction', { what: 'delSnap', name }); },
    thin: (_value, _act, button) => start(button, 'tmThin', {}),
  };

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, { actions: ACTIONS })) view.panel.classList.remove('backups-loading');
    settle();
  }

  function showResult(result) {
    if (!result || result.job !== 'timemachine') return;
    settle();
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;
    view.result.className = 'backups-result ' + (result.ok === true ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.hidden = false;
    toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'timemachine',
    title: 'Backups',
    group: 'System',
    blurb: 'Timeshift backups, exclusions and snapper snapshots.',
    icon: 'M12 7v5l3 2M3 12a9 9 0 1 0 3-6.7M3 4v4h4',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Refresh');
      view.result = el('p', { class: 'backups-result', role: 'status', hidden: true });
      view.panel = el('div', { class: 'backups-panel backups-loading' },
        el('div', { class: 'backups-waiting muted' }, el('span', { class: 'spinner' }), 'Reading backups…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.result, view.panel);
      on('tmResult', showPanel);
      on('maintResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

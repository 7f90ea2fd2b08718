/* The Updates screen: pending system updates (apt, Flatpak, Snap, firmware)
 * with a way into the software centre, and Homebrew with upgrade and rollback. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { panel: null, status: null, refresh: null };
  let working = false;

  function setStatus(text, kind) {
    view.status.hidden = !text;
    view.status.className = 'updates-status ' + (kind || '');
    view.status.textContent = text || '';
  }

  function request() {
    busy(view.refresh, true, 'Checking…');
    setStatus('Checking for updates…', 'busy');
    send('maint', { job: 'appupdates' });
  }

  // Homebrew work is one at a time; the panel comes back when it is done.
  function brew(cmd, payload) {
    if (working) return;
    working = true;
    busy(view.refresh, true);
    send(cmd, payload || {});
  }

  const actions = {
    brewOne: (name) => { if (typeof name === 'string' && name) brew('brewUpgrade', { names: [name] }); },
    brewAll: () => brew('brewUpgrade'),
    brewRollback: () => brew('brewRollback'),
    software: (target) => { if (target === 'updates') send('openSoftware', { target }); },
  };

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, { actions })) view.panel.classList.remove('updates-loading');
    busy(view.refresh, false);
    if (!working) setStatus('');
  }

  function showBusy(payload) {
    const message = payload && typeof payload.msg === 'string' ? payload.msg : 'Working…';
    setStatus(message, 'busy');
    for (const button of view.panel.querySelectorAll('button')) button.disabled = true;
  }

  function showResult(result) {
    if (!result || result.job !== 'appupdates') return;
    working = false;
    busy(view.refresh, false);
    const message = typeof result.msg === 'string' ? result.msg : '';
    setStatus(message, result.ok === true ? 'ok' : 'alert');
    if (message) toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'updates',
    title: 'Updates',
    group: 'System',
    blurb: 'System and package updates.',
    icon: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Check again');
      view.status = el('p', { class: 'updates-status', role: 'status', hidden: true });
      view.panel = el('div', { class: 'updates-panel updates-loading' },
        el('div', { class: 'updates-waiting muted' }, el('span', { class: 'spinner' }),
          'Asking apt, Flatpak, Snap, fwupd and Homebrew…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.status, view.panel);
      on('updatesResult', showPanel);
      on('updateBusy', showBusy);
      on('maintResult', showResult);
    },
    activate() {
      if (!working) request();
    },
  });
})();

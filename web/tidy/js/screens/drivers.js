/* The Drivers screen: loaded kernel modules and DKMS driver modules. The one
 * change it offers, removing a DKMS module, is confirmed natively; the page
 * only names which one. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { panel: null, result: null, refresh: null };
  let pending = null;  // the Remove button waiting for its answer

  function settle() {
    if (pending) busy(pending, false);
    pending = null;
    busy(view.refresh, false);
  }

  function request() {
    busy(view.refresh, true, 'Reading…');
    send('maint', { job: 'driveraudit' });
  }

  function remove(value, _act, button) {
    if (!value || typeof value.name !== 'string' || typeof value.version !== 'string') return;
    settle();
    pending = button;
    busy(button, true);
    view.result.hidden = true;
    send('removeExt', { name: value.name, version: value.version });
  }

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, { actions: { remove } })) {
      view.panel.classList.remove('drivers-loading');
    }
    busy(view.refresh, false);
  }

  function showResult(result) {
    if (!result || result.job !== 'driveraudit') return;
    settle();
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;  // a cancelled dialog: nothing to say
    view.result.className = 'drivers-result ' + (result.ok === true ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.hidden = false;
    toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'drivers',
    title: 'Drivers',
    group: 'System',
    blurb: 'Kernel modules and DKMS driver modules.',
    icon: 'M7 4h10v16H7zM4 8h3M4 12h3M4 16h3M17 8h3M17 12h3M17 16h3',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Refresh');
      view.result = el('p', { class: 'drivers-result', role: 'status', hidden: true });
      view.panel = el('div', { class: 'drivers-panel drivers-loading' },
        el('div', { class: 'drivers-waiting muted' }, el('span', { class: 'spinner' }),
          'Reading kernel modules and DKMS…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.result, view.panel);
      on('driversResult', showPanel);
      on('maintResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

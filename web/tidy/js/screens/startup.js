/* The Startup items screen: units and autostart entries that start on their
 * own, with Disable and Delete confirmed natively and re-checked there. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { panel: null, result: null, refresh: null };
  let pending = null;  // the act button waiting for its answer

  function settle() {
    if (pending) busy(pending, false);
    pending = null;
    busy(view.refresh, false);
  }

  function request() {
    busy(view.refresh, true, 'Scanning…');
    send('maint', { job: 'startupitems' });
  }

  // The payload goes back as the panel sent it; native code checks it against a fresh scan.
  function change(cmd) {
    return (payload, _act, button) => {
      if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
      settle();
      pending = button;
      busy(button, true);
      view.result.hidden = true;
      send(cmd, {
        label: String(payload.label || ''), path: String(payload.path || ''),
        scope: String(payload.scope || ''), name: String(payload.name || ''), app: String(payload.app || ''),
      });
    };
  }

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, {
      actions: { disable: change('disableStartup'), delete: change('deleteStartup') },
    })) {
      view.panel.classList.remove('startup-loading');
    }
    busy(view.refresh, false);
  }

  function showResult(result) {
    if (!result || result.job !== 'startupitems') return;
    settle();
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;  // a cancelled dialog: nothing to say
    view.result.className = 'startup-result ' + (result.ok === true ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.hidden = false;
    toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'startup',
    title: 'Startup items',
    group: 'System',
    blurb: 'What launches at login and boot.',
    icon: 'M12 3v9M6.3 7.5a8 8 0 1 0 11.4 0',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Refresh');
      view.result = el('p', { class: 'startup-result', role: 'status', hidden: true });
      view.panel = el('div', { class: 'startup-panel startup-loading' },
        el('div', { class: 'startup-waiting muted' }, el('span', { class: 'spinner' }), 'Reading startup items…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.result, view.panel);
      on('startupResult', showPanel);
      on('maintResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

/* The Security screen: a read-only posture. A protection that is off may
 * carry a link to its settings tool; the page sends only the link's name and
 * native code decides what, if anything, starts. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { panel: null, result: null, refresh: null };

  function request() {
    busy(view.refresh, true, 'Checking…');
    view.result.hidden = true;
    send('maint', { job: 'securityposture' });
  }

  function openSettings(target) {
    if (typeof target !== 'string' || !target) return;
    send('securitySettings', { target });
  }

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, { actions: { settings: openSettings } })) {
      view.panel.classList.remove('security-loading');
    }
    busy(view.refresh, false);
  }

  function showResult(result) {
    if (!result || result.job !== 'securityposture') return;
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;
    view.result.className = 'security-result ' + (result.ok === true ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.hidden = false;
    toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'security',
    title: 'Security',
    group: 'System',
    blurb: 'Disk encryption, firewall, Secure Boot and AppArmor/SELinux.',
    icon: 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Check again');
      view.result = el('p', { class: 'security-result', role: 'status', hidden: true });
      view.panel = el('div', { class: 'security-panel security-loading' },
        el('div', { class: 'security-waiting muted' }, el('span', { class: 'spinner' }),
          'Checking the system’s protections…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.result, view.panel);
      on('securityResult', showPanel);
      on('maintResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

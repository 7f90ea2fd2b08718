/* The Helper screen: the privileged helper's status panel and its four
 * actions (install, approve, ping, remove), each confirmed natively. */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal, renderPanel } = window.Tidy;

  const view = { root: null, panel: null, result: null, refresh: null };
  let pending = null;  // the act button waiting for its answer

  function settle() {
    if (pending) busy(pending, false);
    pending = null;
    busy(view.refresh, false);
  }

  function request() {
    busy(view.refresh, true, 'Checking…');
    send('maint', { job: 'helper' });
  }

  function act(what, _act, button) {
    if (typeof what !== 'string') return;
    settle();
    pending = button;
    busy(button, true);
    view.result.hidden = true;
    send('helperAct', { what });
  }

  function showPanel(panel) {
    if (renderPanel(view.panel, panel, { actions: { helper: act } })) {
      view.panel.classList.remove('helper-loading');
    }
    // The panel re-renders, so the button that was busy is gone; the result follows.
    busy(view.refresh, false);
  }

  function showResult(result) {
    if (!result || result.job !== 'helper') return;
    settle();
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;  // a cancelled dialog: nothing to say
    const ok = result.ok === true;
    view.result.className = 'helper-result ' + (ok ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.hidden = false;
    toastLocal(message);
  }

  window.Tidy.registerScreen({
    id: 'helper',
    title: 'Helper',
    group: 'System',
    blurb: 'The privileged helper that saves password prompts.',
    icon: 'M12 3l7 4v5c0 4-3 7-7 9-4-2-7-5-7-9V7zM9 12l2 2 4-4',
    mount(root) {
      view.root = root;
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Refresh');
      view.result = el('p', { class: 'helper-result', role: 'status', hidden: true });
      view.panel = el('div', { class: 'helper-panel helper-loading' },
        el('div', { class: 'helper-waiting muted' }, el('span', { class: 'spinner' }), 'Reading the helper’s status…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.result, view.panel);
      on('helperResult', showPanel);
      on('maintResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

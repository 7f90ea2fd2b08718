/* The Maintenance screen: one-click fixes, the jobs that return space, the
 * restore tool and the delete log. Every button sends one "maint" job; native
 * code confirms what needs confirming and answers "maintResult". */
(function () {
  'use strict';
  const { el, on, send, busy, toastLocal } = window.Tidy;

  const GROUPS = [
    {
      title: 'Quick fixes',
      hint: 'Safe to run any time; nothing of yours is removed.',
      jobs: [
        { job: 'openwith', label: 'Rebuild the Open With list', detail: 'Refreshes the desktop-entry and file-type caches of your account.' },
        { job: 'flushdns', label: 'Flush the DNS cache', detail: 'Forgets cached name lookups, if a DNS cache runs here.' },
        { job: 'quicklook', label: 'Reset thumbnail previews', detail: 'Empties the thumbnail cache; previews are drawn again as needed.' },
        { job: 'finderdock', label: 'Restart the file manager', detail: 'Quits your desktop’s file manager so it starts afresh.' },
      ],
    },
    {
      title: 'Return space',
      hint: 'These empty for good — each asks first.',
      jobs: [
        { job: 'emptytrash', label: 'Empty the Trash…', detail: 'Your Trash, and your Trash on every mounted volume.', danger: true },
        { job: 'emptyquarantine', label: 'Empty delete-me folder…', detail: 'What the deep clean set aside, reclaimed for good.', danger: true },
      ],
    },
    {
      title: 'System',
      hint: 'Deep maintenance needs Deep scan switched on, and admin rights.',
      jobs: [
        { job: 'deepmaint', label: 'Run deep maintenance…', detail: 'The system’s own cleanup jobs, a disk sync and a DNS flush.' },
        { job: 'uninstall', label: 'Open the uninstaller', detail: 'Remove apps with their data, through what installed them.' },
      ],
    },
    {
      title: 'Undo and records',
      hint: 'Put things back, or see what was removed.',
      jobs: [
        { job: 'restoreAll', label: 'Restore everything…', detail: 'Starts the restore tool in a terminal.' },
        { job: 'restoreDeep', label: 'Restore deep-clean items…', detail: 'Only what the deep clean moved aside.' },
        { job: 'restoreTool', label: 'Show the restore tool', detail: 'Reveals it in your file manager.' },
        { job: 'manifest', label: 'Open the delete log', detail: 'Every removal, one line each.' },
      ],
    },
  ];

  // The answer's job for each button: the restore jobs all answer as "restore".
  const ANSWERED_AS = { restoreAll: 'restore', restoreDeep: 'restore' };

  const view = { result: null, buttons: new Map() };
  const pending = new Map();  // answered job name → button waiting for it

  function run(job, button) {
    if (job === 'uninstall') {
      send('maint', { job });  // a native window opens; no answer comes back
      return;
    }
    const answer = ANSWERED_AS[job] || job;
    if (pending.has(answer)) return;
    pending.set(answer, button);
    busy(button, true);
    view.result.hidden = true;
    send('maint', { job });
  }

  function showResult(result) {
    if (!result || typeof result.job !== 'string') return;
    const button = pending.get(result.job);
    if (button) {
      busy(button, false);
      pending.delete(result.job);
    }
    const message = typeof result.msg === 'string' ? result.msg : '';
    if (!message) return;  // a cancelled confirmation
    view.result.className = 'maint-result ' + (result.ok === true ? 'ok' : 'alert');
    view.result.textContent = message;
    view.result.dataset.job = result.job;
    view.result.hidden = false;
    toastLocal(message);
  }

  function card(group) {
    return el('section', { class: 'card maint-group' },
      el('h3', null, group.title),
      el('p', { class: 'muted maint-hint' }, group.hint),
      el('ul', { class: 'maint-jobs' }, group.jobs.map((item) => {
        const button = el('button', {
          type: 'button',
          class: 'button' + (item.danger ? ' danger' : ''),
          dataset: { job: item.job },
        }, item.label);
        button.addEventListener('click', () => run(item.job, button));
        view.buttons.set(item.job, button);
        return el('li', null, button, el('span', { class: 'muted maint-detail' }, item.detail));
      })));
  }

  window.Tidy.registerScreen({
    id: 'maintenance',
    title: 'Maintenance',
    group: 'System',
    blurb: 'Quick fixes and housekeeping jobs.',
    icon: 'M14 6l4 4-8 8H6v-4zM12 8l4 4',
    mount(root) {
      view.result = el('p', { class: 'maint-result', role: 'status', hidden: true });
      root.append(view.result, el('div', { class: 'maint-grid' }, GROUPS.map(card)));
      on('maintResult', showResult);
    },
  });
})();

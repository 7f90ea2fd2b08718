/* The Uninstaller screen: the uninstaller itself is a native window; this
 * screen explains it and opens it. */
(function () {
  'use strict';
  const { el, send } = window.Tidy;

  window.Tidy.registerScreen({
    id: 'uninstaller',
    title: 'Uninstaller',
    group: 'Clean up',
    blurb: 'Remove apps together with their data.',
    icon: 'M4 6h16v12H4zM8 10h8M10 14h4',
    mount(root) {
      const open = el('button', { type: 'button', class: 'button accent', dataset: { job: 'uninstall' } },
        'Open the uninstaller');
      open.addEventListener('click', () => send('maint', { job: 'uninstall' }));
      root.append(el('section', { class: 'card uninstaller-card' },
        el('h3', null, 'Remove apps with their data'),
        el('p', { class: 'muted' },
          'The uninstaller lists the apps installed on this computer. Apps from apt, Flatpak or snap are ' +
          'removed through their package manager; AppImages and apps of your own go to the Trash, and so ' +
          'does their data in your home folder if you like.'),
        open));
    },
  });
})();

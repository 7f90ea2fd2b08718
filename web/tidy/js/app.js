/* The application frame: navigation, the space meter, the access banner, and
 * a calm placeholder for every screen whose native side is not there yet. */
(function () {
  'use strict';
  const { el, on, send, bytes } = window.Tidy;

  const ICONS = {
    cleanup: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
    diskmap: 'M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z',
    uninstaller: 'M4 6h16v12H4zM8 10h8M10 14h4',
    maintenance: 'M14 6l4 4-8 8H6v-4zM12 8l4 4',
    startup: 'M12 3v9M6.3 7.5a8 8 0 1 0 11.4 0',
    drivers: 'M7 4h10v16H7zM4 8h3M4 12h3M4 16h3M17 8h3M17 12h3M17 16h3',
    updates: 'M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5',
    security: 'M12 3l8 3v6c0 5-3.5 8-8 9-4.5-1-8-4-8-9V6z',
    timemachine: 'M12 7v5l3 2M3 12a9 9 0 1 0 3-6.7M3 4v4h4',
    volumes: 'M4 6h16v5H4zM4 13h16v5H4zM7 8.5h.01M7 15.5h.01',
    helper: 'M12 3l7 4v5c0 4-3 7-7 9-4-2-7-5-7-9V7zM9 12l2 2 4-4',
  };

  // Every screen the product has, in navigation order.
  const SCREENS = [
    { id: 'cleanup', title: 'Cleanup', group: 'Clean up', blurb: 'Find caches, logs and other space you can safely reclaim.' },
    { id: 'diskmap', title: 'Disk map', group: 'Clean up', blurb: 'See what fills a folder, one level at a time.' },
    { id: 'uninstaller', title: 'Uninstaller', group: 'Clean up', blurb: 'Remove apps together with their data.' },
    { id: 'maintenance', title: 'Maintenance', group: 'System', blurb: 'Quick fixes and housekeeping jobs.' },
    { id: 'startup', title: 'Startup items', group: 'System', blurb: 'What launches at login and boot.' },
    { id: 'drivers', title: 'Drivers', group: 'System', blurb: 'Kernel modules and DKMS driver modules.' },
    { id: 'updates', title: 'Updates', group: 'System', blurb: 'System and package updates.' },
    { id: 'security', title: 'Security', group: 'System', blurb: 'Disk encryption, firewall, Secure Boot and AppArmor/SELinux.' },
    { id: 'timemachine', title: 'Backups', group: 'System', blurb: 'Timeshift backups, exclusions and snapper snapshots.' },
    { id: 'volumes', title: 'Volumes', group: 'System', blurb: 'Disks, partitions and volumes.' },
    { id: 'helper', title: 'Helper', group: 'System', blurb: 'The privileged helper that saves password prompts.' },
  ];

  function icon(id) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.classList.add('icon');
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    path.setAttribute('d', ICONS[id] || ICONS.cleanup);
    svg.append(path);
    return svg;
  }

  for (const screen of SCREENS) {
    if (window.Tidy.screens.has(screen.id)) continue;
    window.Tidy.registerScreen({
      id: screen.id,
      title: screen.title,
      ready: false,
      mount(root) {
        root.append(window.Tidy.emptyState('Not available yet',
          'This part of Quenbrix is still being built and arrives in a coming version.',
          icon(screen.id)));
      },
    });
  }

  let current = null;

  function show(id) {
    const known = SCREENS.find((s) => s.id === id) ? id : 'cleanup';
    if (current === known) return;
    current = known;
    for (const link of document.querySelectorAll('.nav-item')) {
      link.setAttribute('aria-current', link.dataset.screen === known ? 'page' : 'false');
    }
    for (const view of document.querySelectorAll('.screen')) {
      view.hidden = view.dataset.screen !== known;
    }
    const screen = window.Tidy.screens.get(known);
    if (screen && typeof screen.activate === 'function') {
      try {
        screen.activate();
      } catch (error) {
        console.error(error);
      }
    }
    if (location.hash !== '#' + known) history.replaceState(null, '', '#' + known);
  }

  function buildNavigation() {
    const nav = document.getElementById('nav');
    let group = null;
    for (const screen of SCREENS) {
      if (screen.group !== group) {
        group = screen.group;
        nav.append(el('div', { class: 'nav-group' }, group));
      }
      const ready = window.Tidy.screens.get(screen.id).ready;
      nav.append(el('a', {
        class: 'nav-item' + (ready ? '' : ' pending'),
        href: '#' + screen.id,
        dataset: { screen: screen.id },
        onclick: (event) => {
          event.preventDefault();
          show(screen.id);
        },
      }, icon(screen.id), el('span', null, screen.title)));
    }
  }

  function buildScreens() {
    const main = document.getElementById('screens');
    for (const screen of SCREENS) {
      const section = el('section', {
        class: 'screen', dataset: { screen: screen.id }, hidden: true,
        'aria-labelledby': 'title-' + screen.id,
      }, el('header', { class: 'screen-header' },
        el('h1', { id: 'title-' + screen.id }, screen.title),
        el('p', { class: 'screen-blurb' }, screen.blurb)));
      const body = el('div', { class: 'screen-body' });
      section.append(body);
      main.append(section);
      try {
        window.Tidy.screens.get(screen.id).mount(body);
      } catch (error) {
        console.error('Screen', screen.id, 'failed to mount', error);
        body.append(window.Tidy.emptyState('This screen could not be shown', String(error), '!'));
      }
    }
  }

  function renderSpace() {
    const { total, free } = window.Tidy.state;
    const used = Math.max(0, total - free);
    const meter = document.getElementById('space-meter');
    meter.style.setProperty('--used', total > 0 ? (used / total * 100).toFixed(1) + '%' : '0%');
    document.getElementById('space-text').textContent = total > 0
      ? bytes(free) + ' free of ' + bytes(total)
      : 'Free space unknown';
  }

  function renderBanner(init) {
    const banner = document.getElementById('fda-banner');
    banner.hidden = !!(init.fda || init.fdaDismissed);
  }

  function wireBanner() {
    document.getElementById('fda-open').addEventListener('click', () => send('openFDA'));
    document.getElementById('fda-relaunch').addEventListener('click', () => send('quitReopen'));
    document.getElementById('fda-dismiss').addEventListener('click', () => {
      send('dismissFDA');
      document.getElementById('fda-banner').hidden = true;
    });
  }

  on('init', (init) => {
    document.body.dataset.ready = 'true';
    document.getElementById('home-path').textContent = window.Tidy.readable(init.home || '');
    renderSpace();
    renderBanner(init);
  });
  on('stat', renderSpace);

  document.addEventListener('DOMContentLoaded', () => {
    buildNavigation();
    buildScreens();
    wireBanner();
    window.addEventListener('hashchange', () => show(location.hash.slice(1)));
    show(location.hash.slice(1) || 'cleanup');
    send('ready');
  });

  window.Tidy.show = show;
  window.Tidy.icon = icon;
})();

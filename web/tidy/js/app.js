/* The application frame: navigation, the space meter and the access banner.
 * The screens come from their own registrations (Tidy.registerScreen). */
(function () {
  'use strict';
  const { el, on, send, bytes } = window.Tidy;

  // Every screen, in navigation order: the order the screens registered in.
  const screens = () => Array.from(window.Tidy.screens.values());

  function icon(id) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.classList.add('icon');
    const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
    const screen = window.Tidy.screens.get(id);
    path.setAttribute('d', (screen && screen.icon) || '');
    svg.append(path);
    return svg;
  }

  let current = null;

  function show(id) {
    const known = window.Tidy.screens.has(id) ? id : 'cleanup';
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
    for (const screen of screens()) {
      if (screen.group !== group) {
        group = screen.group;
        nav.append(el('div', { class: 'nav-group' }, group));
      }
      nav.append(el('a', {
        class: 'nav-item' + (screen.ready ? '' : ' pending'),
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
    for (const screen of screens()) {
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
        screen.mount(body);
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

/* The generic renderer of system panels: Tidy.renderPanel(container, panel, options).
 *
 * A panel is {title, sub, icon, sections: [{title, count, hint, items: [row], empty,
 * act, act2}], meta: [string]}; a row is {name, detail, badge: {text, kind}, acts: [act]};
 * an act is {label, danger, pill, ghost, url, and one action key whose value is the
 * payload to send back}. Every value comes from outside the page and is checked:
 * text is only ever set as text, unknown badge kinds look muted, malformed rows
 * and acts are left out.
 *
 * options.actions maps an action key to fn(value, act, button); an act with a
 * "url" opens it through "openurl". An act nobody handles shows disabled.
 */
(function () {
  'use strict';
  const { el, send } = window.Tidy;

  const BADGE_KINDS = new Set(['ok', 'warn', 'muted', 'update', 'alert']);
  const ACT_STYLE_KEYS = new Set(['label', 'danger', 'pill', 'ghost', 'url']);

  function text(value) {
    return typeof value === 'string' ? value : (Number.isFinite(value) ? String(value) : '');
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  // The act's own key: the first one that is not about its looks.
  function actionKey(act) {
    return Object.keys(act).find((key) => !ACT_STYLE_KEYS.has(key));
  }

  function actButton(act, options) {
    if (!isObject(act) || !text(act.label)) return null;
    const classes = ['button', 'panel-act'];
    if (act.danger === true) classes.push('danger');
    if (act.ghost === true) classes.push('quiet');
    const button = el('button', { type: 'button', class: classes.join(' ') }, text(act.label),
      text(act.pill) ? el('span', { class: 'panel-pill' }, text(act.pill)) : null);
    const key = actionKey(act);
    const handler = key && options.actions && options.actions[key];
    if (typeof act.url === 'string' && act.url) {
      button.addEventListener('click', () => send('openurl', { url: act.url }));
    } else if (typeof handler === 'function') {
      button.dataset.act = key;
      button.addEventListener('click', () => handler(act[key], act, button));
    } else {
      button.disabled = true;
    }
    return button;
  }

  function badge(value) {
    if (!isObject(value) || !text(value.text)) return null;
    const kind = BADGE_KINDS.has(value.kind) ? value.kind : 'muted';
    return el('span', { class: 'badge ' + kind }, text(value.text));
  }

  function row(item, options) {
    if (!isObject(item) || !text(item.name)) return null;
    const acts = Array.isArray(item.acts) ? item.acts.map((act) => actButton(act, options)) : [];
    return el('li', { class: 'panel-row' },
      el('div', { class: 'panel-row-text' },
        el('div', { class: 'panel-row-name' }, text(item.name)),
        text(item.detail) ? el('div', { class: 'panel-row-detail' }, text(item.detail)) : null),
      badge(item.badge),
      acts.some(Boolean) ? el('div', { class: 'panel-row-acts' }, acts) : null);
  }

  function section(part, options) {
    if (!isObject(part)) return null;
    const rows = Array.isArray(part.items) ? part.items.map((item) => row(item, options)).filter(Boolean) : [];
    const sectionActs = [part.act, part.act2].map((act) => (act ? actButton(act, options) : null));
    const count = text(part.count);
    return el('section', { class: 'card panel-section' },
      el('div', { class: 'panel-section-head' },
        el('h3', null, text(part.title), count ? el('span', { class: 'panel-count' }, count) : null),
        sectionActs.some(Boolean) ? el('div', { class: 'panel-section-acts' }, sectionActs) : null),
      text(part.hint) ? el('p', { class: 'panel-hint' }, text(part.hint)) : null,
      rows.length
        ? el('ul', { class: 'panel-rows' }, rows)
        : el('p', { class: 'panel-empty muted' }, text(part.empty) || 'Nothing here.'));
  }

  // Replaces the container's contents with the panel; returns false (and
  // leaves the container alone) when `panel` is not a panel object.
  function renderPanel(container, panel, options) {
    if (!container || !isObject(panel)) return false;
    const settings = options || {};
    const sections = Array.isArray(panel.sections)
      ? panel.sections.map((part) => section(part, settings)).filter(Boolean) : [];
    const meta = Array.isArray(panel.meta) ? panel.meta.map(text).filter(Boolean) : [];
    container.replaceChildren(el('div', { class: 'panel', dataset: { icon: text(panel.icon) } },
      el('header', { class: 'panel-head' },
        el('div', { class: 'panel-icon', 'aria-hidden': 'true' }),
        el('div', null,
          el('h2', { class: 'panel-title' }, text(panel.title)),
          text(panel.sub) ? el('p', { class: 'panel-sub' }, text(panel.sub)) : null)),
      sections,
      meta.length ? el('ul', { class: 'panel-meta muted' }, meta.map((line) => el('li', null, line))) : null));
    return true;
  }

  window.Tidy.renderPanel = renderPanel;
})();

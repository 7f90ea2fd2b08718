/* The Volumes screen: every disk with its partitions, LUKS/LVM containers and
 * their volumes, and the volume actions. Everything destructive is confirmed
 * natively; the page only asks. */
(function () {
  'use strict';
  const { el, on, send, busy, bytes, toastLocal, emptyState } = window.Tidy;

  const FORMATS = ['ext4', 'exFAT', 'FAT32', 'NTFS', 'btrfs', 'XFS', 'Free Space'];
  const view = { list: null, status: null, refresh: null };
  let pending = false;

  const text = (value) => (typeof value === 'string' ? value : '');
  const count = (value) => (Number.isFinite(value) && value > 0 ? value : 0);

  function setStatus(message, kind, command) {
    view.status.hidden = !message && !command;
    view.status.className = 'volumes-status ' + (kind || '');
    view.status.replaceChildren(...[message || '',
      command ? el('code', { class: 'volumes-cmd' }, command) : null].filter(Boolean));
  }

  function request() {
    busy(view.refresh, true, 'Reading…');
    send('volumes');
  }

  function act(act, dev, extra) {
    if (pending) return;
    pending = true;
    setStatus('Working…', 'busy');
    for (const button of view.list.querySelectorAll('button')) button.disabled = true;
    send('volAction', Object.assign({ act, dev }, extra || {}));
  }

  // A small form under a row for the actions that need a value.
  function askFor(row, fields, submitLabel, submit) {
    const existing = row.querySelector('.volumes-form');
    if (existing) existing.remove();
    const inputs = {};
    const parts = fields.map((field) => {
      const input = field.options
        ? el('select', { name: field.name }, field.options.map((option) => el('option', { value: option }, option)))
        : el('input', { name: field.name, type: 'text', value: field.value || '', maxlength: field.max || 128,
          placeholder: field.placeholder || '' });
      inputs[field.name] = input;
      return el('label', null, field.label, input);
    });
    const form = el('form', { class: 'volumes-form' }, parts,
      el('button', { type: 'submit', class: 'button accent' }, submitLabel),
      el('button', { type: 'button', class: 'button quiet', onclick: () => form.remove() }, 'Cancel'));
    form.addEventListener('submit', (event) => {
      event.preventDefault();
      const values = {};
      for (const [name, input] of Object.entries(inputs)) values[name] = input.value;
      form.remove();
      submit(values);
    });
    row.append(form);
    const first = form.querySelector('input, select');
    if (first) first.focus();
  }

  function button(label, onclick, danger) {
    return el('button', { type: 'button', class: 'button pill' + (danger ? ' danger' : ''), onclick }, label);
  }

  function fsActions(row, item, lvm) {
    const dev = text(item.dev);
    const mounted = !!text(item.mount);
    const buttons = [
      mounted ? button('Unmount', () => act('unmount', dev)) : button('Mount', () => act('mount', dev)),
      button('Verify', () => act('verify', dev)),
      button('Repair', () => act('repair', dev)),
      button('Rename…', () => askFor(row, [{ name: 'name', label: 'New name', value: text(item.name), max: 60 }],
        'Rename', (v) => act('rename', dev, { name: v.name }))),
      button('Erase…', () => askFor(row, [{ name: 'name', label: 'Name', value: 'Untitled' },
        { name: 'fs', label: 'Format', options: FORMATS }], 'Erase…', (v) => act('erase', dev, v)), true),
    ];
    if (lvm) {
      buttons.push(button('Resize…', () => askFor(row, [{ name: 'size', label: 'New size', placeholder: 'e.g. 50g' }],
        'Resize…', (v) => act('resizeContainer', dev, { size: v.size.trim() })), true));
      buttons.push(button('Delete volume…', () => act('deleteVolume', dev), true));
    }
    return el('div', { class: 'volumes-acts' }, buttons);
  }

  function badges(item) {
    const roles = text(item.roles).split(',').filter(Boolean);
    return [
      item.boot === true ? el('span', { class: 'badge update' }, 'running system') : null,
      ...roles.map((role) => el('span', { class: 'badge muted' }, role)),
    ];
  }

  function usage(used, size) {
    const share = size > 0 ? Math.min(100, Math.round((used / size) * 100)) : 0;
    const bar = el('span');
    bar.style.setProperty('--used', share + '%');
    return el('div', { class: 'volumes-meter', title: bytes(used) + ' of ' + bytes(size) }, bar);
  }

  function describe(item, size) {
    const bits = [text(item.content), size ? bytes(size) : '', text(item.mount) ? 'at ' + text(item.mount) : 'not mounted'];
    if (text(item.os)) bits.push(text(item.os));
    return bits.filter(Boolean).join(' · ');
  }

  function volumeRow(volume) {
    const row = el('li', { class: 'volumes-row volumes-vol', dataset: { dev: text(volume.dev) } });
    row.append(el('div', { class: 'volumes-row-head' },
      el('div', { class: 'volumes-row-text' },
        el('div', { class: 'volumes-name' }, text(volume.name) || text(volume.dev), badges(volume)),
        el('div', { class: 'volumes-detail muted' },
          [text(volume.dev), count(volume.used) ? bytes(count(volume.used)) + ' used' : '',
            text(volume.mount) ? 'at ' + text(volume.mount) : 'not mounted', text(volume.os)]
            .filter(Boolean).join(' · '))),
      fsActions(row, volume, /^dm-/.test(text(volume.dev)))));
    return row;
  }

  function partRow(part) {
    const row = el('li', { class: 'volumes-row', dataset: { dev: text(part.dev) } });
    const container = part.kind === 'container';
    const size = count(part.size);
    const acts = container
      ? el('div', { class: 'volumes-acts' },
        button('Add volume…', () => askFor(row, [{ name: 'name', label: 'Volume name', value: 'Untitled' },
          { name: 'fs', label: 'Format', options: FORMATS }], 'Add', (v) => act('addVolume', text(part.dev), v))),
        button('Delete container…', () => act('deleteContainer', text(part.dev)), true))
      : fsActions(row, part, false);
    row.append(el('div', { class: 'volumes-row-head' },
      el('div', { class: 'volumes-row-text' },
        el('div', { class: 'volumes-name' }, text(part.name) || text(part.dev), badges(part),
          container ? el('span', { class: 'badge ok' }, text(part.ref) || 'container') : null),
        el('div', { class: 'volumes-detail muted' }, text(part.dev) + ' · ' + describe(part, size))),
      acts));
    if (size) row.append(usage(count(part.used), size));
    if (container) {
      const vols = Array.isArray(part.vols) ? part.vols : [];
      row.append(vols.length
        ? el('ul', { class: 'volumes-vols' }, vols.map(volumeRow))
        : el('p', { class: 'muted volumes-none' }, 'Locked or empty — no file systems to show.'));
    }
    return row;
  }

  function diskCard(disk) {
    const parts = Array.isArray(disk.parts) ? disk.parts : [];
    const external = disk.internal !== true;
    return el('section', { class: 'card volumes-disk', dataset: { dev: text(disk.dev) } },
      el('header', { class: 'volumes-disk-head' },
        el('div', null,
          el('h3', null, text(disk.name) || text(disk.dev)),
          el('p', { class: 'muted' }, '/dev/' + text(disk.dev) + ' · ' + bytes(count(disk.size)))),
        el('span', { class: 'badge ' + (external ? 'warn' : 'muted') }, external ? 'external' : 'internal'),
        external ? button('Eject', () => act('eject', text(disk.dev))) : null),
      parts.length
        ? el('ul', { class: 'volumes-parts' }, parts.filter((p) => p && typeof p === 'object').map(partRow))
        : el('p', { class: 'muted volumes-none' }, 'No partitions or file systems.'));
  }

  function showVolumes(payload) {
    busy(view.refresh, false);
    const disks = payload && Array.isArray(payload.disks) ? payload.disks.filter((d) => d && typeof d === 'object') : [];
    const error = payload ? text(payload.error) : '';
    if (error) {
      view.list.replaceChildren(emptyState('Couldn’t list the disks', error, '⚠'));
    } else if (!disks.length) {
      view.list.replaceChildren(emptyState('No disks found', 'lsblk listed no disks on this machine.'));
    } else {
      view.list.replaceChildren(...disks.map(diskCard));
    }
    if (pending) for (const b of view.list.querySelectorAll('button')) b.disabled = true;
  }

  function showResult(result) {
    pending = false;
    for (const b of view.list.querySelectorAll('button')) b.disabled = false;
    if (!result || typeof result !== 'object') return;
    if (result.cancelled === true) {
      setStatus('');
      return;
    }
    const message = text(result.msg) || (result.ok === true ? 'Done.' : 'That didn’t work.');
    setStatus(message, result.ok === true ? 'ok' : 'alert', text(result.cmd));
    toastLocal(message.split('\n')[0]);
  }

  window.Tidy.registerScreen({
    id: 'volumes',
    title: 'Volumes',
    group: 'System',
    blurb: 'Disks, partitions and volumes.',
    icon: 'M4 6h16v5H4zM4 13h16v5H4zM7 8.5h.01M7 15.5h.01',
    mount(root) {
      view.refresh = el('button', { type: 'button', class: 'button quiet', onclick: request }, 'Refresh');
      view.status = el('div', { class: 'volumes-status', role: 'status', hidden: true });
      view.list = el('div', { class: 'volumes-list' },
        el('div', { class: 'volumes-waiting muted' }, el('span', { class: 'spinner' }), 'Reading the disks…'));
      root.append(el('div', { class: 'toolbar' }, el('span', { class: 'spacer' }), view.refresh),
        view.status, view.list);
      on('volumes', showVolumes);
      on('volActionResult', showResult);
    },
    activate() {
      request();
    },
  });
})();

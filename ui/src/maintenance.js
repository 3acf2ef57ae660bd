// Maintenance: the CSV data log, firmware upload and install, and the
// controller's version.

import { h, clear } from './dom.js';
import { upload, postEmpty, postJson } from './api.js';
import { latestStatus } from './status.js';
import { loginGate } from './auth.js';

// The installer reads this one name, whatever the file was called.
const FIRMWARE_NAME = 'firmware.deb';
const CSV_PATH = '/data/status2.csv';

// "5.21 rolled back on 2026/12/13 03:00:00: why", or "—" when none.
function describeUpgrade(last) {
  if (!last || !last.result) return '—';
  const when = last.time ? ` on ${last.time}` : '';
  return `${last.version || '?'} ${last.result}${when}${last.reason ? `: ${last.reason}` : ''}`;
}

export function maintenanceView() {
  const element = h('div', { class: 'maintenance' });
  const status = latestStatus() || {};
  const csvLine = h('p', { class: 'muted' }, 'Looking for the log…');
  // The log starts with the first row, at the next ten minutes of the hour.
  fetch(CSV_PATH, { method: 'HEAD', cache: 'no-store' })
    .then((answer) => {
      csvLine.replaceChildren(
        answer.ok
          ? h('a', { href: CSV_PATH, download: 'zephyrix-log.csv', class: 'button', id: 'csv-download' }, 'Download the CSV log')
          : 'No log yet: the first row is written at the next ten minutes of the hour.',
      );
    })
    .catch(() => csvLine.replaceChildren('The controller does not answer.'));
  element.append(
    h(
      'section',
      { class: 'card' },
      h('h2', null, 'Data log'),
      h('p', null, 'One row every ten minutes with every reading, output and the metered energy.'),
      csvLine,
    ),
    h(
      'section',
      { class: 'card' },
      h('h2', null, 'Controller'),
      h(
        'dl',
        { class: 'values' },
        h('dt', null, 'Software version'),
        h('dd', null, status.version || '—'),
        h('dt', null, 'Last upgrade'),
        h('dd', { id: 'last-upgrade' }, describeUpgrade(status.lastUpgrade)),
      ),
    ),
  );
  const firmware = h('div');
  element.append(firmware);

  const show = async () => {
    clear(firmware);
    const gate = await loginGate('Firmware updates need the password.', show);
    if (gate) {
      firmware.append(gate);
      return;
    }
    const file = h('input', { type: 'file', id: 'firmware-file', accept: '.deb,application/vnd.debian.binary-package' });
    const progress = h('progress', { max: 1, value: 0, id: 'firmware-progress', hidden: true });
    const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
    const send = h('button', { type: 'submit', class: 'primary' }, 'Upload');
    const install = h('button', { type: 'button', class: 'danger', disabled: true, id: 'firmware-install' }, 'Install');
    // Going back to the kept previous package is asked for on purpose: an
    // older package uploaded as an upgrade is refused.
    const rollback = status.rollbackVersion
      ? h('button', { type: 'button', class: 'danger', id: 'firmware-rollback' }, `Roll back to ${status.rollbackVersion}`)
      : null;
    const say = (cls, text) => {
      message.className = `message ${cls}`;
      message.textContent = text;
    };
    const form = h(
      'form',
      { class: 'card', id: 'firmware-form' },
      h('h2', null, 'Firmware'),
      h('p', null, 'Upload a firmware package (.deb), then install it. The controller restarts when the installation is done.'),
      h('div', { class: 'field' }, h('label', { for: 'firmware-file' }, 'Package file'), file),
      progress,
      h('div', { class: 'actions' }, send, install, rollback),
      message,
    );
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const chosen = file.files && file.files[0];
      if (!chosen) return say('error', 'Choose a package file first.');
      if (!/\.deb$/i.test(chosen.name)) return say('error', 'A firmware package ends in .deb.');
      send.disabled = true;
      install.disabled = true;
      progress.hidden = false;
      progress.value = 0;
      try {
        await upload('/api/uploadfirmware/', chosen, FIRMWARE_NAME, (share) => {
          progress.value = share;
          say('', `Uploading… ${Math.round(share * 100)} %`);
        });
        progress.value = 1;
        say('ok', `Uploaded ${chosen.name} (${chosen.size.toLocaleString()} bytes). Install it when ready.`);
        install.disabled = false;
      } catch (error) {
        say('error', `Upload failed: ${error.message}`);
      } finally {
        send.disabled = false;
      }
    });
    install.addEventListener('click', async () => {
      install.disabled = true;
      say('', 'Starting the installation…');
      try {
        const answer = (await postEmpty('/api/upgradefirmware/')).trim();
        if (answer === 'Upgrade succeeded') say('ok', 'Installation started. The controller restarts when it is done; reload this page in a few minutes.');
        else say('error', answer || 'The installation did not start.');
      } catch (error) {
        say('error', `Install failed: ${error.message}`);
      }
    });
    if (rollback) {
      rollback.addEventListener('click', async () => {
        if (!window.confirm(`Install the kept version ${status.rollbackVersion} again?`)) return;
        rollback.disabled = true;
        say('', 'Starting the roll-back…');
        try {
          const answer = String(await postJson('/api/upgradefirmware/', { rollback: true })).trim();
          if (answer === 'Upgrade succeeded') say('ok', 'Roll-back started. The controller restarts when it is done; reload this page in a few minutes.');
          else say('error', answer || 'The roll-back did not start.');
        } catch (error) {
          say('error', `Roll-back failed: ${error.message}`);
        }
      });
    }
    firmware.append(form);
  };
  show();
  return { element, destroy() {} };
}

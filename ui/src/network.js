// Network: the state of both interfaces, the wireless networks in reach,
// and the network settings (saving them restarts the controller).

import { h, clear, setText } from './dom.js';
import { getJson, postJson } from './api.js';
import { loginGate } from './auth.js';

const yesNo = (value) => (value ? 'yes' : 'no');

function interfaceCard(title, data) {
  const rows = [
    ['Address', data.ipAddress],
    ['MAC address', data.macAddress],
    ['Local network', yesNo(data.connectedLan)],
    ['Internet', yesNo(data.connectedInternet)],
    ['Monitoring server', yesNo(data.connectedServer)],
  ];
  if ('ssid' in data) rows.push(['Wireless network', data.ssid || '(none)'], ['Link quality', `${data.rssi ?? 0} / 255`]);
  return h('section', { class: 'card' }, h('h2', null, title), h('dl', { class: 'values' }, rows.map(([k, v]) => [h('dt', null, k), h('dd', null, v === undefined ? '—' : String(v))])));
}

function validQuad(text) {
  const parts = text.trim().split('.');
  if (parts.length !== 4) return null;
  const octets = parts.map((p) => (/^\d{1,3}$/.test(p) ? Number(p) : NaN));
  return octets.every((o) => o >= 0 && o <= 255) ? octets : null;
}

function quad(octets) {
  return Array.isArray(octets) ? octets.join('.') : '';
}

export function networkView() {
  const element = h('div', { class: 'network' });
  const statusBox = h('div', { class: 'grid' }, h('p', { class: 'muted' }, 'Checking the interfaces (this takes a few seconds)…'));
  const scanList = h('ul', { class: 'scan-list', id: 'scan-list' });
  let destroyed = false;

  const form = {};
  const loadStatus = async () => {
    try {
      const data = await getJson('/api/status/network/', 30000);
      if (destroyed) return;
      clear(statusBox);
      if (data.primary) statusBox.append(interfaceCard('ssid' in data.primary ? 'Primary: wireless (wlan0)' : 'Primary: wired (eth0)', data.primary));
      if (data.wlan0) statusBox.append(interfaceCard('Wireless (wlan0)', data.wlan0));
      clear(scanList);
      const names = [...new Set(((data.wlan0 && data.wlan0.scanList) || []).filter((n) => n))];
      if (!names.length) scanList.append(h('li', { class: 'muted' }, 'No wireless networks found.'));
      names.forEach((name) =>
        scanList.append(
          h('li', null, h('button', { type: 'button', class: 'link', onclick: () => form.pick && form.pick(name) }, name)),
        ),
      );
    } catch (error) {
      if (destroyed) return;
      clear(statusBox);
      statusBox.append(h('p', { class: 'message error' }, `Network status not loaded: ${error.message}`));
    }
  };

  const settingsCard = h('div');
  const showForm = async () => {
    clear(settingsCard);
    const gate = await loginGate('Changing the network needs the password.', showForm);
    if (gate) {
      settingsCard.append(gate);
      return;
    }
    let settings;
    try {
      settings = (await getJson('/api/settings/')).networkSettings || {};
    } catch (error) {
      settingsCard.append(h('p', { class: 'message error' }, `Settings not loaded: ${error.message}`));
      return;
    }
    const select = (id, label, options, value) => {
      const el = h('select', { id }, options.map(([v, n]) => h('option', { value: String(v) }, n)));
      el.value = String(value);
      return [el, h('div', { class: 'field' }, h('label', { for: id }, label), el)];
    };
    const text = (id, label, value, attrs = {}) => {
      const el = h('input', { type: 'text', id, value: value || '', autocomplete: 'off', spellcheck: false, ...attrs });
      return [el, h('div', { class: 'field' }, h('label', { for: id }, label), el)];
    };
    const [type, typeRow] = select('net-type', 'Connect through', [[1, 'Ethernet'], [2, 'Wi-Fi'], [0, 'None']], settings.networkType ?? 1);
    const [addressing, addressingRow] = select('net-addressing', 'Address', [[0, 'Automatic (DHCP)'], [1, 'Fixed (static)']], settings.addressType ?? 0);
    const [address, addressRow] = text('net-address', 'IP address', quad(settings.staticIpAddress), { inputMode: 'decimal' });
    const [mask, maskRow] = text('net-mask', 'Subnet mask', quad(settings.subnetMask), { inputMode: 'decimal' });
    const [gateway, gatewayRow] = text('net-gateway', 'Gateway', quad(settings.gatewayIpAddress), { inputMode: 'decimal' });
    const [security, securityRow] = select('net-security', 'Wi-Fi security', [[2, 'WPA'], [1, 'WEP'], [0, 'Open']], settings.wifiEncryptionType ?? 2);
    const [ssid, ssidRow] = text('net-ssid', 'Wi-Fi network (SSID)', settings.wifiSsid, { maxLength: 32 });
    // The controller never sends the stored pass phrase: left empty, it is kept.
    const [pass, passRow] = text('net-pass', 'Wi-Fi pass phrase', '', { maxLength: 63, type: 'password', autocomplete: 'new-password', placeholder: 'unchanged' });
    const staticBox = h('div', { class: 'fields nested' }, addressRow, maskRow, gatewayRow);
    const wifiBox = h('div', { class: 'fields nested' }, securityRow, ssidRow, passRow, h('p', { class: 'muted' }, 'Networks in reach (choose one to fill in its name):'), scanList);
    const confirm = h('input', { type: 'checkbox', id: 'net-confirm' });
    const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
    const button = h('button', { type: 'submit', class: 'danger' }, 'Save and restart');
    const update = () => {
      staticBox.hidden = addressing.value !== '1';
      wifiBox.hidden = type.value !== '2';
      pass.disabled = security.value === '0';
    };
    [type, addressing, security].forEach((el) => el.addEventListener('change', update));
    form.pick = (name) => {
      ssid.value = name;
      pass.focus();
    };
    const el = h(
      'form',
      { class: 'card settings-group', id: 'network-form', novalidate: true },
      h('h2', null, 'Network settings'),
      h('div', { class: 'fields' }, typeRow, addressingRow, staticBox, wifiBox),
      h('p', { class: 'warning' }, 'Saving restarts the controller. It is unreachable for about a minute and may come back at another address.'),
      h('div', { class: 'field check' }, confirm, h('label', { for: 'net-confirm' }, 'Restart the controller with these settings')),
      h('div', { class: 'actions' }, button),
      message,
    );
    el.addEventListener('submit', async (event) => {
      event.preventDefault();
      const fail = (input, text) => {
        message.className = 'message error';
        message.textContent = `Not saved: ${text}`;
        if (input) input.focus();
      };
      const doc = {
        networkType: Number(type.value),
        addressType: Number(addressing.value),
        staticIpAddress: settings.staticIpAddress,
        subnetMask: settings.subnetMask,
        gatewayIpAddress: settings.gatewayIpAddress,
        wifiEncryptionType: Number(security.value),
        wifiSsid: ssid.value,
        wifiPassphrase: pass.value,
      };
      if (doc.addressType === 1) {
        for (const [input, key, label] of [[address, 'staticIpAddress', 'IP address'], [mask, 'subnetMask', 'subnet mask'], [gateway, 'gatewayIpAddress', 'gateway']]) {
          const octets = validQuad(input.value);
          if (!octets) return fail(input, `the ${label} must be four numbers 0 to 255 joined by dots.`);
          doc[key] = octets;
        }
      }
      if (doc.networkType === 2) {
        if (!ssid.value || ssid.value.length > 32) return fail(ssid, 'enter the Wi-Fi network name (up to 32 characters).');
        if (/[\u0000-\u001f\u007f"]/.test(ssid.value + pass.value)) return fail(ssid, 'no control characters or double quotes in the network name or pass phrase.');
        if (pass.value && doc.wifiEncryptionType === 2 && (pass.value.length < 8 || pass.value.length > 63)) return fail(pass, 'a WPA pass phrase has 8 to 63 characters.');
        if (pass.value && doc.wifiEncryptionType === 1 && ![5, 13, 10, 26].includes(pass.value.length)) return fail(pass, 'a WEP key has 5 or 13 characters (10 or 26 hex digits).');
      }
      if (!confirm.checked) return fail(confirm, 'tick the box to confirm the restart.');
      button.disabled = true;
      message.className = 'message';
      message.textContent = 'Saving; the controller restarts…';
      try {
        await postJson('/api/settings/network/', doc, 20000);
        message.className = 'message ok';
        message.textContent = 'Saved. The controller is restarting.';
      } catch (error) {
        // The restart usually drops the connection before an answer.
        if (error.status === 0) {
          message.className = 'message ok';
          message.textContent = 'Sent. The controller is restarting; reload this page in a minute.';
        } else {
          fail(null, error.message);
        }
      } finally {
        button.disabled = false;
      }
    });
    update();
    settingsCard.append(el);
  };

  element.append(h('h2', { class: 'section-title' }, 'Interfaces'), statusBox, settingsCard);
  loadStatus();
  showForm();
  return {
    element,
    destroy() {
      destroyed = true;
    },
  };
}

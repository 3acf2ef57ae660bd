// Manual override: relays, pump speeds and how long, then back to automatic.

import { h, clear } from './dom.js';
import { postJson } from './api.js';
import { latestStatus, acceptStatus, onStatus } from './status.js';
import { loginGate } from './auth.js';
import { rememberRequestedEnd } from './override-state.js';

// The names the status gives the two variable-speed pumps.
const PUMP_NAMES = ['Collector Pump', 'Storage Pump'];

const DURATIONS = [
  [300, '5 minutes'],
  [900, '15 minutes'],
  [1800, '30 minutes'],
  [3600, '1 hour'],
];

export async function endOverride() {
  const status = await postJson('/api/override/', { enable: false });
  rememberRequestedEnd(null);
  if (status && typeof status === 'object') acceptStatus(status);
}

export function overrideView() {
  const element = h('div', { class: 'override' });
  let off = () => {};

  const show = async () => {
    clear(element);
    off();
    const gate = await loginGate('The override needs the password.', show);
    if (gate) {
      element.append(gate);
      return;
    }
    const status = latestStatus() || {};
    const relayNames = (status.Relays || []).map((r) => r.name);
    const relays = [0, 1, 2].map((i) => {
      const id = `override-relay-${i + 1}`;
      const input = h('input', { type: 'checkbox', id, class: 'switch' });
      return { input, row: h('div', { class: 'field check' }, input, h('label', { for: id }, `${relayNames[i] || `Relay ${i + 1}`} closed`)) };
    });
    const pumps = ['Collector pump', 'Storage pump'].map((name, i) => {
      const id = `override-pump-${i + 1}`;
      const input = h('input', { type: 'number', id, min: 0, max: 100, step: 1, value: 0, inputMode: 'numeric' });
      return { input, row: h('div', { class: 'field' }, h('label', { for: id }, `${name} speed`), h('span', { class: 'with-unit' }, input, h('span', { class: 'unit' }, '%')), h('small', { class: 'hint' }, '0 to 100 %')) };
    });
    const duration = h('select', { id: 'override-duration' }, DURATIONS.map(([s, name]) => h('option', { value: String(s) }, name)));
    duration.value = '900';
    const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
    // Not before the outputs as they are now are shown.
    const start = h('button', { type: 'submit', class: 'primary', id: 'override-start', disabled: true }, 'Start override');
    const stop = h('button', { type: 'button', class: 'danger', id: 'override-end' }, 'End override');
    const form = h(
      'form',
      { class: 'card', id: 'override-form', novalidate: true },
      h('h2', null, 'Manual override'),
      h('p', { class: 'muted' }, 'While the override runs the controller does not switch anything itself. When it ends, all relays open and the pumps stop, then automatic control resumes. A running override keeps its end time.'),
      h('fieldset', { class: 'subgroup' }, h('legend', null, 'Relays'), relays.map((r) => r.row)),
      h('fieldset', { class: 'subgroup' }, h('legend', null, 'Pump speeds'), pumps.map((p) => p.row)),
      h('div', { class: 'field' }, h('label', { for: 'override-duration' }, 'For'), duration),
      h('div', { class: 'actions' }, start, stop),
      message,
    );
    const say = (ok, text) => {
      message.className = `message ${ok ? 'ok' : 'error'}`;
      message.textContent = text;
    };
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      const speeds = [];
      for (const pump of pumps) {
        const value = Number(pump.input.value);
        if (pump.input.value.trim() === '' || !Number.isFinite(value) || value < 0 || value > 100) {
          pump.input.setAttribute('aria-invalid', 'true');
          pump.input.focus();
          say(false, 'Pump speeds are 0 to 100 %.');
          return;
        }
        pump.input.removeAttribute('aria-invalid');
        speeds.push(value);
      }
      const seconds = Number(duration.value);
      const wasActive = (latestStatus() || {}).Override === true;
      start.disabled = true;
      try {
        const answer = await postJson('/api/override/', { enable: true, relays: relays.map((r) => r.input.checked), pumps: speeds, duration: seconds });
        if (!wasActive) rememberRequestedEnd(Date.now() + seconds * 1000);
        if (answer && typeof answer === 'object') acceptStatus(answer);
        say(true, wasActive ? 'Outputs changed; the override keeps its end time.' : 'Override started.');
      } catch (error) {
        say(false, `Not started: ${error.message}`);
      } finally {
        start.disabled = false;
      }
    });
    stop.addEventListener('click', async () => {
      stop.disabled = true;
      try {
        await endOverride();
        say(true, 'Override ended; automatic control resumes.');
      } catch (error) {
        say(false, `Not ended: ${error.message}`);
      } finally {
        stop.disabled = false;
      }
    });
    // The form opens with the outputs as they are now, so that Start as
    // shown changes nothing, and follows them while the override runs.
    const showOutputs = (current) => {
      (current.Relays || []).forEach((r, i) => {
        if (relays[i]) relays[i].input.checked = r.value === 'ON';
      });
      (current.Pumps || []).forEach((p) => {
        const index = PUMP_NAMES.indexOf(p.name);
        if (index >= 0 && typeof p.value === 'number') pumps[index].input.value = String(Math.round(p.value));
      });
    };
    let shown = false;
    off = onStatus((current) => {
      if (!current) return;
      stop.disabled = current.Override !== true;
      start.textContent = current.Override === true ? 'Apply to the running override' : 'Start override';
      if (!shown || (current.Override === true && !form.contains(document.activeElement))) showOutputs(current);
      if (!shown) {
        shown = true;
        start.disabled = false;
        element.dataset.ready = 'true';
      }
    });
    element.append(form);
  };
  show();
  return { element, destroy: () => off() };
}

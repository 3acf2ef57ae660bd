// The dashboard: a schematic of collector, tank and loop, and every reading
// and output of the status document, refreshed in place.

import { h, svg, setText, clear } from './dom.js';
import { onStatus } from './status.js';
import { getJson } from './api.js';
import { onUnitsChange, formatTemperature, formatNumber, formatEnergy, formatPower, energyUnit, setEnergyUnit, difference, unitSymbol } from './units.js';
import { statusNumber, statusIsFault, statusWords, systemTypeName, sensorRoles } from './names.js';
import { controllerNow, onTimeAxis } from './history.js';

function list(rows) {
  return rows || [];
}

// A list of label/value rows that rebuilds only when its labels change and
// otherwise updates the values' text.
class ValueList {
  constructor(title) {
    this.body = h('dl', { class: 'values' });
    this.element = h('section', { class: 'card' }, h('h2', null, title), this.body);
    this.signature = null;
    this.cells = [];
  }

  update(rows) {
    const signature = JSON.stringify(rows.map((row) => row.label));
    if (signature !== this.signature) {
      this.signature = signature;
      clear(this.body);
      this.cells = rows.map(() => {
        const dt = h('dt');
        const dd = h('dd');
        this.body.append(dt, dd);
        return { dt, dd };
      });
      if (!rows.length) this.body.append(h('p', { class: 'muted' }, 'None fitted'));
    }
    rows.forEach((row, i) => {
      const { dt, dd } = this.cells[i];
      setText(dt, row.label);
      setText(dd, row.value);
      dd.className = row.state || '';
    });
  }
}

function onOff(value) {
  return value === 'ON' ? 'on' : 'off';
}

function percent(value) {
  return `${formatNumber(value, 0)} %`;
}

function flowText(sensor) {
  return `${formatNumber(sensor.value, 1)} ${sensor.units === 'GPM' ? 'gpm' : sensor.units || ''}`.trim();
}

class Schematic {
  constructor() {
    this.labels = {};
    const label = (key, x, y, anchor = 'start') => {
      const name = svg('text', { x, y, class: 'sch-name', 'text-anchor': anchor });
      const value = svg('text', { x, y: y + 17, class: 'sch-value', 'text-anchor': anchor });
      this.labels[key] = { name, value };
      return [name, value];
    };
    this.pump = svg('circle', { cx: 170, cy: 190, r: 13, class: 'sch-pump' });
    this.sun = svg('g', { class: 'sch-sun' }, svg('circle', { cx: 150, cy: 24, r: 10 }));
    this.root = svg(
      'svg',
      // Every label starts at least 8 units inside the drawing and leaves
      // room for readings of three digits and a decimal ("-104.3 °F"): the
      // drawing is exactly as wide as a phone's screen allows.
      { viewBox: '0 0 360 262', class: 'schematic', role: 'img', 'aria-label': 'Collector, tank and solar loop' },
      this.sun,
      svg('polygon', { points: '20,75 130,58 130,130 20,148', class: 'sch-collector' }),
      svg('path', { d: 'M130 66 H205 V72 H238', class: 'sch-pipe sch-hot' }),
      svg('path', { d: 'M238 150 H205 V190 H183 M157 190 H75 V142', class: 'sch-pipe sch-cold' }),
      svg('rect', { x: 238, y: 44, width: 92, height: 170, rx: 18, class: 'sch-tank' }),
      svg('path', { d: 'M250 130 q10 -8 20 0 t20 0 t20 0', class: 'sch-coil' }),
      this.pump,
      svg('path', { d: 'M164 183 L180 190 L164 197 Z', class: 'sch-pump-arrow' }),
      label('collector', 20, 30),
      label('sun', 166, 18),
      label('tankTop', 246, 68),
      label('tankBottom', 246, 186),
      label('supply', 8, 210),
      label('pump', 180, 250, 'middle'),
    );
  }

  set(key, name, value) {
    setText(this.labels[key].name, name);
    setText(this.labels[key].value, value);
  }

  update(status) {
    const temps = list(status.TempertaureSensors);
    const roles = sensorRoles(status.System);
    // The drawing names a sensor by its role where it has one (the lists
    // below give both): a long name would leave the tank.
    const temp = (i) => (temps[i] ? [roles[i] || temps[i].name, formatTemperature(temps[i].value)] : ['', '']);
    this.set('collector', ...temp(0));
    this.set('tankBottom', ...temp(1));
    this.set('tankTop', ...temp(2));
    this.set('supply', ...temp(5));
    const relay = list(status.Relays)[0];
    const running = relay && relay.value === 'ON';
    const flow = list(status.FlowSensors)[0];
    const pump = list(status.Pumps)[0];
    const pumpText = [relay ? `${relay.name} ${relay.value}` : '', flow ? flowText(flow) : '', pump ? percent(pump.value) : '']
      .filter(Boolean)
      .join(' · ');
    this.set('pump', pumpText, '');
    this.root.classList.toggle('running', Boolean(running));
    const sun = list(status.pyranometerSensors)[0];
    this.set('sun', sun ? sun.name : '', sun ? `${formatNumber(sun.value, 0)} ${sun.units}` : '');
    this.sun.classList.toggle('hidden', !sun);
  }
}

// One large figure with its label and, smaller, the same in the other unit.
function figure(id, label) {
  const value = h('span', { class: 'figure-value', id });
  const other = h('span', { class: 'figure-other' });
  return { value, other, element: h('div', { class: 'figure' }, h('span', { class: 'figure-label' }, label), value, other) };
}

export function dashboardView() {
  const schematic = new Schematic();
  const words = h('p', { class: 'status-words', id: 'status-words' });
  const number = h('span', { class: 'status-number' });
  const message = h('span', { class: 'status-message' });
  const time = h('span');
  const system = h('span');
  const statusCard = h(
    'section',
    { class: 'card status-card', 'aria-live': 'polite' },
    h('h2', null, 'Operation'),
    words,
    h('p', { class: 'status-line' }, number, message),
    h('p', { class: 'muted' }, 'Controller time ', time, ' · ', system),
  );
  const power = figure('power-now', 'Solar power, last ten minutes');
  const today = figure('energy-today', 'Solar energy today');
  const tank = figure('tank-hour', 'Tank top, last hour');
  const unitChoice = h('select', { id: 'energy-unit', 'aria-label': 'Energy unit' }, h('option', { value: 'kWh' }, 'kWh'), h('option', { value: 'kBTU' }, 'kBTU'));
  unitChoice.value = energyUnit();
  unitChoice.addEventListener('change', () => setEnergyUnit(unitChoice.value));
  const figures = h('section', { class: 'card figures', 'aria-label': 'Now and today' }, power.element, today.element, tank.element, h('div', { class: 'figure-unit' }, unitChoice));
  const temperatures = new ValueList('Temperatures');
  const outputs = new ValueList('Relays and pumps');
  const measured = new ValueList('Flow and meters');
  const inputs = new ValueList('Thermostats and inputs');
  const waiting = h('p', { class: 'muted', id: 'dashboard-waiting' }, 'Waiting for the controller…');
  const element = h(
    'div',
    { class: 'dashboard' },
    waiting,
    figures,
    h('div', { class: 'dash-top' }, h('section', { class: 'card schematic-card' }, schematic.root), statusCard),
    h('div', { class: 'grid' }, temperatures.element, outputs.element, measured.element, inputs.element),
  );

  let last = null;
  const render = () => {
    const status = last;
    if (!status) return;
    waiting.hidden = true;
    schematic.update(status);
    const n = statusNumber(status.statusMessage);
    setText(words, statusWords(n));
    setText(number, n === null ? '?' : String(n));
    setText(message, status.statusMessage || '');
    statusCard.classList.toggle('fault', statusIsFault(n));
    setText(time, status.Time || '');
    setText(system, systemTypeName(status.System));
    const roles = sensorRoles(status.System);
    temperatures.update(list(status.TempertaureSensors).map((t, i) => ({ label: roles[i] ? `${t.name} · ${roles[i]}` : t.name, value: formatTemperature(t.value) })));
    outputs.update([
      ...list(status.Relays).map((r) => ({ label: r.name, value: r.value, state: onOff(r.value) })),
      ...list(status.Pumps).map((p) => ({ label: p.name, value: percent(p.value) })),
    ]);
    measured.update([
      ...list(status.FlowSensors).map((f) => ({ label: f.name, value: flowText(f) })),
      ...list(status.PressureSensors).map((p) => ({ label: p.name, value: `${formatNumber(p.value, 1)} psi` })),
      ...list(status.pyranometerSensors).map((p) => ({ label: p.name, value: `${formatNumber(p.value, 0)} ${p.units}` })),
      ...list(status.electricitySensors).map((e) => ({ label: e.name, value: `${formatNumber(e.value, 2)} ${e.units}` })),
    ]);
    inputs.update([
      ...list(status.Thermostats).map((t) => ({ label: t.name, value: t.value, state: onOff(t.value) })),
      ...list(status.Option).map((o) => ({ label: o.name, value: o.value ? 'Closed' : 'Open' })),
      ...(status.Button ? [{ label: 'Push button S1 level', value: String(status.Button.value) }] : []),
    ]);
    showToday();
    showHistory();
    if (!element.dataset.ready) {
      element.dataset.ready = 'true';
      // First full render, for measuring how fast the dashboard comes up.
      performance.mark('dashboard-ready');
    }
  };

  // Today's entry is the newest day of the energy chart when its day of the
  // month is the controller's.
  let energy = null;
  const showToday = () => {
    if (!energy || !last) return;
    const part = energy.energyBTU1K || {};
    const values = ((part.series || [])[0] || {}).data || [];
    const used = values.filter((v) => typeof v === 'number').length;
    const day = Number((last.Time || '').slice(8, 10));
    const newest = used ? Number((part.intervals || [])[used - 1]) : NaN;
    const [shown, other] = formatEnergy(used && newest === day ? values[used - 1] : 0);
    setText(today.value, shown);
    setText(today.other, other);
  };

  // The newest ten-minute solar power, and the tank top's change over the
  // hour before the newest point, from the six-hour history.
  let history = null;
  const showHistory = () => {
    if (!history) return;
    const flowPart = history.flowRateHistory || {};
    const powerValues = (((flowPart.series || [])[1] || {}).data || []).filter((v) => typeof v === 'number');
    const [shownPower, otherPower] = formatPower(powerValues.length ? (powerValues[powerValues.length - 1] * 60) / 1000 : undefined);
    setText(power.value, shownPower);
    setText(power.other, otherPower);
    const temps = history.tempSensorHistory || {};
    const top = ((temps.series || [])[2] || {}).data || [];
    const [x, values] = onTimeAxis(temps.intervals || [], [top], controllerNow());
    const last = x.length - 1;
    const before = x.findIndex((t) => t === x[last] - 3600);
    const change = last >= 0 && before >= 0 && typeof values[last] === 'number' && typeof values[before] === 'number' ? values[last] - values[before] : null;
    setText(tank.value, change === null ? '—' : `${change >= 0 ? '+' : '−'}${Math.abs(difference(change)).toFixed(1)} ${unitSymbol()}`);
    setText(tank.other, change === null ? 'needs an hour of history' : '');
  };
  const loadHistory = () =>
    getJson('/api/chart/system/')
      .then((answer) => {
        history = answer;
        showHistory();
      })
      .catch(() => {});
  loadHistory();
  const historyTimer = setInterval(() => {
    if (!document.hidden) loadHistory();
  }, 60000);
  const loadEnergy = () =>
    getJson('/api/chart/energy/')
      .then((answer) => {
        energy = answer;
        showToday();
      })
      .catch(() => {});
  loadEnergy();
  const energyTimer = setInterval(() => {
    if (!document.hidden) loadEnergy();
  }, 300000);

  const off = onStatus((status) => {
    if (status) {
      last = status;
      render();
    }
  });
  const offUnits = onUnitsChange(render);
  return {
    element,
    destroy() {
      off();
      offUnits();
      clearInterval(energyTimer);
      clearInterval(historyTimer);
    },
  };
}

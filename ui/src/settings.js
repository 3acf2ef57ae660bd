// Settings, grouped as an installer works through them. Each group saves on
// its own and posts only the values changed in it (the controller merges
// them into what it holds), so a save never puts back a value another
// browser or another group changed meanwhile.

import { h, clear } from './dom.js';
import { getJson, postJson } from './api.js';
import { Field, setPath, getPath, showWhen } from './fields.js';
import { SYSTEM_TYPES, systemTypeName } from './names.js';
import { askLogin, loginGate, passwordForm } from './auth.js';
import { onStatus } from './status.js';
import { onUnitsChange } from './units.js';

const OPERATION = ['operationSettings'];
const SOLAR = [...OPERATION, 'solarRelaySettings'];
const RELAY2 = [...OPERATION, 'relayTwoSettings'];
const RELAY3 = [...OPERATION, 'relayThreeSettings'];
const ADVANCED = [...OPERATION, 'advancedSystemSettings'];
const SENSORS = ['sensorSettings'];
const DAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
// Characters that would split a CSV log column or a display frame.
const NAME_FORBIDDEN = ',@!"';

const temp = (key, label, min = 32, max = 250, hint) => ({ key, label, kind: 'temp', min, max, hint });
const diff = (key, label, min = 0, max = 60, hint) => ({ key, label, kind: 'diff', min, max, hint });
const int = (key, label, min, max, unit, hint) => ({ key, label, kind: 'int', min, max, unit, hint });
const bool = (key, label, hint) => ({ key, label, kind: 'bool', hint });
const choice = (key, label, options, hint) => ({ key, label, kind: 'select', options, hint });

// A field choosing T1..T7, shown by their configured names.
function sensorChoice(key, label, names) {
  return choice(key, label, names.map((name, i) => [i, `T${i + 1}${name && name !== `T${i + 1}` ? ` · ${name}` : ''}`]));
}

// One time of day held as an hour key and a minute key (relay timers).
class HourMinuteField extends Field {
  constructor(path, key, label, hourKey, minuteKey) {
    super(path, { key, label, kind: 'time' });
    this.hourKey = hourKey;
    this.minuteKey = minuteKey;
  }

  write(doc) {
    const hour = Number(getPath(doc, [...this.path, this.hourKey])) || 0;
    const minute = Number(getPath(doc, [...this.path, this.minuteKey])) || 0;
    super.write({ [this.spec.key]: hour * 3600 + minute * 60 });
    this.original = undefined;
  }

  apply(doc) {
    const result = this.read();
    if (!result.ok) return result;
    setPath(doc, [...this.path, this.hourKey], Math.floor(result.value / 3600));
    setPath(doc, [...this.path, this.minuteKey], Math.floor((result.value % 3600) / 60));
    return result;
  }

  valueIn(doc) {
    return [getPath(doc, [...this.path, this.hourKey]), getPath(doc, [...this.path, this.minuteKey])];
  }
}

// The seven weekday switches of a relay timer.
class DaysField {
  constructor(path) {
    this.path = path;
    this.boxes = DAYS.map((day) => h('input', { type: 'checkbox', 'aria-label': day }));
    this.element = h(
      'fieldset',
      { class: 'field days' },
      h('legend', null, 'Days'),
      this.boxes.map((box, i) => h('label', { class: 'day' }, box, DAYS[i])),
    );
  }

  write(doc) {
    const days = getPath(doc, [...this.path, 'enableDaysOfWeek']) || [];
    this.boxes.forEach((box, i) => {
      box.checked = Boolean(days[i]);
    });
  }

  apply(doc) {
    setPath(doc, [...this.path, 'enableDaysOfWeek'], this.boxes.map((box) => box.checked));
    return { ok: true };
  }

  valueIn(doc) {
    return getPath(doc, [...this.path, 'enableDaysOfWeek']);
  }

  get label() {
    return `Days of ${this.path[this.path.length - 1].replace('relayTimer', 'timer ')}`;
  }
}

function applyField(field, doc) {
  if (field.apply) return field.apply(doc);
  const result = field.read();
  if (result.ok) setPath(doc, [...field.path, field.spec.key], result.value);
  return result;
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const fieldLabel = (field) => field.label || field.spec.label;

// The members of after that differ from before, nested as in the
// document (arrays whole); undefined when nothing differs.
export function changedMembers(before, after) {
  if (after === null || typeof after !== 'object' || Array.isArray(after) || before === null || typeof before !== 'object' || Array.isArray(before)) {
    return same(before, after) ? undefined : after;
  }
  let changed;
  Object.keys(after).forEach((key) => {
    const member = changedMembers(before[key], after[key]);
    if (member !== undefined) {
      changed = changed || {};
      changed[key] = member;
    }
  });
  return changed;
}

// A group of fields with its own save button and message.
class Group {
  constructor(id, title, intro) {
    this.id = id;
    this.fields = [];
    this.checks = [];
    this.updaters = [];
    this.body = h('div', { class: 'fields' });
    this.message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
    this.button = h('button', { type: 'submit', class: 'primary' }, 'Save');
    this.element = h('form', { class: 'card settings-group', id: `group-${id}`, novalidate: true }, h('h2', null, title), intro ? h('p', { class: 'muted' }, intro) : null, this.body, h('div', { class: 'actions' }, this.button), this.message);
    // The document the fields were last loaded from.
    this.baseline = null;
    this.dirty = false;
    this.element.addEventListener('input', () => {
      this.dirty = true;
    });
    this.element.addEventListener('change', () => {
      this.dirty = true;
    });
  }

  add(path, spec, container = this.body) {
    const field = new Field(path, spec);
    this.fields.push(field);
    container.append(field.element);
    return field;
  }

  addCustom(field, container = this.body) {
    this.fields.push(field);
    container.append(field.element);
    return field;
  }

  sub(title, container = this.body) {
    const box = h('fieldset', { class: 'subgroup' }, h('legend', null, title));
    container.append(box);
    return box;
  }

  // Cross-field check: (doc) => message or ''.
  check(fn) {
    this.checks.push(fn);
  }

  write(doc) {
    this.baseline = doc;
    this.dirty = false;
    this.fields.forEach((field) => field.write(doc));
    this.updaters.forEach((update) => update());
  }

  // The temperature unit changed: a group with edits keeps them (converted
  // to the new unit) and stays unsaved; one without shows doc.
  changeUnits(doc) {
    if (!this.dirty) {
      this.write(doc);
      return;
    }
    this.fields.forEach((field) => {
      if (field.changeUnits) field.changeUnits(this.baseline);
    });
  }

  // The labels of the fields not among those changed whose stored value
  // differs between the loaded document and fresh.
  changedUnderneath(fresh, changedFields) {
    return this.fields.filter((field) => !changedFields.includes(field) && !same(field.valueIn(this.baseline), field.valueIn(fresh))).map(fieldLabel);
  }

  show(ok, text) {
    this.message.className = `message ${ok ? 'ok' : 'error'}`;
    this.message.textContent = text;
  }

  // What to post: { partial, next, changed, notes } where partial holds only
  // the changed values (undefined when nothing changed), next the whole
  // document as it will be, changed the fields that changed and notes what
  // was stored otherwise than typed. Null after showing what is wrong.
  collect() {
    const next = structuredClone(this.baseline);
    const errors = [];
    const notes = [];
    this.fields.forEach((field) => {
      const result = applyField(field, next);
      if (!result.ok) errors.push(result.error);
      else if (result.note) notes.push(result.note);
    });
    this.checks.forEach((check) => {
      const error = check(next);
      if (error) errors.push(error);
    });
    if (errors.length) {
      this.show(false, `Not saved. ${errors.join(' ')}`);
      const bad = this.fields.find((field) => field.input && field.input.getAttribute('aria-invalid'));
      if (bad) bad.input.focus();
      return null;
    }
    const changed = this.fields.filter((field) => !same(field.valueIn(this.baseline), field.valueIn(next)));
    return { partial: changedMembers(this.baseline, next), next, changed, notes };
  }
}

function buildGroups(names) {
  const groups = [];

  const solar = new Group('solar', 'Solar relay (R1) and collector pump');
  solar.add(SOLAR, diff('onDifferentialTemperature', 'On differential', 1, 60, 'collector warmer than tank by'));
  solar.add(SOLAR, diff('offDifferentialTemperature', 'Off differential', 0, 59));
  solar.add(SOLAR, bool('useTankAverage', 'Use the tank average as tank temperature'));
  solar.add(SOLAR, int('glycolConcentration', 'Glycol concentration', 0, 100, '%'));
  solar.add(SOLAR, temp('usefulCollectorTemperature', 'Useful collector temperature', 32, 250));
  const highLimit = solar.add(SOLAR, bool('useTankHighLimit', 'Tank high limit'));
  const hl = h('div', { class: 'fields nested' });
  solar.body.append(hl);
  solar.add(SOLAR, temp('tankHighLimitTemperature', 'High limit', 80, 250), hl);
  solar.add(SOLAR, diff('tankHighLimitHysteresisTemperature', 'High limit hysteresis', 0, 30), hl);
  solar.updaters.push(showWhen(highLimit, (on) => on, [hl]));
  const vacation = solar.add(SOLAR, bool('useVacationMode', 'Vacation mode'));
  const vc = h('div', { class: 'fields nested' });
  solar.body.append(vc);
  solar.add(SOLAR, temp('vacationModeTemperature', 'Vacation temperature', 32, 250), vc);
  solar.updaters.push(showWhen(vacation, (on) => on, [vc]));
  const freeze = solar.add(SOLAR, bool('useFreezeRecirculationMode', 'Freeze recirculation'));
  const fz = h('div', { class: 'fields nested' });
  solar.body.append(fz);
  solar.add(SOLAR, temp('freezeRecirculationTemperature', 'Freeze recirculation below', 0, 60), fz);
  solar.updaters.push(showWhen(freeze, (on) => on, [fz]));
  solar.add(SOLAR, bool('useDrainBack', 'Drain-back system'));
  const collectorLimit = solar.add(SOLAR, bool('useCollectorHighLimit', 'Collector high limit', 'stops the collector pump while the collector is too hot'));
  const cl = h('div', { class: 'fields nested' });
  solar.body.append(cl);
  solar.add(SOLAR, temp('collectorHighLimitTemperature', 'Collector high limit', 150, 340), cl);
  solar.add(SOLAR, diff('collectorHighLimitHysteresisTemperature', 'Collector high limit hysteresis', 1, 100, 'restarts this far below the limit'), cl);
  solar.updaters.push(showWhen(collectorLimit, (on) => on, [cl]));
  solar.add(SOLAR, int('noFlowAlarmMinutes', 'No-flow alarm after', 0, 1440, 'min', 'pump on without flow; 0 turns the alarm off'));
  solar.check((doc) => {
    const s = getPath(doc, SOLAR);
    return s.offDifferentialTemperature >= s.onDifferentialTemperature ? 'The off differential must be below the on differential.' : '';
  });
  groups.push(solar);

  const r2 = new Group('relay2', 'Relay two (R2) aquastat', 'Used by combination systems.');
  r2.add(RELAY2, sensorChoice('temperatureSensorNumber', 'Sensor', names));
  r2.add(RELAY2, choice('aquastatMode', 'Mode', [[0, 'Heating'], [1, 'Cooling']]));
  r2.add(RELAY2, temp('onTemperature', 'On temperature'));
  r2.add(RELAY2, temp('offTemperature', 'Off temperature'));
  r2.add(RELAY2, diff('hysteresis', 'Hysteresis', 0, 30));
  const r2th = r2.add(RELAY2, bool('useThermostats', 'Follow thermostat inputs'));
  const r2z = h('div', { class: 'fields nested' });
  r2.body.append(r2z);
  [1, 2, 3, 4].forEach((z) => r2.add(RELAY2, bool(`useThermostat${z}`, `Thermostat Z${z}`), r2z));
  r2.updaters.push(showWhen(r2th, (on) => on, [r2z]));
  groups.push(r2);

  const r3 = new Group('relay3', 'Relay three (R3)');
  const mode = r3.add(RELAY3, choice('relayThreeMode', 'Relay three runs', [[0, 'Nothing (off)'], [1, 'Gas tank backup'], [2, 'Timer'], [3, 'Aquastat'], [4, 'Simple differential'], [5, 'Recirculation']]));
  const gas = r3.sub('Gas tank backup');
  r3.add(RELAY3, bool('maintainGasTankTemperature', 'Keep the gas tank temperature'), gas);
  r3.add(RELAY3, temp('gasTankSetTemperature', 'Gas tank set temperature'), gas);
  r3.add(RELAY3, int('gasTankRecoveryRate', 'Gas tank recovery rate', 0, 1000, 'gal/h'), gas);
  r3.add(RELAY3, int('gasTankGallonsPerDay', 'Hot water use', 0, 10000, 'gal/day'), gas);
  const timers = r3.sub('Timers');
  [1, 2].forEach((n) => {
    const path = [...RELAY3, `relayTimer${n}`];
    const box = r3.sub(`Timer ${n}`, timers);
    r3.addCustom(new HourMinuteField(path, `timer${n}On`, 'On at', 'onHour', 'onMinute'), box);
    r3.addCustom(new HourMinuteField(path, `timer${n}Off`, 'Off at', 'offHour', 'offMinute'), box);
    r3.addCustom(new DaysField(path), box);
  });
  const aquastat = r3.sub('Aquastat');
  r3.add(RELAY3, sensorChoice('aquastatTemperatureSensorNumber', 'Sensor', names), aquastat);
  r3.add(RELAY3, choice('aquastatMode', 'Mode', [[0, 'Heating'], [1, 'Cooling']]), aquastat);
  r3.add(RELAY3, temp('aquastatOnTemperature', 'On temperature'), aquastat);
  r3.add(RELAY3, temp('aquastatOffTemperature', 'Off temperature'), aquastat);
  r3.add(RELAY3, diff('aquastatHysteresis', 'Hysteresis', 0, 30), aquastat);
  const r3th = r3.add(RELAY3, bool('aquastatUseThermostats', 'Follow thermostat inputs'), aquastat);
  const r3z = h('div', { class: 'fields nested' });
  aquastat.append(r3z);
  [1, 2, 3, 4].forEach((z) => r3.add(RELAY3, bool(`useThermostat${z}`, `Thermostat Z${z}`), r3z));
  r3.updaters.push(showWhen(r3th, (on) => on, [r3z]));
  const simple = r3.sub('Simple differential');
  r3.add(RELAY3, sensorChoice('simpleDiffHotTemperatureSensorNumber', 'Hot sensor', names), simple);
  r3.add(RELAY3, sensorChoice('simpleDiffColdTemperatureSensorNumber', 'Cold sensor', names), simple);
  r3.add(RELAY3, diff('simpleDiffOnDifferentialTemperature', 'On differential', 1, 60), simple);
  r3.add(RELAY3, diff('simpleDiffOffDifferentialTemperature', 'Off differential', 0, 59), simple);
  r3.add(RELAY3, choice('simpleDifferentialMode', 'Runs', [[4, 'Always'], [1, 'Only while solar is on'], [2, 'Only while solar is off at its high limit'], [3, 'Only by a sensor temperature']]), simple);
  r3.add(RELAY3, sensorChoice('simpleDifferentialEnableTemperatureSensorNumber', 'Enabling sensor', names), simple);
  r3.add(RELAY3, choice('simpleDifferentialEnableTemperatureComparison', 'Enabled when that sensor is', [[0, 'above'], [1, 'below']]), simple);
  r3.add(RELAY3, temp('simpleDifferentialEnableTemperature', 'Enabling temperature'), simple);
  r3.add(RELAY3, bool('useColdSensorHighLimitTemperature', 'High limit on the cold sensor'), simple);
  r3.add(RELAY3, temp('coldSensorHighLimitTemperature', 'Cold sensor high limit'), simple);
  r3.add(RELAY3, diff('highLimitHysteresisTemperature', 'High limit hysteresis', 0, 30), simple);
  const recirc = r3.sub('Recirculation');
  [1, 2].forEach((n) => {
    r3.add(RELAY3, bool(`useRecircPrecharge${n}`, `Pre-charge window ${n}`), recirc);
    r3.add(RELAY3, { key: `recircPrecharge${n}StartTime`, label: `Pre-charge ${n} starts at`, kind: 'time' }, recirc);
  });
  [1, 2].forEach((n) => {
    r3.add(RELAY3, bool(`useRecircStandby${n}`, `Standby window ${n}`), recirc);
    r3.add(RELAY3, { key: `recircStandby${n}StartTime`, label: `Standby ${n} from`, kind: 'time' }, recirc);
    r3.add(RELAY3, { key: `recircStandby${n}EndTime`, label: `Standby ${n} until`, kind: 'time' }, recirc);
  });
  r3.add(RELAY3, bool('useRecircFlowSensor', 'Demand detected by flow'), recirc);
  r3.add(RELAY3, choice('recircFlowSensorNumber', 'Flow sensor', [[1, 'Analog flow sensor (VFS)'], [2, 'Pulse flow meter']]), recirc);
  r3.add(RELAY3, int('recircDemandTimeout', 'Demand time-out', 1, 240, 'min'), recirc);
  r3.add(RELAY3, bool('useRecircTemperatureSensor', 'End on temperature'), recirc);
  r3.add(RELAY3, sensorChoice('recircTemperatureSensorNumber', 'Temperature sensor', names), recirc);
  r3.add(RELAY3, temp('recircTemperatureSetpoint', 'Set point'), recirc);
  const subs = { 1: gas, 2: timers, 3: aquastat, 4: simple, 5: recirc };
  const showMode = () => {
    Object.entries(subs).forEach(([value, box]) => {
      box.hidden = Number(mode.input.value) !== Number(value);
    });
  };
  mode.input.addEventListener('change', showMode);
  r3.updaters.push(showMode);
  groups.push(r3);

  const sensors = new Group('sensors', 'Sensors and energy metering');
  const namesBox = sensors.sub('Temperature sensor names');
  for (let i = 0; i < 7; i += 1) {
    sensors.addCustom(new NameField(i), namesBox);
  }
  const flowBox = sensors.sub('Flow');
  sensors.add(SENSORS, bool('useGrundFosFlowSensor', 'Analog flow sensor (VFS) fitted'), flowBox);
  sensors.add(SENSORS, int('grundfosFlowLowRange', 'Its range from', 0, 1000, 'L/min'), flowBox);
  sensors.add(SENSORS, int('grundfosFlowHighRange', 'Its range up to', 1, 1000, 'L/min'), flowBox);
  sensors.add(SENSORS, bool('usePulseFlowSensor', 'Pulse flow meter fitted'), flowBox);
  sensors.add(SENSORS, int('pulsesPerGallon', 'Pulse meter constant', 1, 10000, 'pulses/gal'), flowBox);
  const energyBox = sensors.sub('Energy metering');
  sensors.add(SENSORS, choice('energyFlowSensorType', 'Flow for metering', [[1, 'Analog flow sensor (VFS)'], [2, 'Pulse flow meter']]), energyBox);
  sensors.add(SENSORS, sensorChoice('hotEnergyTemperatureSensorNumber', 'Hot sensor', names), energyBox);
  sensors.add(SENSORS, sensorChoice('coldEnergyTemperatureSensorNumber', 'Cold sensor', names), energyBox);
  sensors.add(SENSORS, choice('meteringMode', 'Metering inputs carry', [[0, 'Nothing (irradiance inputs free)'], [1, 'Flow temperature (T7) and pressure transmitters'], [2, 'Electricity (current transformers)']]), energyBox);
  sensors.add(SENSORS, int('mainCircuitVoltage', 'Main circuit voltage', 0, 600, 'V'), energyBox);
  sensors.add(SENSORS, int('mainCircuitCtHighRange', 'Main circuit CT full scale', 0, 1000, 'A'), energyBox);
  sensors.add(SENSORS, int('tankElementVoltage', 'Tank element voltage', 0, 600, 'V'), energyBox);
  sensors.add(SENSORS, int('tankElementCtHighRange', 'Tank element CT full scale', 0, 1000, 'A'), energyBox);
  sensors.add(SENSORS, choice('lineFrequency', 'Mains frequency', [[50, '50 Hz'], [60, '60 Hz']]), energyBox);
  const sunBox = sensors.sub('Irradiance');
  sensors.add(SENSORS, choice('pyranometerMode', 'Pyranometers on', [[0, 'None'], [1, 'Pin 3'], [2, 'Pin 4'], [3, 'Pins 3 and 4']]), sunBox);
  sensors.add(SENSORS, { key: 'pyranmometerConstant', label: 'Pyranometer constant', kind: 'real', min: 0, max: 1000, decimals: 3 }, sunBox);
  sensors.check((doc) => {
    const s = getPath(doc, SENSORS);
    return s.grundfosFlowHighRange <= s.grundfosFlowLowRange ? 'The flow range must end above its start.' : '';
  });
  groups.push(sensors);

  const advanced = new Group('advanced', 'Advanced: pumps and collector field');
  advanced.add(ADVANCED, bool('useVariableSpeedCollectorPump', 'Collector pump at variable speed'));
  advanced.add(ADVANCED, bool('useVariableSpeedStoragePump', 'Storage pump at variable speed'));
  advanced.add(ADVANCED, bool('useFixedSpeedControl', 'Run the pumps at the fixed speeds below'));
  advanced.add(ADVANCED, bool('useLegacyVariableSpeedControl', 'Use the legacy speed controller'));
  advanced.add(ADVANCED, int('collectorPumpSpeed', 'Collector pump speed', 0, 100, '%'));
  advanced.add(ADVANCED, int('storagePumpSpeed', 'Storage pump speed', 0, 100, '%'));
  advanced.add(ADVANCED, sensorChoice('collectorPumpHotTemperatureSensorNumber', 'Collector loop hot sensor', names));
  advanced.add(ADVANCED, sensorChoice('collectorPumpColdTemperatureSensorNumber', 'Collector loop cold sensor', names));
  advanced.add(ADVANCED, sensorChoice('storagePumpHotTemperatureSensorNumber', 'Storage loop hot sensor', names));
  advanced.add(ADVANCED, sensorChoice('storagePumpColdTemperatureSensorNumber', 'Storage loop cold sensor', names));
  advanced.add(ADVANCED, temp('lowestHxBypassTemperature', 'Lowest heat exchanger bypass temperature', 0, 250));
  advanced.add(ADVANCED, int('numberOfPlenarA', 'Collectors of model A (24 ft²)', 0, 1000));
  advanced.add(ADVANCED, int('numberOfPlenarB', 'Collectors of model B (32 ft²)', 0, 1000));
  advanced.add(ADVANCED, int('numberOfPlenarC', 'Collectors of model C (40 ft²)', 0, 1000));
  advanced.add(ADVANCED, { key: 'customCollectorArea', label: 'Further collector area', kind: 'real', min: 0, max: 100000, unit: 'ft²', decimals: 1 });
  groups.push(advanced);

  const modbus = new Group('modbus', 'Modbus', 'A change takes effect when the controller restarts.');
  modbus.add(['modbusSettings'], choice('modbusCommunication', 'Modbus server', [[0, 'Off'], [1, 'RTU on RS-485 (9600 8N1, slave 1)'], [2, 'TCP, port 502'], [3, 'TCP, port 502, IPv4 and IPv6']]));
  groups.push(modbus);

  groups.push(mqttGroup());
  return groups;
}

class NameField extends Field {
  constructor(index) {
    super(SENSORS, { key: 'temperatureSensorNames', label: `T${index + 1}`, kind: 'text', maxLength: 24, forbidden: NAME_FORBIDDEN });
    this.index = index;
  }

  write(doc) {
    this.error.textContent = '';
    this.input.value = this.valueIn(doc);
  }

  valueIn(doc) {
    return (getPath(doc, [...SENSORS, 'temperatureSensorNames']) || [])[this.index] || '';
  }

  apply(doc) {
    const result = this.read();
    if (!result.ok) return result;
    const list = [...(getPath(doc, [...SENSORS, 'temperatureSensorNames']) || [])];
    while (list.length < 7) list.push('');
    list[this.index] = result.value.trim();
    setPath(doc, [...SENSORS, 'temperatureSensorNames'], list);
    return result;
  }
}

const MQTT = ['mqttSettings'];

// The broker the controller reports to; Home Assistant finds it there by
// itself. The result line shows what the controller's client reports.
function mqttGroup() {
  const group = new Group('mqtt', 'MQTT and Home Assistant', 'The controller reports to the MQTT broker you run; Home Assistant discovers it there.');
  group.add(MQTT, bool('enabled', 'Report to an MQTT broker'));
  group.add(MQTT, { key: 'host', label: 'Broker host', kind: 'text', maxLength: 253, forbidden: ' ' });
  group.add(MQTT, int('port', 'Broker port', 1, 65535));
  group.add(MQTT, { key: 'username', label: 'User name', kind: 'text', maxLength: 256 });
  group.addCustom(new MqttPasswordField());
  group.add(MQTT, bool('useTls', 'Use TLS'));
  group.add(MQTT, { key: 'caFile', label: 'Private CA file on the controller', kind: 'text', maxLength: 4096 });
  group.add(MQTT, { key: 'baseTopic', label: 'Base topic', kind: 'text', maxLength: 64, required: true, forbidden: ' +#' });
  group.add(MQTT, { key: 'discoveryPrefix', label: 'Discovery prefix', kind: 'text', maxLength: 64, required: true, forbidden: ' +#' });
  group.add(MQTT, bool('allowCommands', 'Accept override commands over MQTT'));
  const result = h('p', { class: 'muted', role: 'status', 'aria-live': 'polite' });
  const test = h('button', { type: 'button' }, 'Test connection');
  const check = async () => {
    try {
      const status = await getJson('/api/status/mqtt/');
      if (!status.enabled) result.textContent = 'Off.';
      else if (status.connected) result.textContent = `Connected to ${status.broker} as device ${status.deviceId}.`;
      else result.textContent = `Not connected to ${status.broker || 'a broker'}${status.lastError ? `: ${status.lastError}` : ''}.`;
    } catch (error) {
      result.textContent = `No answer: ${error.message}`;
    }
  };
  test.addEventListener('click', check);
  group.body.append(h('div', { class: 'actions' }, test), result);
  // The client reconnects with new settings within a second or two.
  group.afterSave = () => setTimeout(check, 2000);
  return group;
}

// Write-only: the controller says whether a password is stored, never which;
// an empty field keeps it.
class MqttPasswordField extends Field {
  constructor() {
    super(MQTT, { key: 'password', label: 'Password', kind: 'text', secret: true, maxLength: 256, autocomplete: 'new-password' });
  }

  write(doc) {
    this.input.value = '';
    this.input.placeholder = getPath(doc, [...MQTT, 'passwordSet']) ? 'stored (leave empty to keep)' : 'none';
  }

  apply(doc) {
    const result = this.read();
    if (result.ok && result.value) setPath(doc, [...MQTT, 'password'], result.value);
    return result;
  }
}

// The system type: a change resets the control and sensor settings to that
// type's factory values, so it has its own button and a warning.
function systemTypeCard(state, reload) {
  const select = h('select', { id: 'system-type' }, SYSTEM_TYPES.map(([value, name]) => h('option', { value: String(value) }, name)));
  const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
  const warning = h('p', { class: 'warning', hidden: true });
  const confirm = h('input', { type: 'checkbox', id: 'system-type-confirm' });
  const confirmRow = h('div', { class: 'field check', hidden: true }, confirm, h('label', { for: 'system-type-confirm' }, 'I understand: the relay, sensor and advanced settings return to the factory values of the new type.'));
  const button = h('button', { type: 'submit', class: 'danger', disabled: true }, 'Change system type');
  const form = h('form', { class: 'card settings-group', id: 'group-system' }, h('h2', null, 'System type'), h('div', { class: 'field' }, h('label', { for: 'system-type' }, 'System type'), select), warning, confirmRow, h('div', { class: 'actions' }, button), message);
  const update = () => {
    const current = getPath(state.doc, ['systemSettings', 'systemType']);
    const changed = Number(select.value) !== current;
    warning.hidden = !changed;
    confirmRow.hidden = !changed;
    warning.textContent = changed ? `Changing from "${systemTypeName(current)}" to "${systemTypeName(Number(select.value))}" resets the solar relay, relay two, relay three, sensor and advanced settings to the new type's factory values. Names, password, Modbus, date and network stay.` : '';
    button.disabled = !changed || !confirm.checked;
  };
  select.addEventListener('change', () => {
    confirm.checked = false;
    update();
  });
  confirm.addEventListener('change', update);
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    button.disabled = true;
    try {
      await postJson('/api/settings/system/', { systemType: Number(select.value) });
      await reload();
      message.className = 'message ok';
      message.textContent = `Saved. The system is now "${systemTypeName(Number(select.value))}" with its factory settings.`;
    } catch (error) {
      message.className = 'message error';
      message.textContent = `Not saved: ${error.message}`;
    }
    update();
  });
  return {
    element: form,
    write() {
      select.value = String(getPath(state.doc, ['systemSettings', 'systemType']));
      confirm.checked = false;
      update();
    },
  };
}

function dateTimeCard(state, reload) {
  const zones = h('datalist', { id: 'zone-list' });
  const known = typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('timeZone') : [];
  ['US/Pacific', 'US/Mountain', 'US/Central', 'US/Eastern', 'US/Alaska', 'US/Hawaii', ...known].forEach((zone) => zones.append(h('option', { value: zone })));
  const zone = h('input', { type: 'text', id: 'timezone', list: 'zone-list', autocomplete: 'off', spellcheck: false, maxLength: 64 });
  const now = h('span', { id: 'controller-time' });
  const setClock = h('input', { type: 'checkbox', id: 'set-clock', checked: true });
  const message = h('p', { class: 'message', role: 'status', 'aria-live': 'polite' });
  const form = h(
    'form',
    { class: 'card settings-group', id: 'group-datetime' },
    h('h2', null, 'Date and time'),
    h('p', { class: 'muted' }, 'Controller time when loaded: ', now),
    h('div', { class: 'field' }, h('label', { for: 'timezone' }, 'Time zone'), zone, h('small', { class: 'hint' }, 'As in the zone database, for example US/Pacific or Europe/Berlin.')),
    zones,
    h('div', { class: 'field check' }, setClock, h('label', { for: 'set-clock' }, "Set the controller's clock to this device's clock")),
    h('div', { class: 'actions' }, h('button', { type: 'submit', class: 'primary' }, 'Save')),
    message,
  );
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const name = zone.value.trim();
    if (!/^[A-Za-z0-9_+\-]+(\/[A-Za-z0-9_+\-]+)*$/.test(name)) {
      message.className = 'message error';
      message.textContent = 'Not saved: enter a zone name such as US/Pacific.';
      zone.focus();
      return;
    }
    const newTime = setClock.checked ? Math.floor(Date.now() / 1000) : getPath(state.doc, ['datetimeSettings', 'newTime']);
    try {
      await postJson('/api/datetime/', { timezone: name, newTime });
      await reload();
      message.className = 'message ok';
      message.textContent = 'Saved.';
    } catch (error) {
      message.className = 'message error';
      message.textContent = `Not saved: ${error.message}`;
    }
  });
  return {
    element: form,
    write() {
      zone.value = getPath(state.doc, ['datetimeSettings', 'timezone']) || '';
      now.textContent = getPath(state.doc, ['datetimeSettings', 'displayTime']) || '';
    },
  };
}

// Saving: one save at a time (the other Save buttons wait), a session that
// ended asks for the password in place and then saves again with the edits
// kept, and an answer that did not come is followed up when the controller
// answers again.
class Saver {
  constructor(groups, reread) {
    this.groups = groups;
    this.reread = reread;
    this.busy = false;
    this.offStatus = () => {};
  }

  setBusy(busy) {
    this.busy = busy;
    this.groups.forEach((group) => {
      group.button.disabled = busy;
    });
  }

  async save(group) {
    if (this.busy) return;
    const collected = group.collect();
    if (!collected) return;
    if (collected.partial === undefined) {
      group.show(true, 'Nothing changed: nothing to save.');
      return;
    }
    this.setBusy(true);
    group.show(true, 'Saving…');
    try {
      await postJson('/api/settings/', collected.partial);
    } catch (error) {
      this.setBusy(false);
      if (error.status === 401) {
        group.show(false, 'Not saved: the session ended. Log in to save; your changes are kept.');
        if (await askLogin('The session ended. Log in to save your changes.')) this.save(group);
        return;
      }
      if (error.status === 0) {
        group.show(false, 'No answer came from the controller: the change may or may not have been saved. The settings are read again when the controller answers.');
        this.followUp(group, collected);
        return;
      }
      group.show(false, `Not saved: ${error.message}`);
      return;
    }
    let fresh = null;
    try {
      fresh = await this.reread();
    } catch (error) {
      this.setBusy(false);
      group.show(true, `Saved. The settings could not be read again: ${error.message}`);
      return;
    }
    const underneath = group.changedUnderneath(fresh, collected.changed);
    group.write(fresh);
    this.setBusy(false);
    if (group.afterSave) group.afterSave();
    const text = ['Saved.', ...collected.notes];
    if (underneath.length) text.push(`Changed on the controller since this page loaded: ${underneath.join(', ')} (shown as it is now).`);
    group.show(true, text.join(' '));
  }

  // After a save whose answer did not come: reads the settings once the
  // controller answers again and tells whether the change is in them.
  followUp(group, collected) {
    this.offStatus();
    // Not on the status already at hand: on the next answer.
    let armed = false;
    this.offStatus = onStatus(async (status, info) => {
      if (!armed || !status || info.stale) return;
      this.offStatus();
      this.offStatus = () => {};
      try {
        const fresh = await this.reread();
        const applied = collected.changed.every((field) => same(field.valueIn(fresh), field.valueIn(collected.next)));
        group.write(fresh);
        group.show(applied, applied ? 'The controller answered again: the change was saved.' : 'The controller answered again: the change was not saved. The settings show what it holds now.');
      } catch (error) {
        group.show(false, `The settings could not be read again: ${error.message}`);
      }
    });
    armed = true;
  }

  destroy() {
    this.offStatus();
  }
}

export function settingsView() {
  const element = h('div', { class: 'settings' });
  const state = { doc: null };
  let offUnits = () => {};
  let groups = [];
  let saver = null;

  const show = async () => {
    clear(element);
    const gate = await loginGate('Settings need the password.', show);
    if (gate) {
      element.append(gate);
      return;
    }
    let doc;
    try {
      doc = await getJson('/api/settings/');
    } catch (error) {
      element.append(h('p', { class: 'message error' }, `Settings not loaded: ${error.message}`));
      return;
    }
    state.doc = doc;
    const names = (getPath(doc, [...SENSORS, 'temperatureSensorNames']) || []).concat(Array(7).fill('')).slice(0, 7);
    groups = buildGroups(names);
    const reread = async () => {
      state.doc = await getJson('/api/settings/');
      system.write();
      datetime.write();
      return state.doc;
    };
    const reload = async () => {
      await reread();
      groups.forEach((group) => group.write(state.doc));
    };
    const system = systemTypeCard(state, reload);
    const datetime = dateTimeCard(state, reload);
    const writeAll = () => {
      system.write();
      datetime.write();
      groups.forEach((group) => group.write(state.doc));
    };
    saver = new Saver(groups, reread);
    groups.forEach((group) => {
      group.element.addEventListener('submit', (event) => {
        event.preventDefault();
        saver.save(group);
      });
    });
    const password = passwordForm(false, () => {});
    const nav = h(
      'nav',
      { class: 'card toc', 'aria-label': 'Settings groups' },
      h('ul', null, [['system', 'System type'], ...groups.map((g) => [g.id, g.element.querySelector('h2').textContent]), ['datetime', 'Date and time'], ['password', 'Password']].map(([id, title]) => h('li', null, h('a', { href: `#/settings`, 'data-target': `group-${id}` }, title)))),
    );
    nav.addEventListener('click', (event) => {
      const target = event.target.closest('a[data-target]');
      if (!target) return;
      event.preventDefault();
      const box = document.getElementById(target.dataset.target);
      box.scrollIntoView({ block: 'start' });
      box.querySelector('select, input, button').focus({ preventScroll: true });
    });
    element.append(
      nav,
      system.element,
      ...groups.map((g) => g.element),
      datetime.element,
      password,
    );
    writeAll();
    element.dataset.ready = 'true';
    offUnits();
    // The system type and the time zone show no temperature: a choice made
    // in them and not saved yet stays too.
    offUnits = onUnitsChange(() => groups.forEach((group) => group.changeUnits(state.doc)));
  };
  show();
  return {
    element,
    // Edits typed but not saved, which leaving the view would lose.
    unsaved: () => groups.some((group) => group.dirty),
    destroy: () => {
      offUnits();
      if (saver) saver.destroy();
    },
  };
}

// The controller works in degrees Fahrenheit; the pages can show Celsius
// instead. The choice is kept in this browser.

const KEY = 'zephyrix.units';
const listeners = new Set();

function load() {
  try {
    return localStorage.getItem(KEY) === 'C';
  } catch (error) {
    return false;
  }
}

let current = load();

export function celsius() {
  return current;
}

export function setCelsius(value) {
  current = value;
  try {
    localStorage.setItem(KEY, value ? 'C' : 'F');
  } catch (error) {
    // Storage refused (a private window): the choice lasts this page only.
  }
  listeners.forEach((listener) => listener());
}

export function onUnitsChange(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function unitSymbol() {
  return celsius() ? '°C' : '°F';
}

// A temperature reading in °F, in the unit chosen.
export function temperature(fahrenheit) {
  return celsius() ? ((fahrenheit - 32) * 5) / 9 : fahrenheit;
}

// A temperature difference in °F (a differential, a hysteresis).
export function difference(fahrenheit) {
  return celsius() ? (fahrenheit * 5) / 9 : fahrenheit;
}

// A value in the unit chosen (or in °C when inCelsius says so) as °F.
export function temperatureToF(value, inCelsius = celsius()) {
  return inCelsius ? (value * 9) / 5 + 32 : value;
}

export function differenceToF(value, inCelsius = celsius()) {
  return inCelsius ? (value * 9) / 5 : value;
}

export function formatTemperature(fahrenheit) {
  if (typeof fahrenheit !== 'number' || !Number.isFinite(fahrenheit)) return '—';
  return `${temperature(fahrenheit).toFixed(1)} ${unitSymbol()}`;
}

export function formatNumber(value, decimals) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return value.toFixed(decimals);
}

// Energy and power: kWh and kW, or kBTU and kBTU/h, as the user chose in
// this browser; the other is shown beside.
const ENERGY_KEY = 'zephyrix.energyUnit';
const KWH_PER_KBTU = 0.29307107;

function loadEnergyUnit() {
  try {
    return localStorage.getItem(ENERGY_KEY) === 'kBTU' ? 'kBTU' : 'kWh';
  } catch (error) {
    return 'kWh';
  }
}

let energy = loadEnergyUnit();

export function energyUnit() {
  return energy;
}

export function setEnergyUnit(value) {
  energy = value === 'kBTU' ? 'kBTU' : 'kWh';
  try {
    localStorage.setItem(ENERGY_KEY, energy);
  } catch (error) {
    // Storage refused: the choice lasts this page only.
  }
  listeners.forEach((listener) => listener());
}

// [the figure in the unit chosen, the same in the other unit]
export function formatEnergy(kBtu) {
  if (typeof kBtu !== 'number' || !Number.isFinite(kBtu)) return ['—', ''];
  const kwh = `${(kBtu * KWH_PER_KBTU).toFixed(1)} kWh`;
  const btu = `${kBtu.toFixed(1)} kBTU`;
  return energy === 'kWh' ? [kwh, btu] : [btu, kwh];
}

export function formatPower(kBtuPerHour) {
  if (typeof kBtuPerHour !== 'number' || !Number.isFinite(kBtuPerHour)) return ['—', ''];
  const kw = `${(kBtuPerHour * KWH_PER_KBTU).toFixed(2)} kW`;
  const btu = `${kBtuPerHour.toFixed(1)} kBTU/h`;
  return energy === 'kWh' ? [kw, btu] : [btu, kw];
}

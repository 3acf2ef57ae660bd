// Names of the controller's enumerations, as an installer reads them.

export const SYSTEM_TYPES = [
  [1, 'Open-loop residential'],
  [2, 'Closed-loop residential'],
  [3, 'Closed-loop commercial'],
  [4, 'Closed-loop combination'],
  [5, 'ZCOM (commercial, selector input)'],
  [6, 'Closed-loop pool'],
];

export function systemTypeName(type) {
  const entry = SYSTEM_TYPES.find(([value]) => value === type);
  return entry ? entry[1] : `Unknown type ${type}`;
}

// The operation status message the controller sends, and its number.
const STATUS_NUMBERS = new Map([
  ['Unknown', 0],
  ['Manual OVERRIDE active through user control', 1],
  ['Solar differential operation ACTIVE', 2],
  ['Solar tank temperature above HIGH LIMIT', 3],
  ['FREEZE RECIRCULATION active', 4],
  ['On differential temperature has not been reached', 5],
  ['Collector temperature too low to be usable', 6],
  ['Gas tank has temporarily overridden the solar input', 7],
  ['VACATION mode active', 8],
  ['DRAINBACK mode active', 9],
  ['Manual OVERRIDE by controller manual switch', 11],
  ['Collector sensor T1 is malfunctioning.\nSolar operation on R1 is disabled', 21],
  ['Low storage sensor T2 is malfunctioning.\nSolar operation on R1 is disabled', 22],
  ['Collector temperature above HIGH LIMIT.\nSolar pump stopped to protect the collector loop', 23],
]);

export function statusNumber(message) {
  return STATUS_NUMBERS.has(message) ? STATUS_NUMBERS.get(message) : null;
}

// Statuses that need a person's attention.
export function statusIsFault(number) {
  return number === 21 || number === 22 || number === 23;
}

// What each status means to the people who live with the system; the
// number and the controller's own words stay beside it for installers.
const STATUS_WORDS = new Map([
  [0, 'Starting: no decision yet.'],
  [1, 'The outputs are set by hand (manual override).'],
  [2, 'The sun is heating the tank: the collector pump runs.'],
  [3, 'The tank is as hot as allowed: the collector pump rests.'],
  [4, 'Freeze protection: warm water runs through the collector.'],
  [5, 'Waiting: the collector is not yet warm enough to heat the tank.'],
  [6, 'The collector is too cool to be of use now.'],
  [7, 'The gas backup is heating the tank for now.'],
  [8, 'Vacation mode: the tank is cooled at night.'],
  [9, 'Drain-back: the collector loop is filling or draining.'],
  [11, 'The outputs are set by the switch on the controller.'],
  [21, 'The collector sensor (T1) has a fault: solar heating is off. Call your installer.'],
  [22, 'The tank sensor (T2) has a fault: solar heating is off. Call your installer.'],
  [23, 'The collector is too hot: the pump stopped to protect the loop.'],
]);

export function statusWords(number) {
  return STATUS_WORDS.get(number) || 'The controller reports a state these pages do not know.';
}

// The roles of the first sensors, where the system type gives them.
export function sensorRoles(systemType) {
  if (systemType === 6) return ['Collector', 'Pool'];
  if (systemType >= 1 && systemType <= 5) return ['Collector', 'Tank bottom', 'Tank top'];
  return [];
}

// The last firmware upgrade when it did not end as asked: failed, refused,
// or rolled back after a fault (a roll-back the user asked for is none).
export function failedUpgrade(last) {
  if (!last || typeof last !== 'object' || !last.result) return null;
  const asked = /^asked for/.test(last.reason || '');
  if (last.result === 'failed' || last.result === 'refused' || (last.result === 'rolled back' && !asked)) return last;
  return null;
}

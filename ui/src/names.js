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

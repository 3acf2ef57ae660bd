// Form fields bound to one key of a JSON document. Each field shows the
// value in the unit chosen, checks what was typed, and gives back the value
// in the controller's own form (whole °F, integers for enumerations).

import { h, uid } from './dom.js';
import { celsius, temperature, difference, temperatureToF, differenceToF, unitSymbol } from './units.js';

export function getPath(doc, path) {
  return path.reduce((node, key) => (node === undefined || node === null ? undefined : node[key]), doc);
}

export function setPath(doc, path, value) {
  let node = doc;
  path.slice(0, -1).forEach((key) => {
    if (typeof node[key] !== 'object' || node[key] === null) node[key] = {};
    node = node[key];
  });
  node[path[path.length - 1]] = value;
}

function row(id, label, control, hint, error) {
  return h('div', { class: 'field' }, h('label', { for: id }, label), control, hint ? h('small', { class: 'hint', id: `${id}-hint` }, hint) : null, error);
}

function formatShown(value, decimals) {
  return Number.isInteger(value) || decimals === 0 ? String(Math.round(value * 10 ** decimals) / 10 ** decimals) : value.toFixed(decimals);
}

// spec: {key, label, kind, min, max, unit, options, hint, decimals}
// kind: 'temp' (a temperature), 'diff' (a temperature difference), 'int',
// 'real', 'bool', 'select', 'text', 'time' (seconds after midnight).
export class Field {
  constructor(path, spec) {
    this.path = path;
    this.spec = spec;
    this.id = uid(`f-${spec.key}`);
    this.error = h('span', { class: 'field-error', id: `${this.id}-error`, role: 'alert' });
    this.original = undefined;
    this.shown = '';
    const { kind } = spec;
    if (kind === 'bool') {
      this.input = h('input', { type: 'checkbox', id: this.id, class: 'switch' });
      this.element = h('div', { class: 'field check' }, this.input, h('label', { for: this.id }, spec.label), spec.hint ? h('small', { class: 'hint' }, spec.hint) : null);
    } else if (kind === 'select') {
      this.input = h('select', { id: this.id }, spec.options.map(([value, name]) => h('option', { value: String(value) }, name)));
      this.element = row(this.id, spec.label, this.input, spec.hint, this.error);
    } else if (kind === 'text') {
      this.input = h('input', { type: 'text', id: this.id, maxLength: spec.maxLength || 32, autocomplete: 'off', spellcheck: false });
      this.element = row(this.id, spec.label, this.input, spec.hint, this.error);
    } else if (kind === 'time') {
      this.input = h('input', { type: 'time', id: this.id, step: 60 });
      this.element = row(this.id, spec.label, this.input, spec.hint, this.error);
    } else {
      this.input = h('input', { type: 'number', id: this.id, inputMode: kind === 'real' ? 'decimal' : 'numeric' });
      this.unit = h('span', { class: 'unit' });
      this.hint = h('small', { class: 'hint', id: `${this.id}-hint` });
      this.element = h('div', { class: 'field' }, h('label', { for: this.id }, spec.label), h('span', { class: 'with-unit' }, this.input, this.unit), this.hint, this.error);
    }
    this.input.setAttribute('aria-describedby', `${this.id}-error`);
  }

  unitText() {
    const { kind, unit } = this.spec;
    if (kind === 'temp' || kind === 'diff') return unitSymbol();
    return unit || '';
  }

  toShown(value) {
    const { kind } = this.spec;
    if (kind === 'temp') return temperature(value);
    if (kind === 'diff') return difference(value);
    return value;
  }

  // Loads the field from the document.
  write(doc) {
    const value = getPath(doc, [...this.path, this.spec.key]);
    this.original = value;
    this.error.textContent = '';
    this.input.removeAttribute('aria-invalid');
    const { kind } = this.spec;
    if (kind === 'bool') {
      this.input.checked = Boolean(value);
    } else if (kind === 'select') {
      const text = String(value);
      if (![...this.input.options].some((o) => o.value === text)) this.input.append(h('option', { value: text }, `Other (${text})`));
      this.input.value = text;
    } else if (kind === 'text') {
      this.input.value = value === undefined || value === null ? '' : String(value);
    } else if (kind === 'time') {
      const seconds = Number(value) || 0;
      this.input.value = `${String(Math.floor(seconds / 3600) % 24).padStart(2, '0')}:${String(Math.floor((seconds % 3600) / 60)).padStart(2, '0')}`;
    } else {
      const decimals = this.decimals();
      this.shown = typeof value === 'number' ? formatShown(this.toShown(value), decimals) : '';
      this.input.value = this.shown;
      this.converted = null;
      this.showUnit(decimals);
    }
  }

  isDegrees() {
    return this.spec.kind === 'temp' || this.spec.kind === 'diff';
  }

  decimals() {
    if (this.spec.kind === 'real') return this.spec.decimals ?? 2;
    return celsius() && this.isDegrees() ? 1 : 0;
  }

  // The unit, step and range of a number field in the unit chosen.
  showUnit(decimals) {
    this.shownInCelsius = celsius();
    this.input.step = decimals ? String(10 ** -decimals) : '1';
    this.unit.textContent = this.unitText();
    if (this.spec.min !== undefined && this.spec.max !== undefined) {
      const lo = formatShown(this.toShown(this.spec.min), decimals ? 1 : 0);
      const hi = formatShown(this.toShown(this.spec.max), decimals ? 1 : 0);
      this.hint.textContent = `${lo} to ${hi} ${this.unitText()}${this.spec.hint ? ` · ${this.spec.hint}` : ''}`;
    } else {
      this.hint.textContent = this.spec.hint || '';
    }
  }

  // The temperature unit changed while the group holds edits: a value typed
  // here is converted to the new unit (a difference without the 32° offset),
  // an untouched one shows the stored value of doc anew. Text that is no
  // number stays as typed, for the save to refuse.
  changeUnits(doc) {
    if (!this.isDegrees() || this.shownInCelsius === celsius()) return;
    const text = this.input.value.trim();
    if (text === this.shown) {
      this.write(doc);
      return;
    }
    const decimals = this.decimals();
    const stored = getPath(doc, [...this.path, this.spec.key]);
    this.shown = typeof stored === 'number' ? formatShown(this.toShown(stored), decimals) : '';
    const typed = Number(text);
    if (text !== '' && Number.isFinite(typed)) {
      // Back and forth without a keystroke between: from the exact value,
      // not from the rounded text.
      const toF = this.spec.kind === 'temp' ? temperatureToF : differenceToF;
      const fahrenheit = this.converted && this.converted.text === text ? this.converted.fahrenheit : toF(typed, this.shownInCelsius);
      this.input.value = formatShown(this.toShown(fahrenheit), decimals);
      this.converted = { text: this.input.value, fahrenheit };
    }
    this.error.textContent = '';
    this.input.removeAttribute('aria-invalid');
    this.showUnit(decimals);
  }

  fail(message) {
    this.error.textContent = message;
    this.input.setAttribute('aria-invalid', 'true');
    return { ok: false, error: `${this.spec.label}: ${message}`, field: this };
  }

  // { ok, value } or { ok: false, error }.
  read() {
    this.error.textContent = '';
    this.input.removeAttribute('aria-invalid');
    const { kind, min, max } = this.spec;
    // A field hidden by its mode is sent back as it came.
    if (this.element.closest('[hidden]') && this.original !== undefined) return { ok: true, value: this.original };
    if (kind === 'bool') return { ok: true, value: this.input.checked };
    if (kind === 'select') return { ok: true, value: Number(this.input.value) };
    if (kind === 'text') {
      const text = this.input.value;
      if (this.spec.required && !text) return this.fail('required.');
      if (/[\u0000-\u001f\u007f]/.test(text)) return this.fail('no control characters.');
      if (this.spec.forbidden && new RegExp(`[${this.spec.forbidden}]`).test(text)) return this.fail(`no ${this.spec.forbidden.split('').join(' ')}`);
      return { ok: true, value: text };
    }
    if (kind === 'time') {
      const match = /^(\d{2}):(\d{2})/.exec(this.input.value);
      if (!match) return this.fail('enter a time of day.');
      return { ok: true, value: Number(match[1]) * 3600 + Number(match[2]) * 60 };
    }
    const text = this.input.value.trim();
    if (text === this.shown && typeof this.original === 'number') {
      // Untouched: keep the controller's exact value, not a rounded round trip.
      return { ok: true, value: this.original };
    }
    if (text === '') return this.fail('enter a number.');
    const shown = Number(text);
    if (!Number.isFinite(shown)) return this.fail('enter a number.');
    const degrees = kind === 'temp' || kind === 'diff';
    // The controller keeps whole numbers and whole °F: a value that cannot be
    // stored as typed is refused in °F, and in °C the value stored is told.
    if ((kind === 'int' || (degrees && !celsius())) && !Number.isInteger(shown)) return this.fail('enter a whole number.');
    let value = shown;
    if (kind === 'temp') value = Math.round(temperatureToF(shown));
    else if (kind === 'diff') value = Math.round(differenceToF(shown));
    if ((min !== undefined && value < min) || (max !== undefined && value > max)) {
      const decimals = celsius() && degrees ? 1 : 0;
      return this.fail(`between ${formatShown(this.toShown(min), decimals)} and ${formatShown(this.toShown(max), decimals)} ${this.unitText()}.`);
    }
    if (degrees && celsius()) {
      const stored = formatShown(this.toShown(value), 1);
      if (Math.abs(Number(stored) - shown) >= 0.05) {
        return { ok: true, value, note: `${this.spec.label} is stored as ${stored} °C (${value} °F): the controller keeps whole °F.` };
      }
    }
    return { ok: true, value };
  }

  // The stored value this field shows, for telling what changed.
  valueIn(doc) {
    return getPath(doc, [...this.path, this.spec.key]);
  }
}

// Shows or hides dependent fields while a switch or choice changes.
export function showWhen(field, predicate, targets) {
  const update = () => {
    const visible = predicate(field.input.type === 'checkbox' ? field.input.checked : Number(field.input.value));
    targets.forEach((target) => {
      target.hidden = !visible;
    });
  };
  field.input.addEventListener('change', update);
  return update;
}

// The controller's six-hour history (a point every ten minutes, labelled
// "HH:MM") placed on the controller's clock.

import { latestStatus } from './status.js';

const HISTORY_STEP = 600;

// The controller's clock now, in seconds counted as if it were UTC.
export function controllerNow() {
  const match = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d)$/.exec((latestStatus() || {}).Time || '');
  if (!match) return Math.floor(Date.now() / 1000) - new Date().getTimezoneOffset() * 60;
  const [, y, mo, d, hh, mm, ss] = match.map(Number);
  return Date.UTC(y, mo - 1, d, hh, mm, ss) / 1000;
}

// The history's "HH:MM" labels (oldest first) on a true time axis: each
// label's time at or before the next one's, a point missing from the
// ten-minute steps shown as a gap (a null point) rather than joined over.
// Returns [x, ...series] for uPlot.
export function onTimeAxis(labels, seriesList, now) {
  const times = new Array(labels.length).fill(null);
  let limit = now;
  for (let i = labels.length - 1; i >= 0; i -= 1) {
    const match = /^(\d\d):(\d\d)$/.exec(String(labels[i]));
    if (!match) continue;
    let time = Math.floor(limit / 86400) * 86400 + Number(match[1]) * 3600 + Number(match[2]) * 60;
    if (time > limit) time -= 86400;
    times[i] = time;
    limit = time;
  }
  const x = [];
  const columns = seriesList.map(() => []);
  times.forEach((time, i) => {
    if (time === null) return;
    if (x.length && time - x[x.length - 1] > HISTORY_STEP * 1.5) {
      x.push(x[x.length - 1] + HISTORY_STEP);
      columns.forEach((column) => column.push(null));
    }
    x.push(time);
    seriesList.forEach((values, k) => columns[k].push(values[i] === undefined ? null : values[i]));
  });
  return [x, ...columns];
}


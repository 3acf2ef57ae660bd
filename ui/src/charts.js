// Charts: the six-hour history of the temperatures, the loop flow and the
// solar power (a point every ten minutes), and the energy of the last 30 days
// and 12 months.

import uPlot from 'uplot';
import { h, clear } from './dom.js';
import { getJson } from './api.js';
import { controllerNow, onTimeAxis } from './history.js';
import { onUnitsChange, temperature, unitSymbol } from './units.js';

const COLORS = ['#d9480f', '#1971c2', '#2f9e44', '#9c36b5', '#e67700', '#0c8599', '#5c5f66'];
const REFRESH_MS = 60000;

function numbers(values) {
  return (values || []).map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : null));
}

function labelAxis(labels) {
  return {
    values: (u, splits) => splits.map((i) => (Number.isInteger(i) && labels[i] !== undefined ? labels[i] : '')),
    stroke: 'currentColor',
    grid: { stroke: 'rgba(128,128,128,0.2)' },
    ticks: { stroke: 'rgba(128,128,128,0.4)' },
  };
}

function valueAxis(label, scale, side) {
  return {
    scale,
    side,
    label,
    stroke: 'currentColor',
    size: 56,
    labelSize: 18,
    grid: { show: side !== 1, stroke: 'rgba(128,128,128,0.2)' },
    ticks: { stroke: 'rgba(128,128,128,0.4)' },
  };
}

// Times are the controller's clock, counted in seconds as if it were UTC so
// that the axis shows them as the controller does, whatever this browser's
// zone.
const CONTROLLER_CLOCK = (seconds) => uPlot.tzDate(new Date(seconds * 1000), 'Etc/UTC');
function clockText(seconds) {
  const date = CONTROLLER_CLOCK(seconds);
  return `${String(date.getHours()).padStart(2, '0')}:${String(date.getMinutes()).padStart(2, '0')}`;
}

// The legend shows the newest values while the pointer is not on the chart.
function newestInLegend(u) {
  if (u.cursor.idx !== null && u.cursor.idx !== undefined) return;
  let newest = -1;
  u.data[0].forEach((_, i) => {
    if (u.data.slice(1).some((values) => values[i] !== null && values[i] !== undefined)) newest = i;
  });
  if (newest >= 0) u.setLegend({ idx: newest });
}

function timeChartOptions(scales, axes, series) {
  return {
    tzDate: CONTROLLER_CLOCK,
    scales: { x: { time: true }, ...scales },
    axes: [{ stroke: 'currentColor', grid: { stroke: 'rgba(128,128,128,0.2)' }, ticks: { stroke: 'rgba(128,128,128,0.4)' } }, ...axes],
    series: [{ label: 'Time', value: (u, v) => (v === null || v === undefined ? '' : clockText(v)) }, ...series],
    hooks: { ready: [newestInLegend], setCursor: [newestInLegend] },
  };
}

// One uPlot chart that follows its box's width.
class Chart {
  constructor(title, note) {
    this.box = h('div', { class: 'chart-box' });
    this.empty = h('p', { class: 'muted chart-empty' });
    this.element = h('section', { class: 'card chart-card' }, h('h2', null, title), note ? h('p', { class: 'muted' }, note) : null, this.empty, this.box);
    this.plot = null;
    this.observer = new ResizeObserver(() => this.resize());
    this.observer.observe(this.element);
  }

  width() {
    return Math.max(200, this.box.clientWidth || this.element.clientWidth - 32);
  }

  draw(options, data, emptyText) {
    const hasData = data[0].length > 0 && data.slice(1).some((series) => series.some((v) => v !== null));
    this.empty.hidden = hasData;
    this.empty.textContent = emptyText;
    if (this.plot) {
      this.plot.destroy();
      this.plot = null;
    }
    clear(this.box);
    if (!hasData) return;
    this.plot = new uPlot({ width: this.width(), height: 260, ...options }, data, this.box);
    this.element.dataset.drawn = 'true';
  }

  resize() {
    if (this.plot) this.plot.setSize({ width: this.width(), height: 260 });
  }

  destroy() {
    this.observer.disconnect();
    if (this.plot) this.plot.destroy();
  }
}

// Flow and power read best against zero.
function fromZero(u, min, max) {
  return [0, max > 0 ? max * 1.1 : 1];
}

function bars() {
  return uPlot.paths.bars({ size: [0.7, 40] });
}

export function chartsView() {
  const temps = new Chart('Temperatures, last six hours');
  const flow = new Chart('Loop flow and solar power, last six hours');
  const daily = new Chart('Solar energy per day, last 30 days');
  const monthly = new Chart('Solar energy per month, last 12 months');
  const message = h('p', { class: 'message', role: 'status' });
  const element = h('div', { class: 'charts' }, message, h('div', { class: 'chart-grid' }, temps.element, flow.element, daily.element, monthly.element));
  const charts = [temps, flow, daily, monthly];
  let history = null;
  let energy = null;
  let names = [];

  const render = () => {
    if (history) {
      const now = controllerNow();
      const t = history.tempSensorHistory || {};
      const series = t.series || [];
      const unit = unitSymbol();
      temps.draw(
        timeChartOptions(
          { y: {} },
          [valueAxis(unit, 'y', 3)],
          series.map((s, k) => ({
            label: names[k] || s.name,
            stroke: COLORS[k % COLORS.length],
            width: 2,
            value: (u, v) => (v === null ? '—' : `${v.toFixed(1)} ${unit}`),
          })),
        ),
        onTimeAxis(t.intervals || [], series.map((s) => numbers(s.data).map((v) => (v === null ? null : temperature(v)))), now),
        'No history yet: the controller keeps a point every ten minutes.',
      );
      const f = history.flowRateHistory || {};
      const fs = f.series || [];
      const flowData = numbers(fs[0] && fs[0].data);
      // BTU/min to kBTU/h
      const powerData = numbers(fs[1] && fs[1].data).map((v) => (v === null ? null : (v * 60) / 1000));
      flow.draw(
        timeChartOptions(
          { flow: { range: fromZero }, power: { range: fromZero } },
          [valueAxis('gpm', 'flow', 3), valueAxis('kBTU/h', 'power', 1)],
          [
            { label: 'Flow', scale: 'flow', stroke: COLORS[1], width: 2, value: (u, v) => (v === null ? '—' : `${v.toFixed(2)} gpm`) },
            { label: 'Solar power', scale: 'power', stroke: COLORS[0], width: 2, fill: 'rgba(217,72,15,0.12)', value: (u, v) => (v === null ? '—' : `${v.toFixed(1)} kBTU/h`) },
          ],
        ),
        onTimeAxis(f.intervals || [], [flowData, powerData], now),
        'No history yet.',
      );
    }
    if (energy) {
      const drawEnergy = (chart, part, unit, period, emptyText) => {
        const d = (part && part.series && part.series[0] && part.series[0].data) || [];
        const labels = (part && part.intervals) || [];
        // The controller pads both arrays with "" after its newest entry.
        const used = d.filter((v) => typeof v === 'number').length;
        const x = d.slice(0, used).map((_, i) => i);
        chart.draw(
          {
            scales: { x: { time: false, range: [-0.5, Math.max(used, 1) - 0.5] }, y: { range: fromZero } },
            axes: [labelAxis(labels.map(String)), valueAxis(unit, 'y', 3)],
            series: [
              { label: period, value: (u, i) => (i === null ? '' : String(labels[i])) },
              { label: 'Energy', stroke: COLORS[2], fill: 'rgba(47,158,68,0.5)', paths: bars(), points: { show: false }, value: (u, v) => (v === null ? '—' : `${v.toFixed(unit === 'MBTU' ? 3 : 1)} ${unit}`) },
            ],
            legend: { live: true },
            hooks: { ready: [newestInLegend], setCursor: [newestInLegend] },
          },
          [x, numbers(d.slice(0, used))],
          emptyText,
        );
      };
      drawEnergy(daily, energy.energyBTU1K, 'kBTU', 'Day', 'No energy recorded yet: a day appears once its first ten minutes are metered.');
      drawEnergy(monthly, energy.energyBTU1M, 'MBTU', 'Month', 'No energy recorded yet.');
    }
  };

  const load = async () => {
    try {
      const [h1, e1] = await Promise.all([getJson('/api/chart/system/'), getJson('/api/chart/energy/')]);
      history = h1;
      energy = e1;
      message.textContent = '';
      render();
    } catch (error) {
      message.textContent = `Charts not loaded: ${error.message}`;
    }
  };

  getJson('/api/settings/')
    .then((settings) => {
      names = (settings.sensorSettings && settings.sensorSettings.temperatureSensorNames) || [];
      names = names.map((n, i) => n || `T${i + 1}`);
      render();
    })
    .catch(() => {});
  load();
  const timer = setInterval(() => {
    if (!document.hidden) load();
  }, REFRESH_MS);
  const offUnits = onUnitsChange(render);

  return {
    element,
    destroy() {
      clearInterval(timer);
      offUnits();
      charts.forEach((chart) => chart.destroy());
    },
  };
}

// The controller's web pages: one document, a view per address (#/...).

import 'uplot/dist/uPlot.min.css';
import './app.css';
import { h, clear, setText } from './dom.js';
import { startPolling, onStatus } from './status.js';
import { celsius, setCelsius } from './units.js';
import { askLogin, checkLogin, isLoggedIn, logout, onAuthChange } from './auth.js';
import { onOverrideChange, overrideActive, secondsLeft, formatDuration } from './override-state.js';
import { dashboardView } from './dashboard.js';
import { failedUpgrade } from './names.js';
import { settingsView } from './settings.js';
import { overrideView, endOverride } from './override.js';
import { networkView } from './network.js';
import { maintenanceView } from './maintenance.js';

const VIEWS = {
  dashboard: ['Dashboard', dashboardView],
  // The chart library loads only when the charts are opened.
  charts: ['Charts', () => import('./charts.js').then((module) => module.chartsView())],
  settings: ['Settings', settingsView],
  override: ['Override', overrideView],
  network: ['Network', networkView],
  maintenance: ['Maintenance', maintenanceView],
};

const main = document.getElementById('main');
const nav = document.getElementById('nav');
const banners = document.getElementById('banners');
let current = null;

function route() {
  const name = (location.hash.match(/^#\/([a-z]+)/) || [])[1];
  return VIEWS[name] ? name : 'dashboard';
}

let renderCount = 0;
async function render() {
  const name = route();
  renderCount += 1;
  const mine = renderCount;
  if (current) current.destroy();
  current = null;
  clear(main);
  const [title, make] = VIEWS[name];
  const heading = h('h1', { class: 'view-title' }, title);
  main.append(heading);
  let view;
  try {
    view = await make();
  } catch (error) {
    // A part of the pages loads when first opened: during an outage it
    // cannot, which says nothing to a user in the browser's own words.
    const again = h('button', { type: 'button' }, 'Try again');
    again.addEventListener('click', render);
    main.append(h('p', { class: 'message error' }, 'This page could not be loaded from the controller. '), again);
    return;
  }
  if (mine !== renderCount) {
    view.destroy();
    return;
  }
  current = view;
  main.append(current.element);
  document.title = `${title} · Zephyrix`;
  nav.querySelectorAll('a').forEach((a) => {
    if (a.dataset.view === name) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  });
}

function buildNav() {
  Object.entries(VIEWS).forEach(([name, [title]]) => nav.append(h('a', { href: `#/${name}`, 'data-view': name }, title)));
}

function buildTools() {
  const tools = document.getElementById('tools');
  const unit = h('select', { id: 'units', 'aria-label': 'Temperature unit' }, h('option', { value: 'F' }, '°F'), h('option', { value: 'C' }, '°C'));
  unit.value = celsius() ? 'C' : 'F';
  unit.addEventListener('change', () => setCelsius(unit.value === 'C'));
  const account = h('button', { type: 'button', id: 'account', class: 'ghost' });
  const showAccount = () => setText(account, isLoggedIn() ? 'Log out' : 'Log in');
  account.addEventListener('click', async () => {
    if (isLoggedIn()) {
      await logout().catch(() => {});
      render();
      return;
    }
    // A view that shows its own login form gets the focus there; elsewhere
    // the login comes over the page, which keeps what is typed in it.
    const inView = main.querySelector('#login-password');
    if (inView) inView.focus();
    else askLogin('');
  });
  onAuthChange(showAccount);
  showAccount();
  tools.append(unit, account);
}

// "PDT[-0700]" as "PDT (UTC-07:00)".
function zoneText(zone) {
  const match = /^([^[]*)\[([+-]\d\d)(\d\d)\]$/.exec(zone || '');
  if (!match) return zone || '';
  return `${match[1]} (UTC${match[2]}:${match[3]})`.trim();
}

function buildBanners() {
  const stale = h('div', { class: 'banner stale', role: 'alert', hidden: true, id: 'stale-banner' });
  const overrideText = h('span', { id: 'override-text' });
  const endButton = h('button', { type: 'button', class: 'ghost' }, 'End override');
  const override = h('div', { class: 'banner override-banner', role: 'status', hidden: true, id: 'override-banner' }, overrideText, endButton);
  endButton.addEventListener('click', async () => {
    endButton.disabled = true;
    try {
      await endOverride();
    } catch (error) {
      setText(overrideText, `Override not ended: ${error.message}`);
    } finally {
      endButton.disabled = false;
    }
  });
  const alarms = h('div', { class: 'banner alarm-banner', role: 'alert', hidden: true, id: 'alarm-banner' });
  let alarmSignature = '[]';
  banners.append(stale, alarms, override);

  const showOverride = () => {
    override.hidden = !overrideActive();
    if (!overrideActive()) return;
    const left = secondsLeft();
    setText(overrideText, left === null ? 'Manual override active' : `Manual override active · ends in ${formatDuration(left)}`);
  };
  onOverrideChange(showOverride);
  setInterval(showOverride, 1000);

  onStatus((status, info) => {
    // Rebuilt only when the list changes, so that a screen reader announces
    // an alarm once rather than on every poll.
    // Alarms, a storage fault (what is changed may not survive a restart)
    // and a firmware upgrade that did not end as asked show on every view.
    const active = status && Array.isArray(status.Alarms) ? status.Alarms.map((alarm) => [String(alarm.code), `${alarm.message} (since ${alarm.since})`]) : [];
    if (status && status.storageFault) active.push(['STORAGE_FAULT', `Storage fault: ${status.storageFault}. Changes and metered energy may not survive a restart.`]);
    const upgrade = status && failedUpgrade(status.lastUpgrade);
    if (upgrade) active.push(['UPGRADE_FAILED', `Firmware ${upgrade.version || ''} ${upgrade.result}${upgrade.time ? ` on ${upgrade.time}` : ''}${upgrade.reason ? `: ${upgrade.reason}` : ''}.`]);
    const signature = JSON.stringify(active);
    if (signature !== alarmSignature) {
      alarmSignature = signature;
      alarms.hidden = active.length === 0;
      clear(alarms);
      active.forEach(([code, text]) => alarms.append(h('div', { class: 'alarm', 'data-code': code }, text)));
    }
    stale.hidden = !info.stale;
    document.body.classList.toggle('is-stale', info.stale);
    if (info.stale) {
      const since = status && status.Time ? `${status.Time} ${zoneText(status.TimeZone)}`.trim() : 'this page opened';
      setText(stale, `The controller has not answered since ${since}. Everything shown is from then.`);
    }
  });
}

// Leaving a view with edits not saved asks first.
let shownHash = location.hash;
function navigate() {
  if (location.hash === shownHash) return;
  if (current && current.unsaved && current.unsaved() && !window.confirm('Leave this page? Changes not saved yet will be lost.')) {
    history.replaceState(null, '', shownHash || location.pathname);
    return;
  }
  shownHash = location.hash;
  render();
}
window.addEventListener('beforeunload', (event) => {
  if (current && current.unsaved && current.unsaved()) event.preventDefault();
});

// The skip link moves the focus to the view without changing it.
document.querySelector('.skip').addEventListener('click', (event) => {
  event.preventDefault();
  main.focus();
});

buildNav();
buildTools();
buildBanners();
window.addEventListener('hashchange', navigate);
render();
startPolling();
checkLogin();

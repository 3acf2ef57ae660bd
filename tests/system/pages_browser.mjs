// Drives the controller's web pages in Debian's Chromium (playwright-core
// from ui/node_modules, no browser download) and prints what it saw as one
// JSON line; test_pages.py starts the simulator and judges the result.
//
//   node pages_browser.mjs ACTION BASE_URL [JSON_OPTIONS]

import { createRequire } from 'node:module';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', '..', 'ui', 'package.json'));
const { chromium } = require('playwright-core');

const [action, base, optionsText] = process.argv.slice(2);
const options = optionsText ? JSON.parse(optionsText) : {};
const CHROMIUM = process.env.ZX_CHROMIUM || '/usr/bin/chromium';
const DESKTOP = { width: 1280, height: 860 };
const PHONE = { width: 360, height: 740 };
const VIEWS = ['dashboard', 'charts', 'settings', 'override', 'network', 'maintenance'];

const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu'] });
const errors = [];

async function newPage(viewport = DESKTOP, contextOptions = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, ...contextOptions });
  const page = await context.newPage();
  // Generous: every wait is for a condition, and a busy machine is slow.
  page.setDefaultTimeout(90000);
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Expected failures the browser logs: the 401 of a refused password or
    // an ended session and the 404 of a data log that has no row yet.
    // And, where the test stops the controller or loses an answer, the
    // requests that fail so.
    const expected =
      /status of 401/.test(message.text()) ||
      (/status of 404/.test(message.text()) && /\/data\/status2\.csv$/.test(message.location().url)) ||
      (options.outage && /net::ERR_/.test(message.text()));
    if (message.type() === 'error' && !expected) errors.push(`console: ${message.text()} ${message.location().url}`);
  });
  return page;
}

async function login(page, password) {
  await page.fill('#login-password', password);
  await page.press('#login-password', 'Enter');
}

async function openLoggedIn(page, view, password) {
  await page.goto(`${base}/#/${view}`);
  await page.waitForSelector('#login-form, [data-ready]');
  if (await page.$('#login-form')) {
    await login(page, password);
    await page.waitForSelector('#main [data-ready]');
  }
}

const firstTemperature = (page) => page.textContent('.dashboard .card:has(h2:text("Temperatures")) dd');

async function dashboard() {
  const page = await newPage();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  let bytes = 0;
  const files = {};
  const urls = {};
  cdp.on('Network.requestWillBeSent', (event) => {
    urls[event.requestId] = event.request.url;
  });
  cdp.on('Network.loadingFinished', (event) => {
    bytes += event.encodedDataLength;
    const name = (urls[event.requestId] || '?').replace(base, '');
    files[name] = (files[name] || 0) + event.encodedDataLength;
  });
  await page.goto(`${base}/#/dashboard`);
  await page.waitForSelector('.dashboard[data-ready]');
  const renderMs = await page.evaluate(() => performance.getEntriesByName('dashboard-ready')[0].startTime);
  const weight = { bytes, files: { ...files } };
  const first = await firstTemperature(page);
  const firstName = await page.textContent('.dashboard .card:has(h2:text("Temperatures")) dt');
  // Wait for the scenario's change to reach the page.
  await page.waitForFunction(
    (old) => {
      const dd = [...document.querySelectorAll('.dashboard .card h2')].find((h) => h.textContent === 'Temperatures').parentElement.querySelector('dd');
      return dd && dd.textContent !== old;
    },
    first,
    { timeout: options.changeTimeoutMs || 30000 },
  );
  const second = await firstTemperature(page);
  await page.selectOption('#units', 'C');
  const celsius = await firstTemperature(page);
  const staleShown = await page.isVisible('#stale-banner');
  return { first, firstName, second, celsius, staleShown, renderMs, weight };
}

async function settings() {
  const page = await newPage();
  await page.goto(`${base}/#/settings`);
  await page.waitForSelector('#login-form');
  await login(page, 'not-the-password');
  await page.waitForSelector('#login-form .message.error');
  const wrongMessage = await page.textContent('#login-form .message');
  const settingsShownAfterWrong = (await page.$('#group-solar')) !== null;
  await login(page, options.password);
  await page.waitForSelector('#group-solar');
  const field = '#group-solar [id^="f-onDifferentialTemperature-"]';
  const before = await page.inputValue(field);
  await page.fill(field, String(options.onDifferential));
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#group-solar .message.ok:text("Saved.")');
  const savedMessage = await page.textContent('#group-solar .message');
  await page.reload();
  await page.waitForSelector('#group-solar');
  // Opened, the settings stay at their top with no field focused: read
  // after the page's own zero-delay timers have run.
  const opened = await page.evaluate(
    () => new Promise((resolve) => setTimeout(() => resolve({ scrollY: window.scrollY, focused: document.activeElement.id || document.activeElement.tagName }), 0)),
  );
  const afterReload = await page.inputValue(field);
  // An impossible value is stopped in the page, with the field named.
  await page.fill(field, '0');
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#group-solar .message.error');
  const refusedMessage = await page.textContent('#group-solar .message');
  return { wrongMessage, settingsShownAfterWrong, before, savedMessage, opened, afterReload, refusedMessage };
}

async function override() {
  const page = await newPage();
  await openLoggedIn(page, 'override', options.password);
  await page.check('#override-relay-2');
  await page.selectOption('#override-duration', String(options.seconds));
  await page.click('#override-start');
  await page.waitForSelector('#override-banner:not([hidden])');
  await page.waitForFunction(() => /ends in/.test(document.getElementById('override-text').textContent));
  const banner1 = await page.textContent('#override-text');
  await page.waitForTimeout(2500);
  const banner2 = await page.textContent('#override-text');
  await page.goto(`${base}/#/dashboard`);
  await page.waitForSelector('.dashboard[data-ready]');
  const relays = await page.$$eval('.dashboard .card:has(h2:text("Relays and pumps")) dd', (dds) => dds.map((dd) => dd.textContent));
  const bannerOnDashboard = await page.isVisible('#override-banner');
  await page.click('#override-banner button');
  await page.waitForSelector('#override-banner', { state: 'hidden' });
  return { banner1, banner2, relays, bannerOnDashboard, ended: true };
}

async function shoot(page, name) {
  if (options.screenshots) await page.screenshot({ path: join(options.screenshots, `${name}.png`), fullPage: false });
}

async function charts() {
  const page = await newPage();
  await page.goto(`${base}/#/charts`);
  await page.waitForSelector('.chart-card[data-drawn]');
  await page.waitForTimeout(1500);
  const drawn = await page.$$eval('.chart-card', (cards) => cards.map((c) => [c.querySelector('h2').textContent, c.dataset.drawn === 'true', c.querySelectorAll('canvas').length]));
  const history = await page.evaluate(() => fetch('/api/chart/system/').then((r) => r.json()));
  // The newest values stand in the legends with no pointer on the charts.
  const legends = await page.$$eval('.chart-card .u-legend', (tables) => tables.map((t) => [...t.querySelectorAll('.u-series .u-value')].map((v) => v.textContent)));
  await page.goto(`${base}/#/dashboard`);
  await page.waitForSelector('.dashboard[data-ready]');
  await page.waitForFunction(() => !/—/.test(document.getElementById('power-now').textContent + document.getElementById('tank-hour').textContent));
  const text = (selector) => page.textContent(selector);
  const figures = {
    power: await text('#power-now'),
    today: await text('#energy-today'),
    todayOther: await text('#energy-today + .figure-other'),
    tank: await text('#tank-hour'),
    words: await text('#status-words'),
    firstSensor: await text('.dashboard .card:has(h2:text("Temperatures")) dt'),
  };
  await page.selectOption('#energy-unit', 'kBTU');
  await page.reload();
  await page.waitForSelector('.dashboard[data-ready]');
  figures.todayAfterChoice = await text('#energy-today');
  const result = { drawn, legends, figures, points: history.tempSensorHistory.series[0].data.length, labels: history.tempSensorHistory.intervals };
  if (options.screenshots) {
    for (const [viewport, suffix] of [[DESKTOP, 'desktop'], [PHONE, 'phone']]) {
      const shotPage = await newPage(viewport);
      await shotPage.goto(`${base}/#/dashboard`);
      await shotPage.waitForSelector('.dashboard[data-ready]');
      await shoot(shotPage, `dashboard-${suffix}`);
      await shotPage.goto(`${base}/#/charts`);
      await shotPage.waitForSelector('.chart-card[data-drawn]');
      await shotPage.waitForTimeout(800);
      await shoot(shotPage, `charts-${suffix}`);
      await openLoggedIn(shotPage, 'settings', options.password);
      await shotPage.waitForTimeout(300);
      await shoot(shotPage, `settings-${suffix}`);
      await shotPage.context().close();
    }
  }
  return result;
}

async function phone() {
  const page = await newPage(PHONE);
  const wide = {};
  await openLoggedIn(page, 'settings', options.password);
  for (const view of VIEWS) {
    await page.goto(`${base}/#/${view}`);
    await page.waitForSelector('#main [data-ready], #main .card');
    await page.waitForTimeout(view === 'charts' || view === 'network' ? 2500 : 600);
    wide[view] = await page.evaluate(() => document.documentElement.scrollWidth);
  }
  // Every control can be reached with the keyboard alone: tab through the
  // dashboard's header and land on each page link.
  await page.goto(`${base}/#/dashboard`);
  const reached = [];
  for (let i = 0; i < 12; i += 1) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => {
      const el = document.activeElement;
      return el === document.body ? 'BODY' : (el.textContent.trim() || el.id).slice(0, 40);
    }));
  }
  return { viewportWidth: PHONE.width, scrollWidths: wide, reached };
}

// The alarm banner shows on every view while the controller reports an
// alarm, and goes when the alarm ends.
async function alarms() {
  const page = await newPage();
  await page.goto(`${base}/#/dashboard`);
  const alarm = '#alarm-banner:not([hidden]) [data-code="T1_FAULT"]';
  await page.waitForSelector(alarm, { timeout: 60000 });
  const text = await page.textContent(alarm);
  await page.goto(`${base}/#/network`);
  await page.waitForSelector('#main .card');
  const onNetwork = await page.isVisible(alarm);
  await page.waitForSelector('#alarm-banner[hidden]', { state: 'attached', timeout: 150000 });
  return { text, onNetwork };
}


// The first login with the factory password: the pages ask for a new one
// before showing anything that needs the password.
async function firstLogin() {
  const page = await newPage();
  await page.goto(`${base}/#/settings`);
  await page.waitForSelector('#login-form');
  await login(page, options.password);
  await page.waitForSelector('#group-password');
  const settingsBeforeChange = (await page.$('#group-solar')) !== null;
  await page.fill('#password-new', options.password);
  await page.fill('#password-again', options.password);
  await page.click('#group-password button[type="submit"]');
  await page.waitForSelector('#group-password .message.error');
  const factoryRefused = await page.textContent('#group-password .message');
  await page.fill('#password-new', options.newPassword);
  await page.fill('#password-again', options.newPassword);
  await page.click('#group-password button[type="submit"]');
  await page.waitForSelector('#group-solar');
  const settingsAfterChange = true;
  const status = (password) =>
    page.evaluate(async (body) => (await fetch('/api/login/', { method: 'POST', body: JSON.stringify(body) })).status, { password });
  const newPasswordLogsIn = (await status(options.newPassword)) === 200;
  const factoryLoginAfter = await status(options.password);
  return { settingsBeforeChange, factoryRefused, settingsAfterChange, newPasswordLogsIn, factoryLoginAfter };
}

const solarField = (key) => `#group-solar [id^="f-${key}-"]`;

// Records in the page, from now on, every text the element takes and
// whether it was ever disabled: what a check after the fact could miss.
async function record(page, selector) {
  await page.evaluate((target) => {
    const el = document.querySelector(target);
    const seen = { texts: [el.textContent], disabled: el.disabled === true };
    window.recorded = window.recorded || {};
    window.recorded[target] = seen;
    new MutationObserver(() => {
      if (seen.texts[seen.texts.length - 1] !== el.textContent) seen.texts.push(el.textContent);
      seen.disabled = seen.disabled || el.disabled === true;
    }).observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
  }, selector);
}

const recorded = (page, selector) => page.evaluate((target) => window.recorded[target], selector);

async function settingsFor(viewport) {
  const page = await newPage(viewport);
  await openLoggedIn(page, 'settings', options.password);
  await page.waitForSelector('#group-solar');
  return page;
}

async function saveGroup(page, group, expected = 'Saved.') {
  await page.click(`#group-${group} button[type="submit"]`);
  await page.waitForSelector(`#group-${group} .message.ok:text("${expected}")`);
  return page.textContent(`#group-${group} .message`);
}

// A phone and a laptop open the settings, then save different groups one
// after the other; then the laptop saves a value beside one the phone
// changed. Nothing either saved may be undone by the other.
async function twoGroups() {
  const phone = await settingsFor(PHONE);
  const laptop = await settingsFor(DESKTOP);
  await phone.fill(solarField('onDifferentialTemperature'), '14');
  await saveGroup(phone, 'solar');
  await laptop.fill('#group-relay2 [id^="f-onTemperature-"]', '130');
  await saveGroup(laptop, 'relay2');
  await laptop.fill(solarField('glycolConcentration'), '30');
  const laptopSolar = await saveGroup(laptop, 'solar');
  const laptopShows = await laptop.inputValue(solarField('onDifferentialTemperature'));
  // Two groups of one page in quick succession: the second Save waits for
  // the first to end.
  await phone.fill(solarField('offDifferentialTemperature'), '5');
  await phone.fill('#group-relay2 [id^="f-hysteresis-"]', '7');
  await record(phone, '#group-relay2 button[type="submit"]');
  await phone.click('#group-solar button[type="submit"]');
  await phone.waitForSelector('#group-solar .message.ok:text("Saved.")');
  const waitedWhileSaving = (await recorded(phone, '#group-relay2 button[type="submit"]')).disabled;
  await saveGroup(phone, 'relay2');
  const stored = await phone.evaluate(() => fetch('/api/settings/').then((r) => r.json()));
  return { laptopSolar, laptopShows, waitedWhileSaving, stored };
}

// Readings of three digits on a phone: every text of the schematic lies
// inside the drawing.
async function schematicPhone() {
  const page = await newPage(PHONE);
  await page.goto(`${base}/#/dashboard`);
  await page.waitForFunction(() => [...document.querySelectorAll('.sch-value')].filter((t) => /^10\d\.\d/.test(t.textContent)).length >= 4, null, { timeout: 30000 });
  const boxes = await page.evaluate(() => {
    const drawing = document.querySelector('.schematic').getBoundingClientRect();
    return [...document.querySelectorAll('.schematic text')]
      .filter((t) => t.textContent)
      .map((t) => {
        const box = t.getBoundingClientRect();
        return { text: t.textContent, inside: box.left >= drawing.left && box.right <= drawing.right && box.top >= drawing.top && box.bottom <= drawing.bottom };
      });
  });
  return { boxes };
}

// The skip link moves the focus to the view and leaves the view as it is.
async function skipLink() {
  const page = await newPage();
  await page.goto(`${base}/#/network`);
  await page.waitForSelector('#main .card');
  await page.focus('a.skip');
  const first = await page.evaluate(() => document.activeElement.textContent);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.activeElement.id === 'main', null, { timeout: 5000 }).catch(() => {});
  const focused = await page.evaluate(() => document.activeElement.id || document.activeElement.tagName);
  return { first, focused, hash: await page.evaluate(() => location.hash), title: await page.textContent('#main h1') };
}

// The session ends under an open settings page (the controller restarted,
// or logged out elsewhere): Save asks for the password in place, keeps the
// edit and saves it after the login.
async function endedSession() {
  const page = await settingsFor(DESKTOP);
  await page.fill(solarField('onDifferentialTemperature'), '15');
  await page.context().clearCookies();
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#login-dialog #dialog-login-password');
  const askedWith = await page.textContent('#group-solar .message');
  const account = await page.textContent('#account');
  await page.fill('#dialog-login-password', options.password);
  await page.press('#dialog-login-password', 'Enter');
  await page.waitForSelector('#group-solar .message.ok:text("Saved.")');
  const dialogGone = (await page.$('#login-dialog')) === null;
  const shown = await page.inputValue(solarField('onDifferentialTemperature'));
  const stored = await page.evaluate(() => fetch('/api/settings/').then((r) => r.json()));
  return { askedWith, account, dialogGone, shown, stored: stored.operationSettings.solarRelaySettings.onDifferentialTemperature };
}

// What a save tells: an answer that never came (the save was applied), a
// value that cannot be stored, a value stored otherwise than typed; and
// leaving with edits not saved asks first.
async function savesTold() {
  const page = await settingsFor(DESKTOP);
  const field = solarField('onDifferentialTemperature');
  const message = () => page.textContent('#group-solar .message');
  // The request reaches the controller (sent again by the page itself, past
  // this route); its answer is lost on the way back.
  let forwarded = 0;
  await page.route('**/api/settings/', async (route) => {
    const request = route.request();
    if (request.method() !== 'POST' || request.headers()['x-forwarded-by-test']) return route.continue();
    forwarded = await page.evaluate(
      (body) => fetch('/api/settings/', { method: 'POST', body, headers: { 'Content-Type': 'application/json', 'X-Forwarded-By-Test': '1' } }).then((r) => r.status),
      request.postData(),
    );
    await route.abort('timedout');
    return page.unroute('**/api/settings/');
  });
  await page.fill(field, '13');
  await record(page, '#group-solar .message');
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#group-solar .message:has-text("answered again"), #group-solar .message:has-text("could not")');
  const followedUp = await message();
  const lost = (await recorded(page, '#group-solar .message')).texts.find((text) => /No answer came/.test(text)) || '';
  await page.fill(field, '12.5');
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#group-solar .message.error');
  const fraction = await message();
  await page.selectOption('#units', 'C');
  await page.fill(field, '3');
  await saveGroup(page, 'solar', 'Saved.');
  await page.waitForSelector('#group-solar .message.ok:has-text("stored as")');
  const rounded = await message();
  const stored = await page.evaluate(() => fetch('/api/settings/').then((r) => r.json()));
  await page.fill(field, '4');
  let asked = '';
  page.once('dialog', (dialog) => {
    asked = dialog.message();
    dialog.dismiss();
  });
  await page.click('#nav a[data-view="dashboard"]');
  await page.waitForFunction(() => document.querySelector('#nav a[aria-current="page"]').dataset.view === 'settings');
  return { forwarded, lost, followedUp, fraction, rounded, asked, hash: await page.evaluate(() => location.hash), kept: await page.inputValue(field), stored: stored.operationSettings.solarRelaySettings.onDifferentialTemperature };
}

// Values typed in °F, the unit switched to °C and back before saving: what
// was typed follows the unit, the untouched value shows what is stored,
// leaving still asks first, and the save stores what was typed.
async function unitSwitch() {
  const page = await settingsFor(DESKTOP);
  const fields = { on: 'onTemperature', off: 'offTemperature', hysteresis: 'hysteresis' };
  const values = async () => {
    const seen = {};
    for (const [name, key] of Object.entries(fields)) seen[name] = await page.inputValue(`#group-relay2 [id^="f-${key}-"]`);
    seen.unit = await page.textContent('#group-relay2 .unit');
    return seen;
  };
  const before = await page.evaluate(() => fetch('/api/settings/').then((r) => r.json()));
  await page.fill('#group-relay2 [id^="f-onTemperature-"]', String(options.on));
  await page.fill('#group-relay2 [id^="f-hysteresis-"]', String(options.hysteresis));
  await page.selectOption('#units', 'C');
  const celsius = await values();
  const asked = new Promise((resolve) => {
    page.once('dialog', async (dialog) => {
      resolve(dialog.message());
      await dialog.dismiss();
    });
  });
  await page.click('#nav a[data-view="dashboard"]');
  const leaveAsked = await Promise.race([asked, page.waitForSelector('.dashboard[data-ready]').then(() => 'left without asking')]);
  if (leaveAsked === 'left without asking') return { before: before.operationSettings.relayTwoSettings, celsius, leaveAsked };
  await page.waitForFunction(() => location.hash === '#/settings');
  await page.selectOption('#units', 'F');
  const fahrenheit = await values();
  await page.click('#group-relay2 button[type="submit"]');
  await page.waitForSelector('#group-relay2 .message:text-matches("^(Saved|Nothing|Not)")');
  const saved = await page.textContent('#group-relay2 .message');
  const stored = await page.evaluate(() => fetch('/api/settings/').then((r) => r.json()));
  return { before: before.operationSettings.relayTwoSettings, celsius, leaveAsked, fahrenheit, saved, stored: stored.operationSettings.relayTwoSettings };
}

// Every select of every view, at phone and desktop widths, with each of its
// options chosen in turn: the chosen text fits the box on one line, or wraps
// onto lines the box is tall enough for. And no width scrolls sideways.
async function selectsFit() {
  const cut = [];
  const scrollWidths = {};
  const measured = new Set();
  const ready = {
    dashboard: '.dashboard[data-ready]',
    charts: '.chart-card[data-drawn], .chart-empty:not([hidden])',
    settings: '#group-solar',
    override: '.override[data-ready]',
    network: '#net-type',
    maintenance: '#main .card',
  };
  for (const width of options.widths) {
    const page = await newPage({ width, height: 800 });
    await openLoggedIn(page, 'settings', options.password);
    for (const view of VIEWS) {
      await page.goto(`${base}/#/${view}`);
      await page.waitForSelector(ready[view]);
      scrollWidths[`${view}-${width}`] = await page.evaluate(() => document.documentElement.scrollWidth);
      const found = await page.evaluate(() => {
        // Selects that a mode hides show when the mode changes: shown here.
        document.querySelectorAll('#main [hidden]').forEach((el) => {
          if (el.querySelector('select')) el.hidden = false;
        });
        const context = document.createElement('canvas').getContext('2d');
        const results = [];
        for (const select of document.querySelectorAll('select')) {
          if (!select.getClientRects().length) continue;
          const style = getComputedStyle(select);
          const px = (value) => parseFloat(value) || 0;
          context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          const textWidth = (text) => context.measureText(text).width;
          // The room the arrow and the inner spacing take: a select sized to
          // its one option on one line, less that option's text.
          const probe = select.cloneNode(false);
          probe.removeAttribute('id');
          probe.append(new Option('Mmmm mmmm'));
          probe.style.cssText = 'position:absolute;visibility:hidden;width:auto;min-width:0;max-width:none;white-space:pre;field-sizing:fixed';
          select.parentElement.append(probe);
          const arrow = probe.clientWidth - px(style.paddingLeft) - px(style.paddingRight) - textWidth('Mmmm mmmm');
          probe.remove();
          const lineHeight = style.lineHeight === 'normal' ? 1.2 * px(style.fontSize) : px(style.lineHeight);
          const wraps = (style.textWrapMode || '') !== 'nowrap' && !/^(pre|nowrap)$/.test(style.whiteSpace);
          const space = textWidth(' ');
          const linesFor = (text, inner) => {
            if (!wraps) return textWidth(text) <= inner + 1 ? 1 : Infinity;
            let lines = 1;
            let line = 0;
            for (const word of text.split(/\s+/)) {
              const w = textWidth(word);
              if (w > inner + 1) return Infinity;
              if (line && line + space + w > inner + 1) {
                lines += 1;
                line = w;
              } else line = line ? line + space + w : w;
            }
            return lines;
          };
          const label = select.id || select.getAttribute('aria-label') || '?';
          const named = (select.labels && select.labels[0] && select.labels[0].textContent) || select.getAttribute('aria-label') || '';
          const kept = select.selectedIndex;
          for (let i = 0; i < select.options.length; i += 1) {
            select.selectedIndex = i;
            const text = select.options[i].text;
            // The box may follow the choice: measured with each.
            const inner = select.clientWidth - px(style.paddingLeft) - px(style.paddingRight) - arrow;
            const lines = linesFor(text, inner);
            const height = select.clientHeight - px(style.paddingTop) - px(style.paddingBottom);
            results.push({ select: label, label: named, option: text, fits: lines * lineHeight <= height + 1, needs: Math.ceil(textWidth(text)), inner: Math.floor(inner), lines, height });
          }
          select.selectedIndex = kept;
        }
        return results;
      });
      found.forEach((f) => measured.add(f.select));
      found.filter((f) => !f.fits).forEach((f) => cut.push({ width, view, ...f }));
    }
    await page.context().close();
  }
  return { cut, scrollWidths, measured: [...measured] };
}

// The override form opens with the outputs as they are: relay 1 runs.
async function overrideOpens() {
  const page = await newPage();
  await page.goto(`${base}/#/dashboard`);
  await page.waitForSelector('.dashboard .card:has(h2:text("Relays and pumps")) dd:text-is("ON")', { timeout: 30000 });
  await openLoggedIn(page, 'override', options.password);
  await page.waitForSelector('.override[data-ready]');
  const relays = await page.$$eval('[id^="override-relay-"]', (boxes) => boxes.map((b) => b.checked));
  return { relays };
}

// The controller stops answering while the dashboard shows a sunny noon:
// everything greys, nothing moves, and the banner says since when in the
// controller's clock and zone.
async function stopped() {
  const shots = [];
  for (const [viewport, suffix] of [[DESKTOP, 'desktop'], [{ width: 390, height: 844 }, 'phone']]) {
    const page = await newPage(viewport);
    await page.goto(`${base}/#/dashboard`);
    // Noon on the controller's clock, the page loaded afresh then with the
    // figures of the hour before.
    await page.waitForFunction(() => /\b1[2-9]:\d\d:\d\d\b/.test(document.querySelector('.status-card .muted').textContent), null, { timeout: 120000 });
    await page.reload();
    await page.waitForSelector('.dashboard[data-ready] .schematic.running', { timeout: 90000 });
    await page.waitForFunction(() => !/—/.test(document.getElementById('tank-hour').textContent + document.getElementById('power-now').textContent));
    await shoot(page, `noon-${suffix}`);
    shots.push(page);
  }
  const page = shots[0];
  const movingBefore = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running').length);
  const last = await page.evaluate(() => fetch('/api/status/system/').then((r) => r.json()));
  process.kill(options.pid, 'SIGTERM');
  for (const [shot, suffix] of [[page, 'desktop'], [shots[1], 'phone']]) {
    await shot.waitForSelector('#stale-banner:not([hidden])', { timeout: 40000 });
    await shoot(shot, `stopped-${suffix}`);
  }
  const seen = await page.evaluate(() => ({
    banner: document.getElementById('stale-banner').textContent,
    // The time of the last status the page got, as its Operation card shows.
    cardTime: (/\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d/.exec(document.querySelector('.status-card .muted').textContent) || [''])[0],
    moving: document.getAnimations().filter((a) => a.playState === 'running').length,
    greyed: ['.status-card', '.schematic-card', '.values dd'].map((selector) => {
      let filters = '';
      for (let el = document.querySelector(selector); el; el = el.parentElement) filters += getComputedStyle(el).filter;
      return /grayscale/.test(filters);
    }),
  }));
  return { movingBefore, last: { time: last.Time, zone: last.TimeZone }, ...seen };
}

// axe-core over every view, light and dark.
async function axe() {
  const source = require.resolve('axe-core/axe.min.js');
  const results = {};
  for (const scheme of ['light', 'dark']) {
    // The pages' own policy allows no injected script: axe comes in past it.
    const page = await newPage(DESKTOP, { bypassCSP: true, colorScheme: scheme });
    await openLoggedIn(page, 'settings', options.password);
    for (const view of VIEWS) {
      await page.goto(`${base}/#/${view}`);
      await page.waitForSelector('#main [data-ready], #main .card');
      if (view === 'charts') await page.waitForSelector('.chart-card[data-drawn], .chart-empty:not([hidden])');
      await page.addScriptTag({ path: source });
      const found = await page.evaluate(async () => (await window.axe.run(document, { resultTypes: ['violations'] })).violations);
      results[`${view}-${scheme}`] = found.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length, target: v.nodes[0] && v.nodes[0].target.join(' ') }));
    }
    await page.context().close();
  }
  return { results };
}

const actions = { dashboard, settings, override, charts, phone, alarms, firstLogin, twoGroups, schematicPhone, skipLink, endedSession, savesTold, overrideOpens, stopped, axe, unitSwitch, selectsFit };
let result;
try {
  result = await actions[action]();
} catch (error) {
  result = { failed: String(error && error.stack ? error.stack : error) };
} finally {
  await browser.close();
}
result.errors = errors;
console.log(JSON.stringify(result));

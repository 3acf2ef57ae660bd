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

async function newPage(viewport = DESKTOP) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
  const page = await context.newPage();
  // Generous: every wait is for a condition, and a busy machine is slow.
  page.setDefaultTimeout(90000);
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Expected failures the browser logs: the 401 of a refused password and
    // the 404 of a data log that has no row yet.
    const expected = /status of 401/.test(message.text()) || (/status of 404/.test(message.text()) && /\/data\/status2\.csv$/.test(message.location().url));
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
  const afterReload = await page.inputValue(field);
  // An impossible value is stopped in the page, with the field named.
  await page.fill(field, '0');
  await page.click('#group-solar button[type="submit"]');
  await page.waitForSelector('#group-solar .message.error');
  const refusedMessage = await page.textContent('#group-solar .message');
  return { wrongMessage, settingsShownAfterWrong, before, savedMessage, afterReload, refusedMessage };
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
  const result = { drawn, points: history.tempSensorHistory.series[0].data.length, labels: history.tempSensorHistory.intervals };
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

const actions = { dashboard, settings, override, charts, phone, alarms, firstLogin };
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

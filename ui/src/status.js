// Polls the controller's status every few seconds while the page is visible
// and tells the views. A controller that stops answering is reported as
// stale instead of leaving old values looking current.

import { getJson } from './api.js';

export const POLL_MS = 3000;
export const STALE_MS = 10000;

const listeners = new Set();
let latest = null;
let lastOk = 0;
let failing = false;
let timer = null;
let inFlight = false;

export function onStatus(listener) {
  listeners.add(listener);
  if (latest) listener(latest, { stale: isStale(), lastOk });
  return () => listeners.delete(listener);
}

export function latestStatus() {
  return latest;
}

export function isStale() {
  return failing && Date.now() - lastOk > STALE_MS;
}

function notify() {
  const info = { stale: isStale(), lastOk };
  listeners.forEach((listener) => listener(latest, info));
}

// Takes a status document the controller sent for another request (the
// override answers with one).
export function acceptStatus(status) {
  latest = status;
  lastOk = Date.now();
  failing = false;
  notify();
}

export async function refresh() {
  if (inFlight) return;
  inFlight = true;
  try {
    acceptStatus(await getJson('/api/status/system/', POLL_MS * 2));
  } catch (error) {
    failing = true;
    if (latest) notify();
    else listeners.forEach((listener) => listener(null, { stale: true, lastOk, error }));
  } finally {
    inFlight = false;
  }
}

function schedule() {
  clearTimeout(timer);
  timer = setTimeout(async () => {
    if (!document.hidden) await refresh();
    schedule();
  }, POLL_MS);
}

export function startPolling() {
  refresh();
  schedule();
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) refresh();
  });
}

// When the running override ends. The controller's status tells the seconds
// left when it knows them; otherwise the end this browser asked for is used.

import { onStatus } from './status.js';

const KEY = 'zephyrix.overrideEnd';
let endMs = null;
let active = false;
const listeners = new Set();

function remembered() {
  try {
    const value = Number(sessionStorage.getItem(KEY));
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch (error) {
    return null;
  }
}

export function rememberRequestedEnd(ms) {
  try {
    if (ms) sessionStorage.setItem(KEY, String(ms));
    else sessionStorage.removeItem(KEY);
  } catch (error) {
    // Without storage the countdown lasts this page only.
  }
  endMs = ms;
}

export function overrideActive() {
  return active;
}

// Seconds left, or null when not known.
export function secondsLeft() {
  if (!active || endMs === null) return null;
  return Math.max(0, Math.round((endMs - Date.now()) / 1000));
}

export function onOverrideChange(listener) {
  listeners.add(listener);
}

export function formatDuration(seconds) {
  const minutes = Math.floor(seconds / 60);
  const rest = String(seconds % 60).padStart(2, '0');
  return `${minutes}:${rest}`;
}

onStatus((status) => {
  if (!status) return;
  const wasActive = active;
  active = status.Override === true;
  if (active && typeof status.overrideSecondsLeft === 'number') {
    endMs = Date.now() + status.overrideSecondsLeft * 1000;
  } else if (active && endMs === null) {
    endMs = remembered();
  } else if (!active) {
    if (wasActive || remembered()) rememberRequestedEnd(null);
    endMs = null;
  }
  listeners.forEach((listener) => listener());
});

// The controller's REST API. GET routes are open; every POST but the login
// needs a logged-in session (cookie "sessid", set by the controller).

const listeners = new Set();

// Called with no argument whenever the controller answers 401: the session
// is not (or no longer) logged in.
export function onLoginNeeded(listener) {
  listeners.add(listener);
}

export class ApiError extends Error {
  constructor(status, text) {
    super(reason(status, text));
    this.status = status;
  }
}

function reason(status, text) {
  const line = (text || '').trim().split('\n')[0];
  if (status === 401) return 'Log in first.';
  if (status === 429) return line ? `${line}.` : 'Too many wrong passwords. Wait and try again.';
  if (status === 413) return 'The file is too large.';
  if (status === 0) return 'The controller does not answer.';
  return line ? `${line} (${status})` : `The controller answered ${status}.`;
}

async function request(method, url, body, timeoutMs, contentType = 'application/json') {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  let response;
  try {
    response = await fetch(url, {
      method,
      body,
      headers: body === undefined || !contentType ? undefined : { 'Content-Type': contentType },
      credentials: 'same-origin',
      cache: 'no-store',
      signal: controller.signal,
    });
  } catch (error) {
    throw new ApiError(0, '');
  } finally {
    clearTimeout(timer);
  }
  const text = await response.text();
  if (response.status === 401) listeners.forEach((listener) => listener());
  if (!response.ok) throw new ApiError(response.status, text);
  return text;
}

export async function getJson(url, timeoutMs = 8000) {
  const text = await request('GET', url, undefined, timeoutMs);
  return JSON.parse(text);
}

// Posts a JSON document; returns the parsed answer (null for "null").
export async function postJson(url, document, timeoutMs = 15000) {
  const text = await request('POST', url, JSON.stringify(document), timeoutMs);
  const trimmed = text.trim();
  if (!trimmed) return null;
  try {
    return JSON.parse(trimmed);
  } catch (error) {
    return trimmed;
  }
}

export async function postEmpty(url, timeoutMs = 15000) {
  return request('POST', url, '', timeoutMs, null);
}

// Uploads one file as a multipart form, reporting progress (0..1).
export function upload(url, file, fileName, onProgress) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', url);
    xhr.upload.addEventListener('progress', (event) => {
      if (event.lengthComputable) onProgress(event.loaded / event.total);
    });
    xhr.addEventListener('load', () => {
      if (xhr.status === 401) listeners.forEach((listener) => listener());
      if (xhr.status >= 200 && xhr.status < 300) resolve(xhr.responseText);
      else reject(new ApiError(xhr.status, xhr.responseText));
    });
    xhr.addEventListener('error', () => reject(new ApiError(0, '')));
    const form = new FormData();
    form.append('file', file, fileName);
    xhr.send(form);
  });
}

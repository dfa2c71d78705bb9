// The page's side of its worker (worker/main.js, where the messages
// between the two are described): the worker started, its answers to
// numbered requests handed to whoever asked, every other message to the
// handler of its type.

// The worker: its own script beside the page, or, in the page made of a
// single file (which cannot load a script from disk), its text held in
// the page (as base64).
function startWorker() {
  const inline = document.getElementById('worker-source');
  if (inline) {
    const text = atob(inline.textContent.trim());
    const bytes = Uint8Array.from(text, (c) => c.charCodeAt(0));
    const url = URL.createObjectURL(new Blob([bytes], { type: 'text/javascript' }));
    return new Worker(url);
  }
  return new Worker('worker.js');
}

const worker = startWorker();

// Requests by their number: { resolve, progress }.
const requests = new Map();
let nextRequest = 1;
const handlers = {};

// Sends a message; the worker's answer, which carries the request's
// number, resolves the promise. `progress(done)` hears how far the worker
// is, for a request it tells that of (a WAV being rendered).
export function request(message, progress) {
  const number = nextRequest++;
  return new Promise((resolve) => {
    requests.set(number, { resolve, progress });
    worker.postMessage({ ...message, request: number });
  });
}

export function post(message, transfer = []) {
  worker.postMessage(message, transfer);
}

// Handlers of the messages that answer no request, by type.
export function listen(byType) {
  Object.assign(handlers, byType);
}

worker.onmessage = (event) => {
  const data = event.data;
  const waiting = data.request !== undefined ? requests.get(data.request) : undefined;
  if (data.type === 'rendering') {
    if (waiting && waiting.progress) waiting.progress(data.done);
  } else if (data.request !== undefined) {
    requests.delete(data.request);
    if (waiting) waiting.resolve(data);
  } else if (handlers[data.type]) {
    handlers[data.type](data);
  }
};

export function onStartFailure(handler) {
  worker.onerror = handler;
}

// A PCM song the worker holds (a WAV file dropped, a PMD song's render),
// as a player's source: its frames asked for as they are played.
export function pcmSource(song, rate, frames) {
  return {
    kind: 'pcm', rate, frames,
    produce: (at, count) => request({ type: 'frames', song, at, count }),
    release: () => post({ type: 'release', song }),
  };
}

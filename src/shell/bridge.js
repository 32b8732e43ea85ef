// The page's side of the bridge, common to the desktop window and browser
// mode. It runs before the page's own scripts and defines window.zevrun; the
// mode's transport script then calls window.__zevrunInstall({call, listen}).
// Calls made before that wait for the transport instead of failing.
(function () {
  'use strict';
  if (window.zevrun) return;

  let transport = null;
  const waiting = [];
  const handlers = new Map();  // event name -> Set of handlers
  let markReady;
  const ready = new Promise((resolve) => { markReady = resolve; });

  function asError(reason) {
    if (reason instanceof Error) return reason;
    return new Error(typeof reason === 'string' ? reason : String(reason));
  }

  function send(method, params) {
    return new Promise((resolve, reject) => {
      const run = () => {
        let pending;
        try {
          pending = Promise.resolve(transport.call(method, params));
        } catch (err) {
          pending = Promise.reject(err);
        }
        pending.then(resolve, (err) => reject(asError(err)));
      };
      if (transport) run(); else waiting.push(run);
    });
  }

  function deliver(event, payload) {
    const set = handlers.get(event);
    if (!set) return;
    // A copy, so a handler that unsubscribes itself does not skip the next one.
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (err) {
        console.error('zevrun: handler for ' + event + ' failed', err);
      }
    }
  }

  const api = {
    call(name, ...args) { return send(String(name), args); },
    on(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('handler must be a function');
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
    },
    off(event, handler) {
      const set = handlers.get(event);
      if (set) set.delete(handler);
    },
    minimise() { return send('shell.Minimise', []); },
    quit() { return send('shell.Quit', []); },
    openURL(url) { return send('shell.OpenURL', [String(url)]); },
    startDrag() { return send('shell.StartDrag', []); },
    // Settles once a transport is installed (zevrun:bridge-ready fires then too).
    ready,
  };
  Object.defineProperty(window, 'zevrun', { value: Object.freeze(api), enumerable: true });

  Object.defineProperty(window, '__zevrunInstall', {
    value(t) {
      if (transport) throw new Error('zevrun: a transport is already installed');
      if (!t || typeof t.call !== 'function' || typeof t.listen !== 'function') {
        throw new TypeError('zevrun: a transport needs call and listen');
      }
      transport = t;
      t.listen(deliver);
      for (const run of waiting.splice(0)) run();
      markReady();
      window.dispatchEvent(new Event('zevrun:bridge-ready'));
    },
  });

  // Drag regions: pressing the main button on an element marked
  // data-drag-region moves the window, unless the press lands on something
  // the user means to use (marked data-no-drag, or a control).
  const exempt = '[data-no-drag], button, input, select, textarea, a, label, [contenteditable]';
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const region = target.closest('[data-drag-region]');
    if (!region) return;
    const control = target.closest(exempt);
    if (control && region.contains(control)) return;
    event.preventDefault();
    api.startDrag().catch(() => {});
  }, true);
})();

// The interim page: shows that the app is alive and the bridge works. It only
// talks to window.zevrun.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  function showError(element, err) {
    element.textContent = err && err.message ? err.message : String(err);
    element.classList.add('error');
  }

  function text(value) {
    return value === undefined || value === null || value === '' ? '\u2014' : String(value);
  }

  async function loadAppInfo() {
    try {
      const info = await window.zevrun.call('GetAppInfo');
      $('version').textContent = text(info && info.version);
      $('build-date').textContent = text(info && info.buildDate);
    } catch (err) {
      showError($('status'), err);
    }
  }

  // Only what the page shows; the API keys never reach the screen.
  async function loadSettings() {
    try {
      const settings = (await window.zevrun.call('GetSettings')) || {};
      $('setting-model').textContent = text(settings.aiModel);
      $('setting-theme').textContent = text(settings.theme);
      const auto = settings.autoSuggestTracks;
      $('setting-auto').textContent = auto === undefined ? '\u2014' : (auto ? 'On' : 'Off');
    } catch (err) {
      showError($('status'), err);
    }
  }

  async function refresh() {
    const button = $('refresh');
    const out = $('state');
    button.disabled = true;
    out.classList.remove('error');
    out.textContent = 'Asking\u2026';
    try {
      const state = await window.zevrun.call('GetState');
      out.textContent = JSON.stringify(state, null, 2);
    } catch (err) {
      showError(out, err);
    } finally {
      button.disabled = false;
    }
  }

  function start() {
    $('minimise').addEventListener('click', () => { window.zevrun.minimise().catch(() => {}); });
    $('close').addEventListener('click', () => { window.zevrun.quit().catch(() => {}); });
    $('refresh').addEventListener('click', refresh);
    loadAppInfo();
    loadSettings();
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', start);
  } else {
    start();
  }
})();

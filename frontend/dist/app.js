// The page's behaviour: the ranked list, the now-playing bar, the thinking
// state, toasts, the track menu, the compact button and the three dialogs.
// It talks to the back end only through window.zevrun; every text that comes
// from there (or from the model) goes into the page as text, never as markup.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const root = document.documentElement;

  const TOAST_MS = 6000;
  const BRIDGE_LOOKS = 80;
  const BRIDGE_WAIT_MS = 50;
  const DRAG_THRESHOLD_PX = 3;
  const DRAG_RESET_MS = 250;
  // The menu is placed as if it were this size, so that it never leaves the
  // window at the right or bottom edge.
  const MENU_WIDTH = 120;
  const MENU_HEIGHT = 68;
  const MENU_MARGIN = 4;
  const DASH = '\u2014';
  const DEFAULT_MODEL = 'thinkingmachines/Inkling-Small';

  // Camelot wheel colours, by the number of the code.
  const CAMELOT_COLOURS = ['#4dd8b0', '#49df89', '#36eb5b', '#d8cf75', '#ffb39c', '#ff927d',
    '#fa7298', '#eb63c5', '#c47ce5', '#788ee5', '#31cbd5', '#43d8c5'];
  const CAMELOT = /^(1[0-2]|[1-9])[AB]$/;

  const PROVIDERS = {
    tinker: {
      label: 'Tinker API Key',
      placeholder: 'Uses TINKER_API_KEY when set',
      linkText: 'Get a Tinker API Key',
      link: 'tinkerKeys',
    },
    openai: {
      label: 'OpenAI API Key',
      placeholder: 'Uses OPENAI_API_KEY when set',
      linkText: 'Get an OpenAI API Key',
      link: 'openaiKeys',
    },
  };

  const SVG_NS = 'http://www.w3.org/2000/svg';
  // Toast icons: a play sign in a circle, a tick in a circle, an exclamation
  // mark in a triangle.
  const TOAST_ICONS = {
    info: ['M12 2.5a9.5 9.5 0 1 0 0 19 9.5 9.5 0 0 0 0-19z', 'M10 8.5l5 3.5-5 3.5z'],
    success: ['M12 2.5a9.5 9.5 0 1 0 0 19 9.5 9.5 0 0 0 0-19z', 'M7.8 12.3l2.8 2.8 5.6-5.8'],
    error: ['M12 3.2L2.3 20h19.4z', 'M12 9.5v5', 'M12 17.3v.01'],
  };

  // Page state.
  let bridge = null;
  let settings = null;
  let currentItems = [];
  let compactGenerating = false;
  let eventsSubscribed = false;
  let autoDetectionStarted = false;
  let toastTimer = null;
  let contextTrackIndex = -1;
  let compactPointerStart = null;
  let compactDragMoved = false;
  let compactDragReset = null;
  // The outside addresses, from the back end (GetAppInfo's links).
  let links = {};
  // Configuration dialog.
  let tinkerKeyDraft = '';
  let openAIKeyDraft = '';
  let apiKeyProvider = 'tinker';
  // About dialog.
  let aboutDownloadUrl = '';

  const list = $('recommendations');
  const content = $('content');
  const emptyState = $('emptyState');
  const overlay = $('thinkingOverlay');
  const nowPlaying = $('nowPlaying');
  const toastBox = $('toast');
  const menu = $('trackContextMenu');
  const compactButton = $('compactMode');
  const suggestBtn = $('suggestBtn');
  const settingsDialog = $('settingsDialog');
  const aboutDialog = $('aboutDialog');
  const clearDialog = $('clearDialog');
  const apiKeyField = $('apiKey');

  function messageOf(err) {
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  // Failures shown as toasts lose the back end's "Error:" prefix.
  function withoutErrorPrefix(text) {
    return String(text).replace(/^Error:\s*/, '');
  }

  function call(name, ...args) {
    return bridge.call(name, ...args);
  }

  function openURL(url) {
    if (!url || !bridge) return;
    Promise.resolve(bridge.openURL(url)).catch(() => {});
  }

  // --- Values of a row -------------------------------------------------------------------------

  function bpmText(bpm) {
    const n = Number(bpm);
    if (bpm === null || bpm === undefined || !Number.isFinite(n) || n === 0) return DASH;
    return String(Math.round(n));
  }

  function keyText(key) {
    const text = typeof key === 'string' ? key.trim() : '';
    return text === '' ? DASH : text;
  }

  function energyText(energy) {
    const n = typeof energy === 'number' ? energy : NaN;
    if (!Number.isFinite(n) || n <= 0) return DASH;
    return Math.round(n) + '%';
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function metric(value, label) {
    const node = el('span', 'mix-metric');
    node.append(el('span', 'mix-value', value), ' ', el('span', 'mix-label', label));
    return node;
  }

  function keyDisplay(key) {
    const shown = key.toUpperCase();
    const match = CAMELOT.exec(shown);
    if (!match) return metric(shown, 'Key');
    const badge = el('span', 'key-badge', shown);
    badge.title = 'Camelot key ' + shown;
    badge.style.setProperty('--key-color', CAMELOT_COLOURS[Number(match[1]) - 1]);
    return badge;
  }

  function row(item, index) {
    const rec = item && typeof item === 'object' ? item : {};
    const li = el('li');
    li.tabIndex = 0;
    li.dataset.index = String(index);
    li.append(el('span', 'rank', String(index + 1)));

    const track = el('div', 'track');
    track.append(el('strong', 'song', textOf(rec.song)), el('span', 'artist', textOf(rec.artist)));
    li.append(track);

    const bpm = bpmText(rec.bpm);
    const key = keyText(rec.key);
    const energy = energyText(rec.energy);
    const mix = el('div', 'mix-data');
    mix.setAttribute('aria-label', bpm + ' BPM \u00b7 ' + key + ' Key \u00b7 ' + energy + ' Energy');
    mix.append(metric(bpm, 'BPM'), el('span', 'mix-separator', '\u00b7'), keyDisplay(key),
      el('span', 'mix-separator', '\u00b7'), metric(energy, 'Energy'));
    li.append(mix);
    return li;
  }

  function textOf(value) {
    return value === undefined || value === null ? '' : String(value);
  }

  // --- The view --------------------------------------------------------------------------------

  function render(items) {
    currentItems = Array.isArray(items) ? items : [];
    list.style.setProperty('--row-count', String(Math.max(1, currentItems.length)));
    list.replaceChildren(...currentItems.map(row));
    updateEmptyState();
  }

  function updateEmptyState() {
    emptyState.hidden = currentItems.length > 0 || !nowPlaying.hidden || content.classList.contains('thinking');
  }

  function showNowPlaying(track) {
    const song = track && track.song ? String(track.song) : '';
    if (!song) {
      nowPlaying.hidden = true;
      $('nowPlayingSong').textContent = '';
      $('nowPlayingArtist').textContent = '';
    } else {
      $('nowPlayingSong').textContent = song;
      $('nowPlayingArtist').textContent = textOf(track.artist);
      nowPlaying.hidden = false;
    }
    updateEmptyState();
  }

  function toastIcon(kind) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.8');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    for (const d of TOAST_ICONS[kind]) {
      const path = document.createElementNS(SVG_NS, 'path');
      path.setAttribute('d', d);
      svg.append(path);
    }
    const icon = el('span', 'toast-icon');
    icon.append(svg);
    return icon;
  }

  function toast(message, kind) {
    let k = kind === true ? 'error' : kind;
    if (k !== 'info' && k !== 'success' && k !== 'error') k = 'info';
    toastBox.replaceChildren(toastIcon(k), el('span', 'toast-message', textOf(message)));
    toastBox.classList.remove('info-toast', 'success-toast', 'error-toast');
    toastBox.classList.add(k + '-toast', 'show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastTimer = null;
      toastBox.classList.remove('show');
    }, TOAST_MS);
  }

  function setThinking(on) {
    compactGenerating = Boolean(on);
    content.classList.toggle('thinking', compactGenerating);
    overlay.setAttribute('aria-hidden', compactGenerating ? 'false' : 'true');
    compactButton.classList.remove('generating');
    if (compactGenerating) {
      // A style recalculation in between, so that the ring's turn starts afresh.
      void compactButton.offsetWidth;
      compactButton.classList.add('generating');
    }
    updateEmptyState();
  }

  function setAutomaticThinking(on) {
    setThinking(on);
    suggestBtn.disabled = Boolean(on);
    suggestBtn.textContent = on ? 'Thinking...' : 'Suggest tracks';
  }

  function isOpenAIModel(model) {
    return typeof model === 'string' && model.toLowerCase().startsWith('gpt-');
  }

  function hasSelectedAPIKey(cfg) {
    if (!cfg) return false;
    const key = isOpenAIModel(cfg.aiModel) ? cfg.openaiApiKey : cfg.tinkerApiKey;
    return typeof key === 'string' && key !== '';
  }

  // --- Events from the back end -----------------------------------------------------------------

  function onTrackChanged(track) {
    showNowPlaying(track);
    const automatic = Boolean(settings) && settings.autoSuggestTracks === true && hasSelectedAPIKey(settings);
    if (automatic) render([]);
    setAutomaticThinking(automatic);
  }

  function onTrackStopped() {
    showNowPlaying(null);
    setAutomaticThinking(false);
  }

  function showResult(result) {
    const r = result && typeof result === 'object' ? result : {};
    render(r.recommendations || []);
    showNowPlaying(r.currentTrack);
    return r.notice ? String(r.notice) : '';
  }

  function onSuggestionsReady(result) {
    const notice = showResult(result);
    setAutomaticThinking(false);
    if (notice) toast(notice, 'info');
  }

  function onAnalysisError(text) {
    setAutomaticThinking(false);
    toast(withoutErrorPrefix(textOf(text)), 'error');
  }

  function onCompactMode(on) {
    const compact = on === true;
    root.classList.toggle('compact-window', compact);
    compactButton.classList.remove('compact-entering', 'generating');
    if (!compact) return;
    void compactButton.offsetWidth;
    compactButton.classList.add('compact-entering');
    if (compactGenerating) compactButton.classList.add('generating');
  }

  function subscribeToTrackChanges() {
    bridge.on('zevrun:track-changed', onTrackChanged);
    bridge.on('zevrun:track-stopped', onTrackStopped);
    bridge.on('zevrun:suggestions-ready', onSuggestionsReady);
    bridge.on('zevrun:analysis-error', onAnalysisError);
  }

  // --- Suggest tracks ------------------------------------------------------------------------------

  async function suggest() {
    suggestBtn.disabled = true;
    suggestBtn.textContent = 'Thinking...';
    render([]);
    showNowPlaying(null);
    setThinking(true);
    try {
      const notice = showResult(await call('SuggestTracks'));
      if (notice) toast(notice, 'info');
    } catch (err) {
      render([]);
      showNowPlaying(null);
      toast(withoutErrorPrefix(messageOf(err)), 'error');
    } finally {
      setThinking(false);
      suggestBtn.disabled = false;
      suggestBtn.textContent = 'Suggest tracks';
    }
  }

  // --- Rows and the track menu ----------------------------------------------------------------

  function rowOf(target) {
    const li = target instanceof Element ? target.closest('li[data-index]') : null;
    return li && list.contains(li) ? li : null;
  }

  function selectRow(li) {
    for (const other of list.querySelectorAll('li.selected')) other.classList.remove('selected');
    li.classList.add('selected');
  }

  function hideMenu() {
    menu.classList.remove('show');
  }

  function openMenu(event) {
    event.preventDefault();
    const li = rowOf(event.target);
    if (li) {
      contextTrackIndex = Number(li.dataset.index);
      selectRow(li);
    } else {
      contextTrackIndex = -1;
    }
    $('copyTrack').disabled = contextTrackIndex < 0;
    const left = Math.min(event.clientX, window.innerWidth - MENU_WIDTH - MENU_MARGIN);
    const top = Math.min(event.clientY, window.innerHeight - MENU_HEIGHT - MENU_MARGIN);
    menu.style.left = left + 'px';
    menu.style.top = top + 'px';
    menu.classList.add('show');
  }

  async function copyTrack() {
    hideMenu();
    const item = currentItems[contextTrackIndex];
    if (!item) return;
    try {
      await navigator.clipboard.writeText(textOf(item.song) + ' - ' + textOf(item.artist));
      toast('Track copied', 'success');
    } catch (err) {
      toast('Could not copy track', 'error');
    }
  }

  // --- The compact button -----------------------------------------------------------------------

  function compactPointerDown(event) {
    clearTimeout(compactDragReset);
    compactDragReset = null;
    compactDragMoved = false;
    compactPointerStart = { x: event.screenX, y: event.screenY };
    try {
      compactButton.setPointerCapture(event.pointerId);
    } catch (err) {
      // A pointer that is already gone cannot be captured; nothing to hold.
    }
  }

  function compactPointerMove(event) {
    if (!compactPointerStart || event.buttons !== 1 || compactDragMoved) return;
    const dx = event.screenX - compactPointerStart.x;
    const dy = event.screenY - compactPointerStart.y;
    if (Math.hypot(dx, dy) > DRAG_THRESHOLD_PX) {
      compactDragMoved = true;
      call('StartCompactDrag').catch(() => {});
    }
  }

  function compactPointerUp(event) {
    compactPointerStart = null;
    if (compactButton.hasPointerCapture(event.pointerId)) compactButton.releasePointerCapture(event.pointerId);
    if (compactDragMoved) {
      clearTimeout(compactDragReset);
      compactDragReset = setTimeout(() => {
        compactDragReset = null;
        compactDragMoved = false;
      }, DRAG_RESET_MS);
    }
  }

  function compactClick(event) {
    if (compactDragMoved) {
      event.preventDefault();
      compactDragMoved = false;
      return;
    }
    if (bridge) call('RestoreWindow').catch(() => {});
  }

  // --- Configuration dialog ----------------------------------------------------------------------

  function setApiKeyVisibility(shown) {
    const button = $('toggleApiKey');
    apiKeyField.type = shown ? 'text' : 'password';
    button.setAttribute('aria-pressed', shown ? 'true' : 'false');
    const label = shown ? 'Hide API key' : 'Show API key';
    button.setAttribute('aria-label', label);
    button.title = label;
  }

  function updateAPIKeyProvider(keepText) {
    if (keepText) {
      if (apiKeyProvider === 'openai') openAIKeyDraft = apiKeyField.value;
      else tinkerKeyDraft = apiKeyField.value;
    }
    apiKeyProvider = isOpenAIModel($('aiModel').value) ? 'openai' : 'tinker';
    const p = PROVIDERS[apiKeyProvider];
    $('apiKeyLabel').textContent = p.label;
    apiKeyField.placeholder = p.placeholder;
    const link = $('apiKeyLink');
    link.textContent = p.linkText;
    link.href = links[p.link] || '#';
    apiKeyField.value = apiKeyProvider === 'openai' ? openAIKeyDraft : tinkerKeyDraft;
  }

  function chooseOrNone(select, value) {
    select.value = value;
    // A value that is not among the choices leaves the list without one
    // (Chromium and WebKit both leave selectedIndex at -1).
    if (select.value !== value) select.selectedIndex = -1;
  }

  function openSettings() {
    if (!settings) return;
    setApiKeyVisibility(false);
    tinkerKeyDraft = textOf(settings.tinkerApiKey);
    openAIKeyDraft = textOf(settings.openaiApiKey);
    const model = $('aiModel');
    model.value = settings.aiModel ? String(settings.aiModel) : DEFAULT_MODEL;
    if (model.selectedIndex < 0) model.value = DEFAULT_MODEL;
    apiKeyProvider = isOpenAIModel(model.value) ? 'openai' : 'tinker';
    updateAPIKeyProvider(false);
    $('bpmTolerance').value = String(Number(settings.bpmTolerance) || 10);
    chooseOrNone($('recommendationCount'), String(Number(settings.recommendationCount) || 10));
    chooseOrNone($('theme'), settings.theme ? String(settings.theme) : 'light');
    $('autoSuggestTracks').checked = settings.autoSuggestTracks === true;
    $('settingsError').textContent = '';
    if (!settingsDialog.open) settingsDialog.showModal();
  }

  async function saveSettings() {
    const errorLine = $('settingsError');
    const model = $('aiModel').value.trim();
    if (!model) {
      errorLine.textContent = 'Select a model from the list';
      return;
    }
    if (apiKeyProvider === 'openai') openAIKeyDraft = apiKeyField.value.trim();
    else tinkerKeyDraft = apiKeyField.value.trim();
    const count = $('recommendationCount');
    const themeList = $('theme');
    const next = Object.assign({}, settings, {
      tinkerApiKey: tinkerKeyDraft.trim(),
      openaiApiKey: openAIKeyDraft.trim(),
      aiModel: model,
      bpmTolerance: Number($('bpmTolerance').value),
      recommendationCount: count.selectedIndex < 0 ? 0 : Number(count.value),
      theme: themeList.selectedIndex < 0 ? '' : themeList.value,
      autoSuggestTracks: $('autoSuggestTracks').checked,
    });
    let saved;
    try {
      await call('SaveSettings', next);
      saved = await call('GetSettings');
    } catch (err) {
      errorLine.textContent = messageOf(err);
      return;
    }
    settings = saved;
    root.setAttribute('data-theme', textOf(saved && saved.theme));
    if (!saved || saved.autoSuggestTracks !== true || !hasSelectedAPIKey(saved)) setAutomaticThinking(false);
    settingsDialog.close();
    toast('Configuration saved', 'success');
  }

  // --- About dialog --------------------------------------------------------------------------------

  async function openAbout() {
    const status = $('aboutUpdateStatus');
    const download = $('aboutDownload');
    try {
      const info = (await call('GetAppInfo')) || {};
      applyLinks(info.links);
      $('aboutVersion').textContent = 'Version ' + textOf(info.version) + ' (Build ' + textOf(info.buildDate) + ')';
    } catch (err) {
      toast(messageOf(err), 'error');
      return;
    }
    status.hidden = false;
    status.className = 'about-update-status';
    status.textContent = 'Checking for updates\u2026';
    download.hidden = true;
    aboutDownloadUrl = '';
    if (!aboutDialog.open) aboutDialog.showModal();

    let update;
    try {
      update = (await call('CheckForUpdate')) || {};
    } catch (err) {
      toast(messageOf(err), 'error');
      return;
    }
    if (update.offline) {
      status.textContent = 'Could not check for updates.';
    } else if (update.updateAvailable) {
      status.textContent = 'Update available: ' + textOf(update.latest);
      status.classList.add('is-available');
      if (update.downloadUrl) {
        aboutDownloadUrl = String(update.downloadUrl);
        download.hidden = false;
      }
    } else if (update.latest) {
      status.textContent = 'You\u2019re up to date.';
    } else {
      status.hidden = true;
    }
  }

  // --- Clear dialog ---------------------------------------------------------------------------------

  function confirmClear() {
    render([]);
    showNowPlaying(null);
    clearDialog.close();
    toast('Results cleared', 'success');
  }

  // --- Addresses --------------------------------------------------------------------------------

  // The maker's address as the page shows it: without the scheme and a
  // trailing slash.
  function shownAddress(url) {
    return url.replace(/^https?:\/\//i, '').replace(/\/$/, '');
  }

  function applyLinks(given) {
    if (!given || typeof given !== 'object') return;
    links = {};
    for (const name of ['help', 'website', 'tinkerKeys', 'openaiKeys']) {
      if (typeof given[name] === 'string' && /^https?:\/\//i.test(given[name])) links[name] = given[name];
    }
    $('troubleshooting').href = links.help || '#';
    for (const a of [$('learnMore'), $('aboutWebsite')]) {
      a.href = links.website || '#';
      a.textContent = links.website ? shownAddress(links.website) : '';
    }
    $('apiKeyLink').href = links[PROVIDERS[apiKeyProvider].link] || '#';
  }

  async function loadLinks() {
    try {
      const info = await call('GetAppInfo');
      applyLinks(info && info.links);
    } catch (err) {
      // Without addresses the links stay inert; everything else works.
    }
  }

  // --- Start-up ---------------------------------------------------------------------------------------

  function findBridge() {
    const z = window.zevrun;
    return z && typeof z.call === 'function' && typeof z.on === 'function' ? z : null;
  }

  async function waitForBridge() {
    for (let look = 0; look < BRIDGE_LOOKS; look++) {
      const found = findBridge();
      if (found) return found;
      await new Promise((resolve) => setTimeout(resolve, BRIDGE_WAIT_MS));
    }
    throw new Error('The connection to Zevrun is unavailable. Restart Zevrun to try again.');
  }

  function showStartupFailure(err) {
    const line = $('startupError');
    line.textContent = withoutErrorPrefix(messageOf(err));
    line.hidden = false;
  }

  async function init() {
    try {
      bridge = await waitForBridge();
      bridge.on('zevrun:compact-mode', onCompactMode);
      loadLinks();
      settings = (await call('GetSettings')) || {};
      root.setAttribute('data-theme', settings.theme ? String(settings.theme) : 'light');
      render([]);
      if (!eventsSubscribed) {
        subscribeToTrackChanges();
        eventsSubscribed = true;
      }
      if (!autoDetectionStarted) {
        autoDetectionStarted = true;
        await call('StartAutoDetection');
      }
    } catch (err) {
      showStartupFailure(err);
    }
  }

  // --- Handlers -----------------------------------------------------------------------------------------

  function onLink(anchor, target) {
    anchor.addEventListener('click', (event) => {
      event.preventDefault();
      openURL(target());
    });
  }

  function closeButton(dialog, selector) {
    for (const button of dialog.querySelectorAll(selector)) {
      button.addEventListener('click', () => dialog.close());
    }
  }

  function attachHandlers() {
    $('windowMinimise').addEventListener('click', () => {
      if (bridge) Promise.resolve(bridge.minimise()).catch(() => {});
    });
    $('windowClose').addEventListener('click', () => {
      if (bridge) Promise.resolve(bridge.quit()).catch(() => {});
    });
    suggestBtn.addEventListener('click', () => {
      if (bridge) suggest();
    });
    $('settingsBtn').addEventListener('click', openSettings);
    $('aboutBtn').addEventListener('click', () => {
      if (bridge) openAbout();
    });

    onLink($('troubleshooting'), () => links.help);
    onLink($('learnMore'), () => links.website);
    onLink($('aboutWebsite'), () => links.website);
    onLink($('apiKeyLink'), () => links[PROVIDERS[apiKeyProvider].link]);

    list.addEventListener('click', (event) => {
      const li = rowOf(event.target);
      if (li) selectRow(li);
    });
    list.addEventListener('keydown', (event) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      const li = rowOf(event.target);
      if (!li || event.target !== li) return;
      event.preventDefault();
      li.click();
    });
    list.addEventListener('contextmenu', openMenu);
    document.addEventListener('click', (event) => {
      if (!menu.contains(event.target)) hideMenu();
    });
    window.addEventListener('blur', hideMenu);
    $('copyTrack').addEventListener('click', copyTrack);
    $('clearTracks').addEventListener('click', () => {
      hideMenu();
      clearDialog.showModal();
    });

    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') hideMenu();
      if (event.ctrlKey && event.key === ',') {
        event.preventDefault();
        openSettings();
      }
    });

    compactButton.addEventListener('pointerdown', compactPointerDown);
    compactButton.addEventListener('pointermove', compactPointerMove);
    compactButton.addEventListener('pointerup', compactPointerUp);
    compactButton.addEventListener('pointercancel', compactPointerUp);
    compactButton.addEventListener('click', compactClick);

    // The dialogs' forms never submit: their buttons act through the script.
    for (const form of document.querySelectorAll('dialog form')) {
      form.addEventListener('submit', (event) => event.preventDefault());
    }
    closeButton(settingsDialog, '.close, .secondary');
    closeButton(aboutDialog, '.about-close');
    closeButton(clearDialog, '.secondary');
    $('saveSettings').addEventListener('click', saveSettings);
    $('aiModel').addEventListener('change', () => updateAPIKeyProvider(true));
    $('toggleApiKey').addEventListener('click', () => setApiKeyVisibility(apiKeyField.type === 'password'));
    $('aboutDownload').addEventListener('click', () => openURL(aboutDownloadUrl));
    $('confirmClear').addEventListener('click', confirmClear);
  }

  attachHandlers();
  setApiKeyVisibility(false);
  init();
})();

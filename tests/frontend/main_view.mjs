// The main view: start-up, rows, events, Suggest, toasts, selection, the
// track menu, copying, Clear, the compact button and the keyboard.
import {
  check, same, calls, callNames, emit, started, rec, track, visionResult, LINKS,
} from './harness.mjs';

const AUTO = { autoSuggestTracks: true, tinkerApiKey: 'tk-1' };

async function state(page) {
  return page.evaluate(() => ({
    rows: document.querySelectorAll('#recommendations > li').length,
    empty: !document.getElementById('emptyState').hidden,
    bar: !document.getElementById('nowPlaying').hidden,
    song: document.getElementById('nowPlayingSong').textContent,
    artist: document.getElementById('nowPlayingArtist').textContent,
    thinking: document.getElementById('content').classList.contains('thinking'),
    overlayHidden: document.getElementById('thinkingOverlay').getAttribute('aria-hidden'),
    suggestDisabled: document.getElementById('suggestBtn').disabled,
    suggestText: document.getElementById('suggestBtn').textContent,
  }));
}

async function toastShown(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    const kinds = ['info-toast', 'success-toast', 'error-toast'].filter((k) => t.classList.contains(k));
    const message = t.querySelector('.toast-message');
    return { shown: t.classList.contains('show'), kinds, message: message ? message.textContent : null };
  });
}

async function startedWithRows(t, items, options = {}) {
  const o = await t.open(options);
  await started(o.page);
  await emit(o.page, 'zevrun:suggestions-ready', visionResult(items, track('Now', 'Playing')));
  return o;
}

const five = ['One', 'Two', 'Three', 'Four', 'Five'].map((s, i) => rec(s, 'Artist ' + (i + 1)));

export const checks = [
  ['start-up applies the theme, subscribes, then starts detection once', async (t) => {
    const { page } = await t.open({ settings: { theme: 'dark' } });
    await started(page);
    same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark', 'theme');
    const names = await callNames(page);
    const start = names.indexOf('StartAutoDetection');
    check(names.indexOf('GetSettings') < start, 'GetSettings comes before StartAutoDetection');
    const subscribed = await page.evaluate(() => window.__mock.calls.filter((c) => c[0] === 'on').map((c) => c[1][0]));
    for (const event of ['zevrun:track-changed', 'zevrun:track-stopped', 'zevrun:suggestions-ready',
      'zevrun:analysis-error', 'zevrun:compact-mode']) {
      check(subscribed.includes(event), `subscribed to ${event}`);
    }
    const onTrack = names.findIndex((n, i) => n === 'on' && i < start);
    check(onTrack >= 0, 'events are subscribed before StartAutoDetection');
    same((await calls(page, 'StartAutoDetection')).length, 1, 'StartAutoDetection calls');
    const s = await state(page);
    same([s.rows, s.empty, s.bar, s.thinking], [0, true, false, false], 'empty view after start-up');
    same(await page.evaluate(() => getComputedStyle(document.getElementById('recommendations')).getPropertyValue('--row-count').trim()), '1', 'row count of the empty list');
  }],

  ['start-up with an empty theme uses light', async (t) => {
    const { page } = await t.open({ settings: { theme: '' } });
    await started(page);
    same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'light', 'theme');
  }],

  ['start-up waits for a bridge that comes late', async (t) => {
    const { page } = await t.open({ bridge: { bridgeAfterMs: 1500 } });
    await started(page);
    same((await calls(page, 'GetSettings')).length, 1, 'GetSettings calls');
  }],

  ['start-up failures stop at their step and show the text', async (t) => {
    const cases = [
      { name: 'GetSettings fails', replies: { GetSettings: { error: 'Error: settings unreadable' } },
        text: 'settings unreadable', detection: 0, theme: null },
      { name: 'StartAutoDetection fails', replies: { StartAutoDetection: { error: 'Error:   watcher refused' } },
        text: 'watcher refused', detection: 1, theme: 'light' },
    ];
    for (const c of cases) {
      const { page } = await t.open({ replies: c.replies });
      await page.waitForFunction(() => !document.getElementById('startupError').hidden);
      same(await page.textContent('#startupError'), c.text, `${c.name}: text`);
      same((await calls(page, 'StartAutoDetection')).length, c.detection, `${c.name}: StartAutoDetection calls`);
      same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), c.theme, `${c.name}: theme`);
      // Without settings the Configuration dialog does not open.
      if (c.theme === null) {
        await page.keyboard.press('Control+Comma');
        same(await page.evaluate(() => document.getElementById('settingsDialog').open), false, `${c.name}: dialog`);
      }
    }
  }],

  ['start-up without a bridge gives up after about 4 s and says so', async (t) => {
    const { page } = await t.open({ bridge: { noBridge: true }, clock: true });
    await page.clock.runFor(3000);
    same(await page.evaluate(() => document.getElementById('startupError').hidden), true, 'still looking at 3 s');
    await page.clock.runFor(1500);
    await page.waitForFunction(() => !document.getElementById('startupError').hidden);
    const text = await page.textContent('#startupError');
    check(/unavailable/i.test(text), `message names the missing connection: ${text}`);
  }],

  ['row values: BPM, key, energy and the accessible label', async (t) => {
    const cases = [
      // [bpm, key, energy] -> [bpm text, key shown, badge colour or null, energy text, label]
      [127.5, ' 8a ', 72, '128', '8A', '#eb63c5', '72%', '128 BPM · 8a Key · 72% Energy'],
      [0, '', 0, '—', '—', null, '—', '— BPM · — Key · — Energy'],
      [99.4, '13A', 55.6, '99', '13A', null, '56%', '99 BPM · 13A Key · 56% Energy'],
      [120, '0A', -5, '120', '0A', null, '—', '120 BPM · 0A Key · — Energy'],
      [120.49, 'Am', 100, '120', 'AM', null, '100%', '120 BPM · Am Key · 100% Energy'],
      [null, null, null, '—', '—', null, '—', '— BPM · — Key · — Energy'],
      [128, '1A', 1, '128', '1A', '#4dd8b0', '1%', '128 BPM · 1A Key · 1% Energy'],
      [128, '12b', 50, '128', '12B', '#43d8c5', '50%', '128 BPM · 12b Key · 50% Energy'],
      [128, '5B', 50, '128', '5B', '#ffb39c', '50%', '128 BPM · 5B Key · 50% Energy'],
      [128, '01A', 50, '128', '01A', null, '50%', '128 BPM · 01A Key · 50% Energy'],
      [128, '10A', 50, '128', '10A', '#788ee5', '50%', '128 BPM · 10A Key · 50% Energy'],
    ];
    const items = cases.map(([bpm, key, energy], i) => {
      const r = rec('Song ' + i, 'Artist ' + i, { bpm, key, energy });
      if (bpm === null) { delete r.bpm; delete r.key; delete r.energy; }
      return r;
    });
    const { page } = await startedWithRows(t, items);
    const rows = await page.evaluate(() => [...document.querySelectorAll('#recommendations > li')].map((li) => {
      const mix = li.querySelector('.mix-data');
      const badge = mix.querySelector('.key-badge');
      const metrics = [...mix.querySelectorAll('.mix-metric')].map((m) => [m.querySelector('.mix-value').textContent, m.querySelector('.mix-label').textContent]);
      return {
        index: li.dataset.index, tab: li.tabIndex, rank: li.querySelector('.rank').textContent,
        song: li.querySelector('.track .song').textContent, artist: li.querySelector('.track .artist').textContent,
        metrics, label: mix.getAttribute('aria-label'),
        badge: badge ? { text: badge.textContent, title: badge.title, colour: badge.style.getPropertyValue('--key-color'),
          background: getComputedStyle(badge).backgroundColor } : null,
        text: mix.textContent,
      };
    }));
    same(rows.length, cases.length, 'rows');
    cases.forEach(([, , , bpm, key, colour, energy, label], i) => {
      const r = rows[i];
      same([r.index, r.tab, r.rank, r.song, r.artist], [String(i), 0, String(i + 1), 'Song ' + i, 'Artist ' + i], `row ${i} identity`);
      same(r.label, label, `row ${i} label`);
      same(r.metrics[0], [bpm, 'BPM'], `row ${i} BPM`);
      same(r.metrics[r.metrics.length - 1], [energy, 'Energy'], `row ${i} energy`);
      if (colour) {
        same(r.badge && [r.badge.text, r.badge.title, r.badge.colour], [key, 'Camelot key ' + key, colour], `row ${i} badge`);
        const [cr, cg, cb] = [1, 3, 5].map((p) => parseInt(colour.slice(p, p + 2), 16));
        same(r.badge.background, `rgb(${cr}, ${cg}, ${cb})`, `row ${i} badge colour drawn`);
        same(r.metrics.length, 2, `row ${i} has no key metric`);
      } else {
        same(r.badge, null, `row ${i} has no badge`);
        same(r.metrics[1], [key, 'Key'], `row ${i} key metric`);
      }
      check(r.text.split('·').length === 3, `row ${i} has two separators`);
    });
    same(await page.evaluate(() => document.getElementById('recommendations').style.getPropertyValue('--row-count')), String(cases.length), '--row-count');
  }],

  ['markup from the back end stays text and nothing runs', async (t) => {
    const evil = '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script><b>bold</b>';
    const attr = '" onmouseover="window.__pwned=3" x="';
    const { page } = await t.open();
    await started(page);
    await emit(page, 'zevrun:track-changed', track(evil, evil));
    const item = rec(evil, evil, { key: attr + evil, bpm: 120, energy: 50 });
    await emit(page, 'zevrun:suggestions-ready', visionResult([item], track(evil, attr), evil));
    await emit(page, 'zevrun:analysis-error', evil);
    await page.hover('#recommendations > li');
    await page.waitForTimeout(100);
    const got = await page.evaluate(() => ({
      pwned: window.__pwned,
      created: document.querySelectorAll('body img:not([src^="assets/"]), body script:not([src]), b').length,
      song: document.querySelector('#recommendations .song').textContent,
      keyMetric: document.querySelectorAll('#recommendations .mix-metric')[1].querySelector('.mix-value').textContent,
      label: document.querySelector('#recommendations .mix-data').getAttribute('aria-label'),
      barSong: document.getElementById('nowPlayingSong').textContent,
      barArtist: document.getElementById('nowPlayingArtist').textContent,
      toast: document.querySelector('#toast .toast-message').textContent,
    }));
    same(got.pwned, undefined, 'no script ran');
    same(got.created, 0, 'no element was created from the texts');
    same(got.song, evil, 'song shown literally');
    same(got.keyMetric, (attr + evil).trim().toUpperCase(), 'key shown literally');
    check(got.label.includes(attr.trim()), 'label holds the text as given');
    same([got.barSong, got.barArtist], [evil, attr], 'now-playing texts');
    same(got.toast, evil, 'toast text');
  }],

  ['track changes with and without automatic suggestions', async (t) => {
    const cases = [
      { name: 'automatic with a Tinker key', settings: AUTO, thinking: true },
      { name: 'automatic with an OpenAI model and key', settings: { autoSuggestTracks: true, aiModel: 'GPT-5.5', openaiApiKey: 'sk' }, thinking: true },
      { name: 'automatic without the chosen provider key', settings: { autoSuggestTracks: true, aiModel: 'gpt-5.5', tinkerApiKey: 'tk' }, thinking: false },
      { name: 'not automatic', settings: { autoSuggestTracks: false, tinkerApiKey: 'tk' }, thinking: false },
    ];
    for (const c of cases) {
      const { page } = await startedWithRows(t, five, { settings: c.settings });
      // A thinking state left over from before must end when not automatic.
      await page.evaluate(() => document.getElementById('suggestBtn').setAttribute('disabled', ''));
      await emit(page, 'zevrun:track-changed', track('Next Song', 'Next Artist'));
      const s = await state(page);
      same([s.bar, s.song, s.artist], [true, 'Next Song', 'Next Artist'], `${c.name}: bar`);
      same(s.thinking, c.thinking, `${c.name}: thinking`);
      same(s.overlayHidden, c.thinking ? 'false' : 'true', `${c.name}: overlay aria-hidden`);
      same([s.suggestDisabled, s.suggestText], c.thinking ? [true, 'Thinking...'] : [false, 'Suggest tracks'], `${c.name}: Suggest button`);
      same(s.rows, c.thinking ? 0 : 5, `${c.name}: rows`);
      same(s.empty, false, `${c.name}: empty state`);
    }
  }],

  ['track stopped, suggestions ready and analysis error', async (t) => {
    const { page } = await t.open({ settings: AUTO });
    await started(page);
    await emit(page, 'zevrun:track-changed', track('A', 'B'));
    check((await state(page)).thinking, 'thinking after an automatic track change');
    await emit(page, 'zevrun:suggestions-ready', visionResult(five, track('A', 'B'), 'Detected by Serato.'));
    let s = await state(page);
    same([s.rows, s.bar, s.song, s.thinking, s.suggestDisabled, s.empty], [5, true, 'A', false, false, false], 'after suggestions-ready');
    same(await toastShown(page), { shown: true, kinds: ['info-toast'], message: 'Detected by Serato.' }, 'notice toast');

    await emit(page, 'zevrun:track-stopped');
    s = await state(page);
    same([s.bar, s.song, s.rows], [false, '', 5], 'after track-stopped the list stays');

    await emit(page, 'zevrun:track-changed', track('C', 'D'));
    await emit(page, 'zevrun:analysis-error', 'Error: model timed out');
    s = await state(page);
    same([s.thinking, s.suggestDisabled, s.bar], [false, false, true], 'after analysis-error');
    same(await toastShown(page), { shown: true, kinds: ['error-toast'], message: 'model timed out' }, 'error toast');

    // A result without a list and a track without a title: empty list, no bar.
    await emit(page, 'zevrun:suggestions-ready', { currentTrack: track('', 'Someone'), recommendations: null, source: '', notice: '' });
    s = await state(page);
    same([s.rows, s.bar, s.empty, s.thinking], [0, false, true, false], 'after an empty result');
  }],

  ['Suggest tracks: thinking, then the result', async (t) => {
    const { page } = await t.open({ replies: { SuggestTracks: { pending: true } } });
    await started(page);
    await emit(page, 'zevrun:track-changed', track('Old', 'Old'));
    await page.click('#suggestBtn');
    let s = await state(page);
    same([s.suggestDisabled, s.suggestText, s.thinking, s.bar, s.rows, s.empty], [true, 'Thinking...', true, false, 0, false], 'while thinking');
    await page.evaluate((r) => window.__mock.settle('SuggestTracks', { value: r }),
      visionResult(five.slice(0, 3), track('Playing', 'Now'), 'Found with the media session.'));
    await page.waitForFunction(() => !document.getElementById('suggestBtn').disabled);
    s = await state(page);
    same([s.suggestText, s.thinking, s.rows, s.bar, s.song, s.artist], ['Suggest tracks', false, 3, true, 'Playing', 'Now'], 'after success');
    same(await toastShown(page), { shown: true, kinds: ['info-toast'], message: 'Found with the media session.' }, 'notice toast');
  }],

  ['Suggest tracks: a failure leaves an empty view and an error toast', async (t) => {
    const { page } = await startedWithRows(t, five, { replies: { SuggestTracks: { error: 'Error: no playing track detected: nothing found' } } });
    await page.click('#suggestBtn');
    await page.waitForFunction(() => !document.getElementById('suggestBtn').disabled);
    const s = await state(page);
    same([s.rows, s.bar, s.thinking, s.empty, s.suggestText], [0, false, false, true, 'Suggest tracks'], 'after failure');
    same(await toastShown(page), { shown: true, kinds: ['error-toast'], message: 'no playing track detected: nothing found' }, 'error toast');
  }],

  ['toasts: kinds, replacement and the 6,000 ms hide', async (t) => {
    const { page } = await t.open({ clock: true });
    await started(page);
    // Toasts are the page's own; the clipboard and the Clear dialog raise them.
    // Here they come from events and the page's responses to them.
    const kinds = [
      ['zevrun:analysis-error', 'x', ['error-toast']],
      ['zevrun:suggestions-ready', visionResult([], track('', ''), 'note'), ['info-toast']],
    ];
    for (const [event, payload, want] of kinds) {
      await emit(page, event, payload);
      same((await toastShown(page)).kinds, want, `${event}: kind`);
      const icon = await page.evaluate(() => document.querySelector('#toast .toast-icon svg') !== null);
      check(icon, `${event}: icon`);
    }
    await page.clock.runFor(5000);
    await emit(page, 'zevrun:analysis-error', 'second');
    await page.clock.runFor(5999);
    same((await toastShown(page)).shown, true, 'shown 5,999 ms after the last toast');
    await page.clock.runFor(1);
    same((await toastShown(page)).shown, false, 'hidden at 6,000 ms');
  }],

  ['toast kinds, as the page asks for them', async (t) => {
    // Clear gives "success", a failed copy "error", a notice "info".
    const { page } = await startedWithRows(t, five, { permissions: ['clipboard-read', 'clipboard-write'] });
    await page.click('#recommendations > li:nth-child(2)', { button: 'right' });
    await page.click('#clearTracks');
    await page.click('#confirmClear');
    const t1 = await toastShown(page);
    same([t1.kinds, t1.message], [['success-toast'], 'Results cleared'], 'success toast');
    const classes = await page.evaluate(() => document.getElementById('toast').className.split(/\s+/).sort());
    same(classes, ['show', 'success-toast', 'toast'], 'exactly one kind class');
  }],

  ['rows are selected by click, Enter and Space', async (t) => {
    const { page } = await startedWithRows(t, five);
    const selected = () => page.evaluate(() => [...document.querySelectorAll('#recommendations > li.selected')].map((li) => li.dataset.index));
    await page.click('#recommendations > li:nth-child(2) .artist');
    same(await selected(), ['1'], 'click');
    await page.focus('#recommendations > li:nth-child(4)');
    await page.keyboard.press('Enter');
    same(await selected(), ['3'], 'Enter');
    await page.focus('#recommendations > li:nth-child(5)');
    const scrolled = await page.evaluate(() => {
      const li = document.querySelector('#recommendations > li:nth-child(5)');
      const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      li.dispatchEvent(e);
      return e.defaultPrevented;
    });
    same(await selected(), ['4'], 'Space');
    check(scrolled, 'Space does not scroll the page');
  }],

  ['the track menu: placement, Copy disabled without a row, closing', async (t) => {
    const { page } = await startedWithRows(t, five);
    const menu = () => page.evaluate(() => {
      const m = document.getElementById('trackContextMenu');
      return { shown: m.classList.contains('show'), left: m.style.left, top: m.style.top,
        copy: document.getElementById('copyTrack').disabled, clear: document.getElementById('clearTracks').disabled,
        selected: [...document.querySelectorAll('#recommendations > li.selected')].map((li) => li.dataset.index) };
    });
    await page.mouse.click(60, 150, { button: 'right' });
    let m = await menu();
    same([m.shown, m.left, m.top, m.copy, m.clear], [true, '60px', '150px', false, false], 'menu at the pointer');
    check(m.selected.length === 1, 'the row under the pointer is selected');
    await page.keyboard.press('Escape');
    same((await menu()).shown, false, 'Escape hides it');

    const size = page.viewportSize();
    await page.mouse.click(size.width - 2, size.height - 60, { button: 'right' });
    m = await menu();
    same([m.left, m.top], [`${size.width - 124}px`, `${size.height - 72}px`], 'menu kept inside at the corner');
    await page.mouse.click(20, 20);
    same((await menu()).shown, false, 'a click outside hides it');

    // No rows, a track playing: the list's area still opens the menu.
    await emit(page, 'zevrun:suggestions-ready', visionResult([], track('Playing', 'Now')));
    same((await state(page)).empty, false, 'empty state hidden while a track plays');
    await page.mouse.click(size.width - 3, 200, { button: 'right' });
    m = await menu();
    same([m.shown, m.copy, m.clear, m.left], [true, true, false, `${size.width - 124}px`], 'no row: Copy disabled, Clear enabled');
    await page.evaluate(() => window.dispatchEvent(new Event('blur')));
    same((await menu()).shown, false, 'losing the focus hides it');
  }],

  ['Copy writes "song - artist" to the clipboard', async (t) => {
    const { page } = await startedWithRows(t, five, { permissions: ['clipboard-read', 'clipboard-write'] });
    await page.click('#recommendations > li:nth-child(3)', { button: 'right' });
    await page.click('#copyTrack');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    same(await page.evaluate(() => navigator.clipboard.readText()), 'Three - Artist 3', 'clipboard');
    const t1 = await toastShown(page);
    same([t1.kinds, t1.message], [['success-toast'], 'Track copied'], 'toast');
    same(await page.evaluate(() => document.getElementById('trackContextMenu').classList.contains('show')), false, 'menu hidden');
  }],

  ['a failed copy says so', async (t) => {
    const { page } = await startedWithRows(t, five);
    await page.evaluate(() => {
      Object.defineProperty(navigator.clipboard, 'writeText', { value: () => Promise.reject(new Error('denied')) });
    });
    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#copyTrack');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    const t1 = await toastShown(page);
    same([t1.kinds, t1.message], [['error-toast'], 'Could not copy track'], 'toast');
  }],

  ['the Clear dialog', async (t) => {
    const { page } = await startedWithRows(t, five);
    const open = () => page.evaluate(() => document.getElementById('clearDialog').open);
    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#clearTracks');
    same(await open(), true, 'opened from the menu');
    await page.click('#clearDialog .secondary');
    same(await open(), false, 'Cancel closes it');
    same((await state(page)).rows, 5, 'Cancel keeps the list');

    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#clearTracks');
    await page.keyboard.press('Escape');
    same(await open(), false, 'Escape closes it');

    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#clearTracks');
    await page.click('#confirmClear');
    const s = await state(page);
    same([await open(), s.rows, s.bar, s.empty], [false, 0, false, true], 'Clear empties the view');
  }],

  ['the compact button: mode classes and the 3-pixel rule', async (t) => {
    const { page } = await t.open({ settings: AUTO });
    await started(page);
    const look = () => page.evaluate(() => ({
      compact: document.documentElement.classList.contains('compact-window'),
      classes: [...document.getElementById('compactMode').classList].filter((c) => c !== 'compact-mode-button').sort(),
    }));
    await emit(page, 'zevrun:compact-mode', true);
    same(await look(), { compact: true, classes: ['compact-entering'] }, 'entering compact mode');
    await emit(page, 'zevrun:track-changed', track('A', 'B'));
    same((await look()).classes, ['compact-entering', 'generating'], 'thinking turns the rim on');
    await emit(page, 'zevrun:compact-mode', false);
    same(await look(), { compact: false, classes: [] }, 'leaving compact mode');
    await emit(page, 'zevrun:compact-mode', true);
    same((await look()).classes, ['compact-entering', 'generating'], 'entering while thinking');
    await emit(page, 'zevrun:track-stopped');
    same((await look()).classes, ['compact-entering'], 'the rim goes when thinking ends');

    // At the button's centre: while its entering animation scales it up from
    // 78 %, a point near the edge is not on it yet.
    const [cx, cy] = await page.evaluate(() => {
      const r = document.getElementById('compactMode').getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
    });
    const press = async (dx, dy) => {
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + dx, cy + dy, { steps: 3 });
      await page.mouse.up();
    };
    const counts = async () => ({ drag: (await calls(page, 'StartCompactDrag')).length, restore: (await calls(page, 'RestoreWindow')).length });
    // The click the pointer makes may reach the page a moment after the
    // mouse is up: wait until the call that should come has come (or time
    // runs out), then compare everything.
    const settle = (name, count) => page.waitForFunction(([n, c]) =>
      window.__mock.calls.filter((x) => x[0] === n).length >= c, [name, count], { timeout: 5000 }).catch(() => {});
    await press(3, 0);
    await settle('RestoreWindow', 1);
    same(await counts(), { drag: 0, restore: 1 }, 'exactly 3 px is a click');
    await press(3, 3);
    await settle('StartCompactDrag', 1);
    same(await counts(), { drag: 1, restore: 1 }, 'more than 3 px drags and the click does not restore');
    await press(0, 0);
    await settle('RestoreWindow', 2);
    same(await counts(), { drag: 1, restore: 2 }, 'the next plain click restores');
  }],

  ['window buttons, links and Ctrl+,', async (t) => {
    const { page } = await t.open();
    await started(page);
    await page.waitForFunction(() => document.getElementById('learnMore').textContent !== '');
    await page.click('#windowMinimise');
    await page.click('#windowClose');
    await page.click('#troubleshooting');
    await page.click('#learnMore');
    same(await calls(page, 'shell.Minimise'), [[]], 'minimise');
    same(await calls(page, 'shell.Quit'), [[]], 'quit');
    same(await calls(page, 'shell.OpenURL'), [[LINKS.help], [LINKS.website]], 'links open in the browser');
    same(await page.textContent('#learnMore'), 'maker.example.test', 'the maker\'s address as text');
    same(page.url().includes('#'), false, 'the page did not navigate');
    await page.keyboard.press('Control+Comma');
    same(await page.evaluate(() => document.getElementById('settingsDialog').open), true, 'Ctrl+, opens the Configuration');
  }],
];

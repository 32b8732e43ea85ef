// The looks that make each theme recognisable and the style rules with logic,
// read back with getComputedStyle.
import { check, same, emit, started, settled, rec, track, visionResult, rgb } from './harness.mjs';

// (element, property) -> selector, property and an optional preparation.
const ELEMENTS = {
  'page background': ['body', 'background-color'],
  'card background': ['.window-card', 'background-color'],
  'accent': ['#suggestBtn', 'background-color'],
  'row border': ['#recommendations > li:first-child', 'border-bottom-color'],
  'row text': ['#recommendations > li:first-child', 'color'],
  'selected row background': ['#recommendations > li.selected', 'background-color'],
  'selected row bar': ['#recommendations > li.selected', 'box-shadow'],
  'artist': ['#recommendations .artist', 'color'],
  'metric value': ['#recommendations .mix-value', 'color'],
  'metric label': ['#recommendations .mix-label', 'color'],
  'now-playing border': ['#nowPlaying', 'border-top-color'],
  'now-playing background': ['#nowPlaying', 'background-color'],
  'now-playing text': ['#nowPlaying', 'color'],
  'now-playing icon': ['.now-playing-icon', 'background-color'],
  'now-playing label': ['.source-track-label', 'color'],
  'info toast background': ['#toast.info-toast', 'background-color'],
  'success toast background': ['#toast.success-toast', 'background-color'],
  'success toast text': ['#toast.success-toast', 'color'],
  'error toast bar': ['#toast.error-toast', 'border-left-color'],
  'error toast background': ['#toast.error-toast', 'background-color'],
  'error toast text': ['#toast.error-toast', 'color'],
  'menu background': ['#trackContextMenu', 'background-color'],
  'menu border': ['#trackContextMenu', 'border-top-color'],
  'Clear dialog background': ['#clearDialog', 'background-color'],
  'Clear dialog text': ['#clearDialog', 'color'],
  'About surface': ['#aboutDialog', 'background-color'],
  'About accent': ['#aboutWebsite', 'color'],
  'Configuration background': ['#settingsDialog', 'background-color'],
  'Configuration text': ['#settingsDialog', 'color'],
  'Configuration Save': ['#saveSettings', 'background-color'],
  'empty heading': ['#emptyStateTitle', 'color'],
  'badge background': ['.software-badges li', 'background-color'],
};

const LIGHT = {
  'page background': '#19191f', 'card background': '#fff', 'accent': '#00ab69', 'row border': '#e8e8ed',
  'row text': '#090a12', 'selected row background': '#eefaf5', 'selected row bar': '#00ab69', 'artist': '#7e7e91',
  'metric value': '#171920', 'metric label': '#747782', 'now-playing border': '#dce8e2',
  'now-playing background': '#effaf5', 'now-playing text': '#101b16', 'now-playing icon': '#00ab69',
  'now-playing label': '#008b57', 'info toast background': '#19191fee', 'success toast background': '#f2fbf7',
  'success toast text': '#126844', 'error toast bar': '#c93742', 'error toast background': '#fff',
  'error toast text': '#8e2630', 'menu background': '#fff', 'menu border': '#dedee4',
  'Clear dialog background': '#fff', 'Clear dialog text': '#11121a', 'About surface': '#fff', 'About accent': '#00ab69',
  'Configuration background': '#fff', 'Configuration text': '#11121a', 'Configuration Save': '#00ab69',
  'empty heading': '#202229', 'badge background': '#f5f6f7',
};

// Only what differs from the light theme.
const THEMES = {
  light: {},
  dark: {
    'page background': '#17181c', 'card background': '#222329', 'row border': '#34353d', 'row text': '#f5f5f7',
    'selected row background': '#29352f', 'artist': '#a2a3ad', 'metric value': '#fff', 'metric label': '#a9abb4',
    'now-playing border': '#355247', 'now-playing background': '#25372f', 'now-playing text': '#f3f8f5',
    'now-playing label': '#5ce0a8', 'success toast background': '#24352e', 'success toast text': '#91e4bd',
    'error toast bar': '#e0525d', 'error toast background': '#292a30', 'error toast text': '#ff9aa2',
    'menu background': '#292a30', 'menu border': '#3b3c44', 'Clear dialog background': '#24252b',
    'Clear dialog text': '#f5f5f7', 'About surface': '#19191f', 'About accent': '#5ce0a8', 'empty heading': '#f4f5f6',
    'badge background': '#292a30',
  },
  red: {
    'page background': '#170e12', 'card background': '#23181c', 'accent': '#d93653', 'row border': '#3b2a30',
    'row text': '#f7f4f5', 'selected row background': '#392229', 'selected row bar': '#e23a58', 'artist': '#aaa4aa',
    'metric value': '#fff', 'metric label': '#aaa4aa', 'now-playing border': '#65303e', 'now-playing background': '#3a2028',
    'now-playing text': '#fff5f7', 'now-playing icon': '#dc3856', 'now-playing label': '#ff8095',
    'success toast background': '#36232a', 'success toast text': '#ff9aac', 'error toast bar': '#ff5872',
    'error toast background': '#302027', 'error toast text': '#ff9aac', 'menu background': '#2d2025',
    'menu border': '#49323a', 'Clear dialog background': '#2b1e23', 'Clear dialog text': '#f8f3f5',
    'About surface': '#23181c', 'About accent': '#ff6d86', 'Configuration Save': '#d93653', 'empty heading': '#fff5f7',
    'badge background': '#302027',
  },
  'red-light': {
    'page background': '#f0e4e8', 'accent': '#d93653', 'row border': '#eee0e4', 'selected row background': '#fff0f4',
    'selected row bar': '#d93653', 'now-playing border': '#efc7d0', 'now-playing background': '#fff0f4',
    'now-playing text': '#28151b', 'now-playing icon': '#d93653', 'now-playing label': '#bd2944',
    'success toast background': '#fff4f6', 'success toast text': '#9f243d', 'About surface': '#fff7f9',
    'About accent': '#c82f4b', 'Configuration Save': '#d93653', 'badge background': '#fff4f6',
  },
  orange: {
    'page background': '#17110c', 'card background': '#231b14', 'accent': '#e98220', 'row border': '#3d3024',
    'row text': '#faf5ef', 'selected row background': '#392a1d', 'selected row bar': '#f28c28', 'artist': '#aea69e',
    'metric value': '#fff', 'metric label': '#aea69e', 'now-playing border': '#6b4927', 'now-playing background': '#3b2918',
    'now-playing text': '#fff8f1', 'now-playing icon': '#e98220', 'now-playing label': '#ffb35f',
    'success toast background': '#382a1e', 'success toast text': '#ffc27f', 'error toast bar': '#ff6b55',
    'error toast background': '#30231b', 'error toast text': '#ffac9f', 'menu background': '#2d241c',
    'menu border': '#4d3b2b', 'Clear dialog background': '#2b221a', 'Clear dialog text': '#faf5ef',
    'About surface': '#231b14', 'About accent': '#ff9e42', 'Configuration Save': '#e98220', 'empty heading': '#fff8f1',
    'badge background': '#30251b',
  },
  'orange-light': {
    'page background': '#f1e8dd', 'accent': '#e98220', 'row border': '#eee4d8', 'selected row background': '#fff4e8',
    'selected row bar': '#e98220', 'now-playing border': '#efd5b7', 'now-playing background': '#fff3e6',
    'now-playing text': '#291c10', 'now-playing icon': '#e98220', 'now-playing label': '#bf6511',
    'success toast background': '#fff7ee', 'success toast text': '#a8570e', 'About surface': '#fffaf4',
    'About accent': '#c96b13', 'Configuration Save': '#e98220', 'badge background': '#fff7ee',
  },
};

const three = [rec('One', 'A', { key: '8A' }), rec('Two', 'B'), rec('Three', 'C')];

// Reads every element of the table; the toast is read in each of its kinds.
async function readTheme(page) {
  return page.evaluate((elements) => {
    const out = {};
    const toast = document.getElementById('toast');
    for (const [name, [selector, property]] of Object.entries(elements)) {
      const kind = /^(info|success|error) toast/.exec(name);
      if (kind) toast.className = `toast ${kind[1]}-toast show`;
      const node = document.querySelector(selector);
      out[name] = node ? getComputedStyle(node).getPropertyValue(property) : `no ${selector}`;
    }
    return out;
  }, ELEMENTS);
}

async function themedPage(t, theme, options = {}) {
  const o = await t.open({ settings: { theme }, ...options });
  await started(o.page);
  await emit(o.page, 'zevrun:suggestions-ready', visionResult(three, track('Now', 'Playing')));
  await o.page.click('#recommendations > li:nth-child(2)');
  await o.page.mouse.move(1, 200);
  await settled(o.page);
  return o;
}

export const checks = [
  ['the colours of each theme', async (t) => {
    const failures = [];
    for (const [theme, own] of Object.entries(THEMES)) {
      const { page } = await themedPage(t, theme);
      // The menu and the dialogs are read while hidden or closed: their
      // colours do not depend on being shown.
      const got = await readTheme(page);
      const want = { ...LIGHT, ...own };
      for (const [name, hex] of Object.entries(want)) {
        const value = got[name];
        const expected = rgb(hex);
        const ok = name === 'selected row bar' ? value.includes(expected) && / 3px 0px 0px 0px inset$/.test(value) : value === expected;
        if (!ok) failures.push(`${theme} ${name}: got ${value}, want ${expected}`);
      }
    }
    check(failures.length === 0, failures.join('; '));
  }],

  ['the card has side and bottom borders only in the light themes', async (t) => {
    const cases = [['light', '1px'], ['red-light', '1px'], ['orange-light', '1px'], ['dark', '0px'], ['red', '0px'], ['orange', '0px']];
    for (const [theme, width] of cases) {
      const { page } = await t.open({ settings: { theme } });
      await started(page);
      const b = await page.evaluate(() => { const s = getComputedStyle(document.querySelector('.window-card')); return [s.borderLeftWidth, s.borderRightWidth, s.borderBottomWidth, s.borderTopWidth]; });
      same(b, [width, width, width, '0px'], `${theme} borders`);
    }
    // Before a theme is set (start-up failed): light colours, no borders.
    const { page } = await t.open({ replies: { GetSettings: { error: 'no settings' } } });
    await page.waitForFunction(() => !document.getElementById('startupError').hidden);
    const got = await page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.window-card'));
      return [document.documentElement.hasAttribute('data-theme'), s.borderLeftWidth, s.backgroundColor, getComputedStyle(document.getElementById('suggestBtn')).backgroundColor];
    });
    same(got, [false, '0px', rgb('#fff'), rgb('#00ab69')], 'no theme');
  }],

  ['the Configuration dialog stays light; its focus and switch follow the theme', async (t) => {
    const cases = [['dark', '#00ab69', '#00ab6918'], ['red', '#dc3856', '#dc385626'], ['orange', '#e98220', '#e9822026']];
    for (const [theme, focus, ring] of cases) {
      const { page } = await t.open({ settings: { theme, autoSuggestTracks: true } });
      await started(page);
      await page.click('#settingsBtn');
      await page.focus('#bpmTolerance');
      const got = await page.evaluate(() => {
        const field = getComputedStyle(document.getElementById('bpmTolerance'));
        const label = getComputedStyle(document.querySelector('#settingsDialog .field-row label'));
        const track = getComputedStyle(document.querySelector('.toggle-track'));
        return [getComputedStyle(document.getElementById('settingsDialog')).backgroundColor, label.color,
          field.backgroundColor, field.borderTopColor, field.boxShadow, track.backgroundColor];
      });
      same(got.slice(0, 3), [rgb('#fff'), rgb('#555663'), rgb('#fff')], `${theme}: light dialog`);
      same(got[3], rgb(focus), `${theme}: focus border`);
      check(got[4].includes(rgb(ring)) && got[4].includes('0px 0px 0px 2px'), `${theme}: focus ring ${got[4]}`);
      same(got[5], rgb(THEMES[theme].accent || LIGHT.accent), `${theme}: switch on`);
    }
  }],

  ['the rows share the content\'s height equally', async (t) => {
    for (const n of [3, 10]) {
      const { page } = await t.open();
      await started(page);
      await emit(page, 'zevrun:suggestions-ready', visionResult(Array.from({ length: n }, (_, i) => rec('S' + i, 'A' + i)), track('', '')));
      const got = await page.evaluate(() => ({
        content: document.getElementById('content').getBoundingClientRect().height,
        rows: [...document.querySelectorAll('#recommendations > li')].map((li) => li.getBoundingClientRect().height),
      }));
      for (const [i, h] of got.rows.entries()) {
        check(Math.abs(h - got.content / n) < 1, `${n} rows: row ${i} is ${h} px of ${got.content}`);
      }
    }
  }],

  ['thinking blurs the list and shows the overlay', async (t) => {
    const { page } = await themedPage(t, 'light', { settings: { theme: 'light', autoSuggestTracks: true, tinkerApiKey: 'tk' } });
    await emit(page, 'zevrun:track-changed', track('A', 'B'));
    await settled(page);
    const got = await page.evaluate(() => {
      const list = getComputedStyle(document.getElementById('recommendations'));
      const overlay = getComputedStyle(document.getElementById('thinkingOverlay'));
      const spinner = getComputedStyle(document.querySelector('.spinner'));
      return [list.filter, list.pointerEvents, overlay.visibility, overlay.opacity, spinner.borderTopColor, spinner.borderRightColor, spinner.animationDuration];
    });
    same(got, ['blur(4px)', 'none', 'visible', '1', rgb('#00ab69'), rgb('#cfe9de'), '0.75s'], 'thinking');
  }],

  ['compact mode shows only the round button', async (t) => {
    const { page } = await t.open({ viewport: { width: 82, height: 82 } });
    await started(page);
    await emit(page, 'zevrun:compact-mode', true);
    const got = await page.evaluate(() => {
      const button = document.getElementById('compactMode');
      const ring = getComputedStyle(document.querySelector('.compact-ring'));
      return {
        card: getComputedStyle(document.querySelector('.window-card')).display,
        toast: getComputedStyle(document.getElementById('toast')).display,
        body: getComputedStyle(document.body).backgroundColor,
        button: [button.offsetWidth, button.offsetHeight],
        radius: ring.borderRadius,
        entering: getComputedStyle(document.getElementById('compactMode')).animationName,
      };
    });
    same(got, { card: 'none', toast: 'none', body: 'rgba(0, 0, 0, 0)', button: [82, 82], radius: '50%', entering: 'compact-enter' }, 'compact');
  }],

  ['reduced motion stops the equaliser and the compact ring, not the spinner', async (t) => {
    for (const [motion, eq, ring, enter] of [['no-preference', 'equaliser', 'compact-ring-turn', 'compact-enter'], ['reduce', 'none', 'none', 'none']]) {
      const { page } = await t.open({ reducedMotion: motion, settings: { autoSuggestTracks: true, tinkerApiKey: 'tk' } });
      await started(page);
      await emit(page, 'zevrun:track-changed', track('A', 'B'));
      await emit(page, 'zevrun:compact-mode', true);
      const got = await page.evaluate(() => [
        getComputedStyle(document.querySelector('.eq-bar')).animationName,
        getComputedStyle(document.querySelector('.compact-ring'), '::before').animationName,
        getComputedStyle(document.getElementById('compactMode')).animationName,
        getComputedStyle(document.querySelector('.spinner')).animationName,
        getComputedStyle(document.querySelector('.compact-ring'), '::before').opacity,
      ]);
      same(got, [eq, ring, enter, 'spin', '1'], `motion ${motion}`);
    }
  }],

  ['key badges and the info toast look the same in every theme', async (t) => {
    for (const theme of ['light', 'orange']) {
      const { page } = await themedPage(t, theme);
      const got = await page.evaluate(() => {
        const badge = getComputedStyle(document.querySelector('.key-badge'));
        const header = getComputedStyle(document.getElementById('appHeader'));
        const bar = getComputedStyle(document.querySelector('.window-titlebar'));
        return [badge.color, badge.backgroundColor, badge.height, header.backgroundColor, bar.backgroundColor, bar.height];
      });
      same(got, [rgb('#15161b'), rgb('#eb63c5'), '16px', rgb('#19191f'), rgb('#121218'), '30px'], theme);
    }
  }],
];

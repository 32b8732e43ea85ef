// Renders the page in each theme and state into PNG files for review:
//   node screenshots.mjs <output folder>
// The window's size is 419 by 538; the compact button is 82 by 82.
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, startServer, openPage, started, settled, emit, rec, track, visionResult, WINDOW } from './harness.mjs';

const out = process.argv[2];
if (!out) {
  console.error('usage: node screenshots.mjs <output folder>');
  process.exit(2);
}
fs.mkdirSync(out, { recursive: true });

const THEMES = ['light', 'dark', 'red', 'red-light', 'orange', 'orange-light'];
const FIVE = [
  rec('Strobe Lights', 'Nova Kestrel', { bpm: 124, key: '8A', energy: 74 }),
  rec('Midnight Circuit (Extended Mix)', 'Lumen & The Tides', { bpm: 125.6, key: '9A', energy: 78 }),
  rec('Velvet Undertow', 'Kairo Blue', { bpm: 123, key: '7A', energy: 69 }),
  rec('Arcadia', 'Sable Wren', { bpm: 126, key: '8B', energy: 81 }),
  rec('Low Orbit', 'Teo Marlowe', { bpm: 122, key: 'Am', energy: 0 }),
];
const NOW = track('Afterglow Drive', 'Mira Solenne');
const UPDATE = { current: '1.0.55', latest: '1.0.60', updateAvailable: true, downloadUrl: 'https://zevrun.com/download', offline: false };

const STATES = {
  empty: async () => {},
  list: async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW));
    await page.click('#recommendations > li:nth-child(2)');
  },
  thinking: async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW));
    await emit(page, 'zevrun:track-changed', NOW);
  },
  'toast-info': async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW, 'Detected from Serato DJ history; audio analysis included.'));
  },
  'toast-success': async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW));
    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#clearTracks');
    await page.click('#confirmClear');
  },
  'toast-error': async (page) => {
    await emit(page, 'zevrun:analysis-error', 'Error: recommendation analysis unavailable: Tinker request timed out');
  },
  menu: async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW));
    await page.click('#recommendations > li:nth-child(3)', { button: 'right', position: { x: 150, y: 20 } });
  },
  settings: async (page) => {
    await page.click('#settingsBtn');
    await page.focus('#apiKey');
  },
  about: async (page) => {
    await page.click('#aboutBtn');
    await page.waitForFunction(() => !document.getElementById('aboutDownload').hidden);
  },
  clear: async (page) => {
    await emit(page, 'zevrun:suggestions-ready', visionResult(FIVE, NOW));
    await page.click('#recommendations > li:nth-child(1)', { button: 'right' });
    await page.click('#clearTracks');
  },
  compact: async (page) => {
    await emit(page, 'zevrun:compact-mode', true);
  },
  'compact-thinking': async (page) => {
    await emit(page, 'zevrun:track-changed', NOW);
    await emit(page, 'zevrun:compact-mode', true);
  },
};

const { server, url } = await startServer();
const browser = await launchBrowser();
let written = 0;
try {
  for (const theme of THEMES) {
    for (const [name, prepare] of Object.entries(STATES)) {
      const compact = name.startsWith('compact');
      const { page, context } = await openPage({ browser, url }, {
        viewport: compact ? { width: 82, height: 82 } : WINDOW,
        settings: { theme, autoSuggestTracks: true, tinkerApiKey: 'tk-example-0000' },
        replies: { CheckForUpdate: { value: UPDATE } },
      });
      await started(page);
      await page.waitForFunction(() => document.getElementById('learnMore').textContent !== '');
      await prepare(page);
      await settled(page);
      const file = path.join(out, `${theme}-${name}.png`);
      await page.screenshot({ path: file, omitBackground: compact });
      await context.close();
      written++;
    }
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`wrote ${written} screenshots to ${out}`);

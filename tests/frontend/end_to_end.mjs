// The page in browser mode with the real back end: zevrun --browser serves
// the built-in page with its real bridge, and keeps its settings in this
// run's own folder.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Skip, check, same, tempDir } from './harness.mjs';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Starts the app with settings written beforehand; resolves to its page
// address (the first line it prints), the settings file and a stop function.
async function startApp(app, settings) {
  const dir = tempDir('zevrun-page-e2e-');
  const config = path.join(dir, 'config');
  const file = path.join(config, 'Zevrun', 'config.json');
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  fs.writeFileSync(file, JSON.stringify(settings));
  const port = await freePort();
  const env = { ...process.env, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(dir, 'data'), AppData: config };
  const child = spawn(app, ['--browser', '--port', String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => { output += d; });
  const url = await new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => reject(new Error(`no page address within 60 s: ${output}`)), 60000);
    child.stdout.on('data', (d) => {
      buffered += d;
      const line = buffered.split('\n')[0];
      if (buffered.includes('\n')) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the app ended (${code}) before printing its address: ${output}`));
    });
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 20000);
    await ended;
    clearTimeout(timer);
    fs.rmSync(dir, { recursive: true, force: true });
  };
  return { url, file, stop };
}

async function openApp(t, settings) {
  if (!t.app) throw new Skip('needs the app: run.mjs --app <zevrun>');
  const app = await startApp(t.app, settings);
  const context = await t.browser.newContext({ viewport: { width: 419, height: 538 } });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  return { ...app, page, context, problems, close: async () => { await context.close(); await app.stop(); } };
}

export const checks = [
  ['the page starts on the real back end with the saved theme and links', async (t) => {
    const o = await openApp(t, { version: 6, theme: 'red', recommendationCount: 7 });
    try {
      await o.page.goto(o.url, { waitUntil: 'load' });
      await o.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'red', null, { timeout: 20000 });
      // The maker's address comes from the back end.
      await o.page.waitForFunction(() => document.getElementById('learnMore').textContent !== '', null, { timeout: 20000 });
      const learn = await o.page.evaluate(() => [document.getElementById('learnMore').textContent, document.getElementById('learnMore').href]);
      check(learn[1].startsWith('https://') && learn[1].includes(learn[0]), `learn-more link: ${learn}`);
      // Start-up went through GetSettings (the theme is set); its last step
      // either worked or failed only because this back end does not bind
      // StartAutoDetection yet.
      const failure = await o.page.evaluate(() => {
        const line = document.getElementById('startupError');
        return line.hidden ? '' : line.textContent;
      });
      check(failure === '' || failure === 'unknown operation "StartAutoDetection"', `start-up failure: ${failure}`);
      await o.page.click('#aboutBtn');
      await o.page.waitForFunction(() => /^Version \d+\.\d+\.\d+ \(Build \d\d\.\d\d\.\d{4}\)$/.test(document.getElementById('aboutVersion').textContent), null, { timeout: 20000 });
      same(o.problems, [], 'page errors');
    } finally {
      await o.close();
    }
  }],

  ['GetSettings fills the dialog and a SaveSettings round trip changes the theme', async (t) => {
    const o = await openApp(t, { version: 6, theme: 'dark', recommendationCount: 5, bpmTolerance: 8, aiModel: 'gpt-5.4-nano', autoSuggestTracks: false });
    try {
      await o.page.goto(o.url, { waitUntil: 'load' });
      await o.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark', null, { timeout: 20000 });
      await o.page.keyboard.press('Control+Comma');
      await o.page.waitForFunction(() => document.getElementById('settingsDialog').open);
      const fields = await o.page.evaluate(() => ['recommendationCount', 'bpmTolerance', 'aiModel', 'theme'].map((id) => document.getElementById(id).value)
        .concat([document.getElementById('apiKeyLabel').textContent, document.getElementById('autoSuggestTracks').checked]));
      same(fields, ['5', '8', 'gpt-5.4-nano', 'dark', 'OpenAI API Key', false], 'dialog fields from GetSettings');

      await o.page.selectOption('#theme', 'orange-light');
      await o.page.selectOption('#recommendationCount', '3');
      await o.page.click('#saveSettings');
      await o.page.waitForFunction(() => !document.getElementById('settingsDialog').open, null, { timeout: 20000 });
      same(await o.page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'orange-light', 'theme after saving');
      same(await o.page.textContent('#toast .toast-message'), 'Configuration saved', 'toast');
      const stored = JSON.parse(fs.readFileSync(o.file, 'utf8'));
      same([stored.theme, stored.recommendationCount, stored.bpmTolerance, stored.aiModel], ['orange-light', 3, 8, 'gpt-5.4-nano'], 'settings file');

      // A new page reads the saved theme from the back end.
      await o.page.reload({ waitUntil: 'load' });
      await o.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'orange-light', null, { timeout: 20000 });
      same(o.problems, [], 'page errors');
    } finally {
      await o.close();
    }
  }],
];

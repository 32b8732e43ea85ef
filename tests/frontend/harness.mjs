// What the page checks share: a server for frontend/dist on 127.0.0.1 that
// sends the app's own Content-Security-Policy, a real Chromium, and a
// stand-in for window.zevrun that records the page's calls, answers them as
// a check says and delivers events.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '..', '..');
export const distDir = path.join(root, 'frontend', 'dist');

// The window's normal size.
export const WINDOW = { width: 419, height: 538 };

export class Skip extends Error {}

export function check(ok, what) {
  if (!ok) throw new Error(what);
}

export function same(got, want, what) {
  if (!isDeepStrictEqual(got, want)) {
    throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
}

// The policy the app sends with every page response, read from its source so
// that the checks run under the same rules as the window.
export function contentSecurityPolicy() {
  const source = fs.readFileSync(path.join(root, 'src', 'shell', 'page_files.cpp'), 'utf8');
  const body = /ContentSecurityPolicy\(\)\s*\{([\s\S]*?)\n\}/.exec(source);
  if (!body) throw new Error('ContentSecurityPolicy not found in page_files.cpp');
  const parts = [...body[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (parts.length === 0) throw new Error('ContentSecurityPolicy has no text');
  return parts.join('');
}

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export function startServer() {
  const csp = contentSecurityPolicy();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.resolve(distDir, rel);
    if (!file.startsWith(distDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': csp,
      'Cache-Control': 'no-store',
    });
    res.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.ZEVRUN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--font-render-hinting=none'],
  });
}

// Runs in the page before its own scripts. config:
//   replies: operation -> {value} | {error: text} | {pending: true}
//   bridgeAfterMs: window.zevrun appears only after this long
//   noBridge: window.zevrun never appears
// A successful SaveSettings becomes what GetSettings answers next, as the
// back end's store does (or its reply's readBack, a store that normalised).
function mockBridge(config) {
  const calls = [];
  const handlers = new Map();
  const pending = new Map();
  const mock = {
    calls,
    replies: config.replies || {},
    subscribed(event) { return (handlers.get(event) || new Set()).size; },
    emit(event, payload) {
      for (const h of Array.from(handlers.get(event) || [])) h(payload);
    },
    // Settles the oldest waiting call of an operation.
    settle(name, outcome) {
      const queue = pending.get(name) || [];
      const waiting = queue.shift();
      if (!waiting) throw new Error('no waiting call of ' + name);
      if (outcome && 'error' in outcome) waiting.reject(new Error(outcome.error));
      else waiting.resolve(outcome ? outcome.value : null);
    },
    waiting(name) { return (pending.get(name) || []).length; },
    names() { return calls.map((c) => c[0]); },
  };
  function answer(name, args) {
    const reply = mock.replies[name];
    if (reply && reply.pending) {
      return new Promise((resolve, reject) => {
        if (!pending.has(name)) pending.set(name, []);
        pending.get(name).push({ resolve, reject });
      });
    }
    if (reply && 'error' in reply) return Promise.reject(new Error(reply.error));
    if (name === 'SaveSettings') {
      const stored = reply && reply.readBack ? reply.readBack : args[0];
      mock.replies.GetSettings = { value: JSON.parse(JSON.stringify(stored)) };
    }
    const value = reply ? reply.value : null;
    return Promise.resolve(value === undefined ? null : JSON.parse(JSON.stringify(value)));
  }
  const record = (name, args) => {
    calls.push([name, JSON.parse(JSON.stringify(args))]);
    return answer(name, args);
  };
  const api = {
    call(name, ...args) { return record(String(name), args); },
    on(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      calls.push(['on', [event]]);
    },
    off(event, handler) { (handlers.get(event) || new Set()).delete(handler); },
    minimise() { return record('shell.Minimise', []); },
    quit() { return record('shell.Quit', []); },
    openURL(url) { return record('shell.OpenURL', [String(url)]); },
    startDrag() { return record('shell.StartDrag', []); },
    ready: Promise.resolve(),
  };
  Object.defineProperty(window, '__mock', { value: mock });
  const install = () => Object.defineProperty(window, 'zevrun', { value: api, configurable: true });
  if (config.noBridge) return;
  if (config.bridgeAfterMs) setTimeout(install, config.bridgeAfterMs);
  else install();
}

export const LINKS = {
  help: 'https://help.example.test/zevrun',
  website: 'https://maker.example.test/',
  tinkerKeys: 'https://tinker.example.test/keys',
  openaiKeys: 'https://openai.example.test/api-keys',
};

export const BASE_SETTINGS = {
  version: 6,
  tinkerApiKey: '',
  openaiApiKey: '',
  aiModel: 'thinkingmachines/Inkling-Small',
  recommendationCount: 10,
  bpmTolerance: 10,
  autoSuggestTracks: false,
  theme: 'light',
  window: { X: 12, Y: 34, Width: 419, Height: 538 },
};

export function defaultReplies() {
  return {
    GetSettings: { value: { ...BASE_SETTINGS } },
    GetAppInfo: { value: { version: '1.0.55', buildDate: '09.08.2026', links: LINKS } },
    StartAutoDetection: { value: null },
  };
}

// A fresh page on the page files with the stand-in bridge. options:
//   settings: members that replace BASE_SETTINGS in GetSettings' answer
//   replies: more replies (operation -> reply)
//   clock: install Playwright's clock before the page loads
//   bridge: {bridgeAfterMs} or {noBridge: true}
//   reducedMotion, viewport, permissions
export async function openPage(env, options = {}) {
  const context = await env.browser.newContext({
    viewport: options.viewport || WINDOW,
    reducedMotion: options.reducedMotion || 'no-preference',
    permissions: options.permissions || [],
  });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.push(msg.text());
  });
  const replies = { ...defaultReplies(), ...(options.replies || {}) };
  if (options.settings) replies.GetSettings = { value: { ...BASE_SETTINGS, ...options.settings } };
  await page.addInitScript(mockBridge, { replies, ...(options.bridge || {}) });
  // A fake clock that moves only when the check moves it.
  if (options.clock) {
    await page.clock.install({ time: 1000000 });
    await page.clock.pauseAt(1001000);
  }
  await page.goto(env.url, { waitUntil: 'load' });
  return { page, context, problems };
}

export async function calls(page, name) {
  return page.evaluate((n) => window.__mock.calls.filter((c) => c[0] === n).map((c) => c[1]), name);
}

export async function callNames(page) {
  return page.evaluate(() => window.__mock.names());
}

export async function emit(page, event, payload) {
  await page.evaluate(([e, p]) => window.__mock.emit(e, p), [event, payload]);
}

// Waits until start-up has asked for automatic detection, the last step of a
// start-up that went well.
export async function started(page) {
  await page.waitForFunction(() => window.__mock.names().includes('StartAutoDetection'));
}

export function rec(song, artist, extra = {}) {
  return { song, artist, album: '', bpm: 124, key: '8A', genre: 'House', energy: 70, compatibilityScore: 90,
    explanation: 'Smooth', ...extra };
}

export function visionResult(recommendations, currentTrack, notice = '') {
  return { currentTrack, recommendations, source: 'Serato Performance History + Tinker', notice };
}

export function track(song, artist) {
  return { song, artist, album: '', bpm: 124, key: '8A', genre: '', energy: 0, other: '', confidence: 100 };
}

// Waits until the page's transitions and one-off animations have ended (the
// endless ones keep going); on a busy machine they may not have started yet.
export async function settled(page) {
  await page.waitForTimeout(200);
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
    .map((a) => a.finished.catch(() => {}))));
}

// "#rrggbb" or "#rrggbbaa" as getComputedStyle writes it.
export function rgb(hex) {
  const h = hex.replace('#', '');
  const full = h.length === 3 ? h.split('').map((c) => c + c).join('') : h;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
  if (full.length === 8) {
    // Chromium writes the shortest alpha that reads back as the same byte.
    const byte = parseInt(full.slice(6, 8), 16);
    const two = Number((byte / 255).toFixed(2));
    const a = Math.round(two * 255) === byte ? two : Number((byte / 255).toFixed(3));
    return `rgba(${r}, ${g}, ${b}, ${a})`;
  }
  return `rgb(${r}, ${g}, ${b})`;
}

// Runs the checks in order, each on its own page, and prints one line per
// check and a summary line "<name> tests: N passed, N failed, N skipped".
export async function runChecks(name, groups, env) {
  const only = process.env.ZEVRUN_PAGE_ONLY || '';
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  for (const [group, checks] of groups) {
    for (const [title, fn] of checks) {
      const label = `${group}: ${title}`;
      if (only && !label.includes(only)) continue;
      const opened = [];
      const t = { ...env, open: async (options) => { const o = await openPage(env, options); opened.push(o); return o; } };
      try {
        await fn(t);
        for (const o of opened) {
          if (o.problems.length) throw new Error('the page reported: ' + o.problems.join(' | '));
        }
        passed++;
        console.log(`PASS ${label}`);
      } catch (err) {
        if (err instanceof Skip) {
          skipped++;
          console.log(`SKIP ${label}: ${err.message}`);
        } else {
          failed++;
          console.log(`FAIL ${label}: ${err && err.stack ? err.stack.split('\n').slice(0, 3).join(' / ') : err}`);
        }
      } finally {
        for (const o of opened) await o.context.close().catch(() => {});
      }
    }
  }
  console.log(`${name} tests: ${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed;
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Browser tests: a real Chromium opens the page that browser mode serves and
// uses window.zevrun as the page does.
//   node scenarios.mjs <page URL with token>
// Prints one line per scenario and last "scenarios: N passed, M failed, K skipped".
// Scenarios that need the test program's operations (Echo, Fail, Slow,
// EmitSoon) skip on purpose against the real app, and the real-page scenarios
// against the test program; run.sh is run once with each. ZEVRUN_SLOWNESS (a
// whole number) multiplies every time limit.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { chromium } from 'playwright-core';

const pageURL = process.argv[2];
if (!pageURL) {
  console.error('usage: node scenarios.mjs <page URL>');
  process.exit(2);
}
const url = new URL(pageURL);
const token = url.searchParams.get('token') || '';
const port = url.port;
const origin = url.origin;
const slowness = Math.max(1, Math.min(100, Number.parseInt(process.env.ZEVRUN_SLOWNESS || '1', 10) || 1));
// A time limit in milliseconds, scaled for a slow machine.
const ms = (n) => n * slowness;

class Skip extends Error {}
const skip = (why) => { throw new Skip(why); };
function check(ok, what) { if (!ok) throw new Error(what); }
function same(got, want, what) {
  if (!isDeepStrictEqual(got, want)) throw new Error(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
}
function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms); }),
  ]);
}

// A raw request, so that Host and Origin can be anything.
function rawRequest({ method = 'GET', target = '/', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, setHost: !('Host' in headers) }, (res) => {
      let data = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { data += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: data }));
    });
    req.on('error', reject);
    req.setTimeout(ms(10000), () => req.destroy(new Error('request timed out')));
    if (body !== undefined) req.setHeader('Content-Length', Buffer.byteLength(body));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'zevrun-chromium-'));
const context = await chromium.launchPersistentContext(userData, {
  executablePath: process.env.ZEVRUN_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
const page = context.pages()[0] || await context.newPage();
const consoleErrors = [];
page.on('console', (msg) => { if (msg.type() === 'error') consoleErrors.push(msg.text()); });
page.on('pageerror', (err) => consoleErrors.push(String(err)));

async function openPage() {
  await page.goto(pageURL, { waitUntil: 'load', timeout: ms(20000) });
  await page.evaluate(() => window.zevrun.ready);
}

// In the page: the outcome of a call as a plain record.
function callInPage(name, ...args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { ok: true, value: await window.zevrun.call(n, ...a) };
    } catch (err) {
      return { ok: false, isError: err instanceof Error, message: err.message };
    }
  }, [name, args]);
}

let harness = false;

const scenarios = [
  ['the page loads with window.zevrun and no policy violation', async () => {
    await openPage();
    const shape = await page.evaluate(() => ['call', 'on', 'off', 'minimise', 'quit', 'openURL', 'startDrag']
      .map((k) => typeof window.zevrun[k]));
    same(shape, Array(7).fill('function'), 'window.zevrun members');
    check(!new URL(page.url()).searchParams.has('token'), 'the token stays in the address bar');
    const unknown = await callInPage('Echo', 'probe');
    harness = unknown.ok;
    if (!harness) check(/^unknown operation "Echo"$/.test(unknown.message), `unexpected answer: ${unknown.message}`);
    const blocked = consoleErrors.filter((t) => /Content Security Policy|Refused to/i.test(t));
    same(blocked, [], 'policy violations');
  }],

  ['calls made before the transport is ready wait for it; then bridge-ready fires', async () => {
    // The event stream is held back, so the transport installs late; a call
    // the page makes as soon as its document is parsed comes before that.
    // A stream the page dropped while it was held (a reconnect, the next
    // scenario's navigation) is already settled by then: nothing to continue.
    const hold = async (route) => {
      await new Promise((r) => setTimeout(r, ms(1000)));
      await route.continue().catch(() => {});
    };
    await page.route('**/api/events*', hold);
    await page.addInitScript(() => {
      window.__early = { ready: false };
      window.addEventListener('zevrun:bridge-ready', () => { window.__early.ready = true; });
      document.addEventListener('DOMContentLoaded', () => {
        window.__early.readyAtCall = window.__early.ready;
        window.__early.call = window.zevrun.call('shell.StartDrag').then(() => 'settled', (e) => 'rejected: ' + e.message);
      });
    });
    try {
      await openPage();
      const early = await page.evaluate(async () => ({
        readyAtCall: window.__early.readyAtCall, call: await window.__early.call, ready: window.__early.ready }));
      same(early, { readyAtCall: false, call: 'settled', ready: true }, 'early call and ready event');
    } finally {
      await page.unroute('**/api/events*', hold);
    }
    // The held stream went through the test's interception; later scenarios
    // get a page with a direct one.
    await openPage();
  }],

  ['Echo resolves with its arguments', async () => {
    if (!harness) skip('needs the test program');
    same(await callInPage('Echo', 1, 'two', { three: [3, null, true] }),
      { ok: true, value: [1, 'two', { three: [3, null, true] }] }, 'Echo');
  }],

  ['Fail rejects with the operation\'s error text', async () => {
    if (!harness) skip('needs the test program');
    same(await callInPage('Fail', 'no track is playing: deck 2 is empty'),
      { ok: false, isError: true, message: 'no track is playing: deck 2 is empty' }, 'Fail');
    same(await callInPage('NoSuchOperation'),
      { ok: false, isError: true, message: 'unknown operation "NoSuchOperation"' }, 'unknown operation');
  }],

  ['20 overlapping calls all settle with their own answers', async () => {
    if (!harness) skip('needs the test program');
    const got = await withTimeout(page.evaluate(() => Promise.all(
      Array.from({ length: 20 }, (_, i) => window.zevrun.call('Slow', 200 + (i % 3) * 100, i)))), ms(30000), '20 calls');
    same(got, Array.from({ length: 20 }, (_, i) => i), 'answers');
  }],

  ['an event emitted from a background thread reaches the handler', async () => {
    if (!harness) skip('needs the test program');
    const payload = await withTimeout(page.evaluate(() => new Promise((resolve, reject) => {
      const handler = (p) => { window.zevrun.off('zevrun:test-event', handler); resolve(p); };
      window.zevrun.on('zevrun:test-event', handler);
      window.zevrun.call('EmitSoon', 'zevrun:test-event', { song: '</script><b>', n: 7 }, 150).catch(reject);
    })), ms(10000), 'event');
    same(payload, { song: '</script><b>', n: 7 }, 'payload');
  }],

  ['a reload keeps the bridge working', async () => {
    await page.reload({ waitUntil: 'load', timeout: ms(20000) });
    await page.evaluate(() => window.zevrun.ready);
    const r = harness ? await callInPage('Echo', 'again') : await callInPage('GetAppInfo');
    check(r.ok, `call after reload failed: ${r.message}`);
  }],

  ['openURL refuses anything but http and https', async () => {
    const r = await page.evaluate(async () => {
      try { await window.zevrun.openURL('javascript:alert(1)'); return 'resolved'; } catch (e) { return e.message; }
    });
    same(r, 'only http and https URLs can be opened', 'openURL(javascript:)');
  }],

  ['pressing a drag region starts a drag, its buttons do not', async () => {
    const region = page.locator('[data-drag-region]').first();
    check(await region.count() === 1, 'the page has no drag region');
    const drags = [];
    const onRequest = (req) => { if (req.url().endsWith('/api/shell.StartDrag')) drags.push(req.url()); };
    page.on('request', onRequest);
    try {
      const button = region.locator('button').first();
      const box = await button.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.up();
      await page.waitForTimeout(ms(300));
      same(drags.length, 0, 'drags from a button');
      const regionBox = await region.boundingBox();
      await page.mouse.move(regionBox.x + 4, regionBox.y + regionBox.height / 2);
      const started = page.waitForRequest((req) => req.url().endsWith('/api/shell.StartDrag'), { timeout: ms(5000) });
      await page.mouse.down();
      await started;
      await page.mouse.up();
    } finally {
      page.off('request', onRequest);
    }
  }],

  ['requests without the token, from a foreign origin or for a foreign host get 403', async () => {
    const cases = [
      ['no token', { target: '/' }],
      ['wrong token', { target: '/?token=' + '0'.repeat(token.length) }],
      ['foreign origin', { method: 'POST', target: '/api/GetSettings', body: '[]',
        headers: { 'X-Zevrun-Token': token, Origin: 'http://evil.example', 'Content-Type': 'application/json' } }],
      ['foreign host', { target: '/?token=' + token, headers: { Host: 'evil.example:' + port } }],
      ['events without the token', { target: '/api/events' }],
    ];
    for (const [name, req] of cases) {
      const r = await rawRequest(req);
      same(r.status, 403, name);
    }
  }],

  ['a cross-site request that needs no preflight reaches the server and is refused there', async () => {
    // What the request would change: a note in the test program, the theme
    // in the real app. The request is a "simple" one (POST, text/plain, no
    // header of its own), which Chromium sends without asking first, so only
    // the server's own check of the Origin can stop it.
    const probe = harness
      ? { op: 'Note', args: (mark) => [mark], marks: ['first', 'second'],
          holds: async (mark) => { const r = await callInPage('Notes'); return r.ok && r.value.includes(mark); } }
      : { op: 'SaveSettings', args: (mark) => [{ theme: mark }], marks: ['red', 'orange'],
          holds: async (mark) => { const r = await callInPage('GetSettings'); return r.ok && r.value.theme === mark; } };
    const [allowed, crossSite] = probe.marks;
    const target = `/api/${probe.op}?token=${token}`;
    const simple = { 'Content-Type': 'text/plain' };

    // The same request without an Origin goes through, so a refusal below
    // is the Origin's doing.
    const direct = await rawRequest({ method: 'POST', target, headers: simple, body: JSON.stringify(probe.args(allowed)) });
    same(direct.status, 200, `the request without an Origin: ${direct.body}`);
    check(await probe.holds(allowed), 'the request without an Origin did not take effect');

    const elsewhere = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!doctype html><title>elsewhere</title>');
    });
    await new Promise((resolve) => elsewhere.listen(0, '127.0.0.1', resolve));
    const other = await context.newPage();
    try {
      await other.goto(`http://127.0.0.1:${elsewhere.address().port}/`, { timeout: ms(20000) });
      // The network layer sees the status the server sent, even though the
      // page only gets an opaque answer.
      const answered = other.waitForResponse((r) => r.url().startsWith(`${origin}/api/`), { timeout: ms(10000) });
      const outcome = await other.evaluate(async ([u, body]) => {
        try {
          const r = await fetch(u, { method: 'POST', mode: 'no-cors', body, headers: { 'Content-Type': 'text/plain' } });
          return r.type;
        } catch (e) { return 'failed: ' + e.message; }
      }, [origin + target, JSON.stringify(probe.args(crossSite))]);
      same(outcome, 'opaque', 'the cross-site fetch');
      const response = await answered;
      same(response.status(), 403, 'the status the server gave the cross-site request');
      check(!(await probe.holds(crossSite)), 'the cross-site request took effect');
      check(await probe.holds(allowed), 'the state changed under the cross-site request');
    } finally {
      await other.close();
      elsewhere.close();
    }
  }],

  ['the real page shows the version and reads the settings', async () => {
    if (harness) skip('needs the real app');
    const info = await callInPage('GetAppInfo');
    check(info.ok, `GetAppInfo: ${info.message}`);
    check(typeof info.value.version === 'string' && typeof info.value.buildDate === 'string', 'GetAppInfo keys');
    const settings = await callInPage('GetSettings');
    check(settings.ok && settings.value && typeof settings.value === 'object', `GetSettings: ${settings.message}`);
    // The page shows the version in its About dialog.
    await page.click('#aboutBtn', { timeout: ms(5000) });
    await page.waitForFunction((v) => document.body.innerText.includes(v), info.value.version, { timeout: ms(5000) });
    for (const key of ['tinkerApiKey', 'openaiApiKey']) {
      const secret = settings.value[key];
      if (secret) check(!(await page.evaluate(() => document.body.innerText)).includes(secret), `${key} is on screen`);
    }
  }],

  ['the real page saves settings and reads them back; a bad save rejects with its reason', async () => {
    if (harness) skip('needs the real app');
    const before = await callInPage('GetSettings');
    check(before.ok, `GetSettings: ${before.message}`);
    const theme = before.value.theme === 'dark' ? 'light' : 'dark';
    const saved = await callInPage('SaveSettings', { ...before.value, theme, recommendationCount: 7 });
    check(saved.ok, `SaveSettings: ${saved.message}`);
    const after = await callInPage('GetSettings');
    check(after.ok, `GetSettings: ${after.message}`);
    same({ theme: after.value.theme, count: after.value.recommendationCount }, { theme, count: 7 }, 'saved settings');
    const bad = await callInPage('SaveSettings', { recommendationCount: 'ten' });
    check(!bad.ok && bad.isError && bad.message.startsWith('invalid settings: '), `bad save: ${JSON.stringify(bad)}`);
    const unchanged = await callInPage('GetSettings');
    same(unchanged.value.recommendationCount, 7, 'settings after a bad save');
  }],
];

let passed = 0;
let failed = 0;
let skipped = 0;
for (const [name, run] of scenarios) {
  try {
    await withTimeout(run(), ms(60000), name);
    console.log(`PASS ${name}`);
    passed++;
  } catch (err) {
    if (err instanceof Skip) {
      console.log(`SKIP ${name}: ${err.message}`);
      skipped++;
    } else {
      console.log(`FAIL ${name}: ${err && err.message ? err.message : err}`);
      failed++;
    }
  }
}
await context.close();
fs.rmSync(userData, { recursive: true, force: true });
console.log(`scenarios: ${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed ? 1 : 0);

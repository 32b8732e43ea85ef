// The watcher seen from the page: headless Chromium opens the app in browser
// mode and uses window.zevrun only (no page elements), while an MPRIS player
// plays on the session bus and a stand-in answers for Tinker
// (tests/app/e2e/watch_e2e.sh sets all of that up).
//   node watch_scenario.mjs <page URL with token>
// Prints one line per check and last "browser watch: N passed, M failed".
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const pageURL = process.argv[2];
const song = process.env.ZEVRUN_E2E_FIRST || 'Zevrun First Tone';
const standin = ['Standin Song 1', 'Standin Song 2', 'Standin Song 3'];
let passed = 0;
let failed = 0;
function check(ok, what, detail = '') {
  if (ok) { passed += 1; console.log(`PASS ${what}`); } else { failed += 1; console.log(`FAIL ${what} ${detail}`); }
}
function player(method) {
  execFileSync('dbus-send', ['--session', '--print-reply', '--reply-timeout=2000', '--dest=org.mpris.MediaPlayer2.mpv',
    '/org/mpris/MediaPlayer2', `org.mpris.MediaPlayer2.Player.${method}`], { stdio: 'ignore' });
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const userData = fs.mkdtempSync(path.join(os.tmpdir(), 'zevrun-chromium-'));
const context = await chromium.launchPersistentContext(userData, {
  executablePath: process.env.ZEVRUN_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const page = context.pages()[0] || await context.newPage();
  // The events this scenario checks start with StartAutoDetection: the page's
  // event stream must be open before it, or the first announcement goes to
  // nobody (the server joins a stream to the events before it answers).
  const eventsOpen = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/events' && r.status() === 200,
    { timeout: 30000 });
  await page.goto(pageURL, { waitUntil: 'load', timeout: 20000 });
  await eventsOpen;
  await page.evaluate(async () => {
    await window.zevrun.ready;
    window.__watchEvents = [];
    for (const name of ['zevrun:track-changed', 'zevrun:track-stopped', 'zevrun:suggestions-ready',
      'zevrun:analysis-error']) {
      window.zevrun.on(name, (payload) => window.__watchEvents.push({ name, payload }));
    }
    await window.zevrun.call('StartAutoDetection');
  });
  const events = () => page.evaluate(() => window.__watchEvents);
  // Waits until `pred` holds for the events, at most `ms`.
  async function waitEvents(pred, ms) {
    const until = Date.now() + ms;
    for (;;) {
      const got = await events();
      if (pred(got) || Date.now() > until) return got;
      await sleep(200);
    }
  }

  let got = await waitEvents((e) => e.some((x) => x.name === 'zevrun:suggestions-ready'), 60000);
  const changed = got.find((x) => x.name === 'zevrun:track-changed');
  check(changed && changed.payload.song === song, 'the page hears zevrun:track-changed for the playing track',
    JSON.stringify(got).slice(0, 400));
  const readyAt = got.findIndex((x) => x.name === 'zevrun:suggestions-ready');
  const ready = got[readyAt];
  check(ready && got.indexOf(changed) < readyAt &&
    JSON.stringify(ready.payload.recommendations.map((r) => r.song)) === JSON.stringify(standin) &&
    ready.payload.currentTrack.song === song,
  'then zevrun:suggestions-ready with the stand-in\'s list', JSON.stringify(got).slice(0, 400));

  player('Pause');
  got = await waitEvents((e) => e.some((x) => x.name === 'zevrun:track-stopped'), 20000);
  await sleep(6000);
  got = await events();
  const stops = got.filter((x) => x.name === 'zevrun:track-stopped').length;
  check(stops === 1, 'pausing the player yields zevrun:track-stopped once', `(${stops} times)`);

  player('Play');
  // Playing again: announced again after the stop.
  got = await waitEvents((e) => e.filter((x) => x.name === 'zevrun:track-changed').length >= 2, 20000);
  check(got.filter((x) => x.name === 'zevrun:track-changed').length >= 2, 'playing again is announced again');
  const result = await page.evaluate(async () => {
    try {
      return { ok: true, value: await window.zevrun.call('SuggestTracks') };
    } catch (err) {
      return { ok: false, message: err.message };
    }
  });
  check(result.ok && result.value.currentTrack.song === song &&
    JSON.stringify(result.value.recommendations.map((r) => r.song)) === JSON.stringify(standin) &&
    result.value.source === 'MPRIS Media Session + Tinker',
  'SuggestTracks from the page answers with the stand-in\'s list', JSON.stringify(result).slice(0, 400));
} catch (err) {
  check(false, 'the scenario ran to its end', String(err));
} finally {
  await context.close();
  fs.rmSync(userData, { recursive: true, force: true });
}
console.log(`browser watch: ${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);

// The Configuration and About dialogs.
import { check, same, calls, emit, started, track, LINKS, BASE_SETTINGS } from './harness.mjs';

async function dialogFields(page) {
  return page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    const toggle = v('toggleApiKey');
    return {
      open: v('settingsDialog').open,
      label: v('apiKeyLabel').textContent,
      placeholder: v('apiKey').placeholder,
      key: v('apiKey').value,
      masked: v('apiKey').type === 'password',
      pressed: toggle.getAttribute('aria-pressed'),
      toggleLabel: [toggle.getAttribute('aria-label'), toggle.title],
      linkText: v('apiKeyLink').textContent,
      linkHref: v('apiKeyLink').getAttribute('href'),
      model: v('aiModel').value,
      bpm: v('bpmTolerance').value,
      count: v('recommendationCount').selectedIndex < 0 ? null : v('recommendationCount').value,
      theme: v('theme').selectedIndex < 0 ? null : v('theme').value,
      auto: v('autoSuggestTracks').checked,
      error: v('settingsError').textContent,
    };
  });
}

async function openSettings(t, settings, replies) {
  const o = await t.open({ settings, replies });
  await started(o.page);
  await o.page.waitForFunction(() => document.getElementById('learnMore').textContent !== '');
  await o.page.click('#settingsBtn');
  return o;
}

const TINKER = { label: 'Tinker API Key', placeholder: 'Uses TINKER_API_KEY when set', linkText: 'Get a Tinker API Key', linkHref: LINKS.tinkerKeys };
const OPENAI = { label: 'OpenAI API Key', placeholder: 'Uses OPENAI_API_KEY when set', linkText: 'Get an OpenAI API Key', linkHref: LINKS.openaiKeys };

async function about(page) {
  return page.evaluate(() => {
    const s = document.getElementById('aboutUpdateStatus');
    return {
      open: document.getElementById('aboutDialog').open,
      version: document.getElementById('aboutVersion').textContent,
      status: s.hidden ? null : s.textContent,
      available: s.classList.contains('is-available'),
      download: !document.getElementById('aboutDownload').hidden,
      website: document.getElementById('aboutWebsite').textContent,
    };
  });
}

export const checks = [
  ['the Configuration dialog opens with the settings', async (t) => {
    const cases = [
      { name: 'an OpenAI model', settings: { aiModel: 'gpt-5.5', openaiApiKey: 'sk-o', tinkerApiKey: 'tk-t', bpmTolerance: 6, recommendationCount: 5, theme: 'red', autoSuggestTracks: true },
        want: { ...OPENAI, key: 'sk-o', model: 'gpt-5.5', bpm: '6', count: '5', theme: 'red', auto: true } },
      { name: 'a model not in the list', settings: { aiModel: 'thinkingmachines/Retired', tinkerApiKey: 'tk-t', openaiApiKey: 'sk-o' },
        want: { ...TINKER, key: 'tk-t', model: 'thinkingmachines/Inkling-Small', bpm: '10', count: '10', theme: 'light', auto: false } },
      { name: 'zero count and tolerance, empty theme and model', settings: { aiModel: '', bpmTolerance: 0, recommendationCount: 0, theme: '' },
        want: { ...TINKER, key: '', model: 'thinkingmachines/Inkling-Small', bpm: '10', count: '10', theme: 'light', auto: false } },
      { name: 'values outside the lists', settings: { recommendationCount: 4, theme: 'purple', bpmTolerance: 45 },
        want: { ...TINKER, key: '', model: 'thinkingmachines/Inkling-Small', bpm: '45', count: null, theme: null, auto: false } },
    ];
    for (const c of cases) {
      const { page } = await openSettings(t, c.settings);
      const f = await dialogFields(page);
      same(f.open, true, `${c.name}: open`);
      for (const [k, v] of Object.entries(c.want)) same(f[k], v, `${c.name}: ${k}`);
      same([f.masked, f.pressed, f.toggleLabel, f.error], [true, 'false', ['Show API key', 'Show API key'], ''], `${c.name}: key hidden`);
    }
  }],

  ['model groups and choices', async (t) => {
    const { page } = await openSettings(t, {});
    const groups = await page.evaluate(() => [...document.querySelectorAll('#aiModel optgroup')].map((g) => [g.label,
      [...g.querySelectorAll('option')].map((o) => [o.value, o.textContent])]));
    same(groups, [
      ['OPENAI', [['gpt-5.6-sol', 'GPT-5.6 Sol'], ['gpt-5.6-terra', 'GPT-5.6 Terra'], ['gpt-5.6-luna', 'GPT-5.6 Luna'],
        ['gpt-5.5', 'GPT-5'], ['gpt-5.4-nano', 'GPT-5.4 Nano']]],
      ['THINKING MACHINES', [['thinkingmachines/Inkling', 'Inkling'], ['thinkingmachines/Inkling:peft:262144', 'Inkling (256K)'],
        ['thinkingmachines/Inkling-Small', 'Inkling-Small'], ['thinkingmachines/Inkling-Small:peft:262144', 'Inkling-Small (256K)']]],
    ], 'models');
    const lists = await page.evaluate(() => ['recommendationCount', 'theme'].map((id) =>
      [...document.getElementById(id).options].map((o) => [o.value, o.textContent])));
    same(lists[0], [['3', '3 tracks'], ['5', '5 tracks'], ['7', '7 tracks'], ['10', '10 tracks']], 'counts');
    same(lists[1], [['light', 'Zevrun Original Light'], ['dark', 'Zevrun Original Dark'], ['red-light', 'Zevrun Red Light'],
      ['red', 'Zevrun Red Dark'], ['orange-light', 'Zevrun Orange Light'], ['orange', 'Zevrun Orange Dark']], 'themes');
  }],

  ['each provider keeps its own key draft; Save sends both trimmed', async (t) => {
    const { page } = await openSettings(t, { tinkerApiKey: 'tk-old', openaiApiKey: 'sk-old' });
    await page.fill('#apiKey', '  tk-typed  ');
    await page.selectOption('#aiModel', 'gpt-5.6-sol');
    let f = await dialogFields(page);
    same([f.label, f.key, f.linkHref], [OPENAI.label, 'sk-old', OPENAI.linkHref], 'switched to OpenAI');
    await page.fill('#apiKey', ' sk-typed ');
    await page.selectOption('#aiModel', 'thinkingmachines/Inkling');
    f = await dialogFields(page);
    same([f.label, f.key, f.placeholder], [TINKER.label, '  tk-typed  ', TINKER.placeholder], 'the typed Tinker text is back');
    await page.click('#apiKeyLink');
    same(await calls(page, 'shell.OpenURL'), [[LINKS.tinkerKeys]], 'the key link opens the provider page');
    await page.click('#saveSettings');
    await page.waitForFunction(() => !document.getElementById('settingsDialog').open);
    const [[sent]] = await calls(page, 'SaveSettings');
    same([sent.tinkerApiKey, sent.openaiApiKey, sent.aiModel], ['tk-typed', 'sk-typed', 'thinkingmachines/Inkling'], 'saved keys and model');
  }],

  ['the key is shown on demand and hidden on every opening', async (t) => {
    const { page } = await openSettings(t, { tinkerApiKey: 'tk-secret' });
    await page.click('#toggleApiKey');
    let f = await dialogFields(page);
    same([f.masked, f.pressed, f.toggleLabel], [false, 'true', ['Hide API key', 'Hide API key']], 'shown');
    await page.click('#toggleApiKey');
    same((await dialogFields(page)).masked, true, 'a second click hides it');
    await page.click('#toggleApiKey');
    await page.click('#settingsDialog .close');
    same((await dialogFields(page)).open, false, 'the close button closes the dialog');
    await page.keyboard.press('Control+Comma');
    f = await dialogFields(page);
    same([f.open, f.masked, f.pressed], [true, true, 'false'], 'reopened hidden');
    await page.keyboard.press('Escape');
    same((await dialogFields(page)).open, false, 'Escape closes the dialog');
  }],

  ['Save sends the settings, applies the theme and says so', async (t) => {
    const { page } = await openSettings(t, { theme: 'light' });
    await page.selectOption('#theme', 'orange');
    await page.selectOption('#recommendationCount', '7');
    await page.fill('#bpmTolerance', '45');
    await page.check('#autoSuggestTracks', { force: true });
    await page.click('#saveSettings');
    await page.waitForFunction(() => !document.getElementById('settingsDialog').open);
    const [[sent]] = await calls(page, 'SaveSettings');
    same(sent, { ...BASE_SETTINGS, theme: 'orange', recommendationCount: 7, bpmTolerance: 45, autoSuggestTracks: true },
      'the record sent, with the members the dialog does not edit');
    same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'orange', 'theme applied');
    same((await calls(page, 'GetSettings')).length, 2, 'the settings are read back after saving');
    same(await page.evaluate(() => document.querySelector('#toast .toast-message').textContent), 'Configuration saved', 'toast');

    // An emptied tolerance is sent as 0.
    await page.click('#settingsBtn');
    await page.fill('#bpmTolerance', '');
    await page.click('#saveSettings');
    await page.waitForFunction(() => !document.getElementById('settingsDialog').open);
    same((await calls(page, 'SaveSettings'))[1][0].bpmTolerance, 0, 'empty tolerance');
  }],

  ['the theme comes from the settings as read back', async (t) => {
    // The back end's copy after saving decides; no default is put in.
    const { page } = await openSettings(t, { theme: 'light' },
      { SaveSettings: { value: null, readBack: { ...BASE_SETTINGS, theme: '' } } });
    await page.selectOption('#theme', 'dark');
    await page.click('#saveSettings');
    await page.waitForFunction(() => !document.getElementById('settingsDialog').open);
    same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), '', 'theme as read back');
  }],

  ['a failed save shows the whole error and changes nothing', async (t) => {
    const { page } = await openSettings(t, { theme: 'dark' }, { SaveSettings: { error: 'Error: write config.json: disk full' } });
    await page.selectOption('#theme', 'red');
    await page.click('#saveSettings');
    await page.waitForFunction(() => document.getElementById('settingsError').textContent !== '');
    const f = await dialogFields(page);
    same([f.open, f.error], [true, 'Error: write config.json: disk full'], 'error line');
    same(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark', 'theme unchanged');
    same((await calls(page, 'GetSettings')).length, 1, 'settings not read again');
    // The dialog opens afresh from the settings as they were.
    await page.click('#settingsDialog .secondary');
    await page.click('#settingsBtn');
    same((await dialogFields(page)).theme, 'dark', 'settings unchanged');
    same((await dialogFields(page)).error, '', 'error line cleared on opening');
  }],

  ['an empty model choice is refused before saving', async (t) => {
    const { page } = await openSettings(t, {});
    await page.evaluate(() => { document.getElementById('aiModel').selectedIndex = -1; });
    await page.click('#saveSettings');
    same((await dialogFields(page)).error, 'Select a model from the list', 'error line');
    same((await calls(page, 'SaveSettings')).length, 0, 'nothing saved');
  }],

  ['saving without automatic suggestions ends the thinking state', async (t) => {
    const cases = [
      { name: 'switched off', change: async (page) => page.uncheck('#autoSuggestTracks', { force: true }), thinking: false },
      { name: 'key removed', change: async (page) => page.fill('#apiKey', ''), thinking: false },
      { name: 'kept on with a key', change: async () => {}, thinking: true },
    ];
    for (const c of cases) {
      const { page } = await t.open({ settings: { autoSuggestTracks: true, tinkerApiKey: 'tk' } });
      await started(page);
      await emit(page, 'zevrun:track-changed', track('A', 'B'));
      check(await page.evaluate(() => document.getElementById('content').classList.contains('thinking')), `${c.name}: thinking before`);
      await page.click('#settingsBtn');
      await c.change(page);
      await page.click('#saveSettings');
      await page.waitForFunction(() => !document.getElementById('settingsDialog').open);
      const got = await page.evaluate(() => [document.getElementById('content').classList.contains('thinking'), document.getElementById('suggestBtn').disabled]);
      same(got, [c.thinking, c.thinking], `${c.name}: thinking and Suggest button after saving`);
    }
  }],

  ['About shows the version and each update outcome', async (t) => {
    const cases = [
      { name: 'update with download', update: { current: '1.0.55', latest: '1.0.60', updateAvailable: true, downloadUrl: 'https://dl.example.test/z.exe', offline: false },
        want: { status: 'Update available: 1.0.60', available: true, download: true } },
      { name: 'update without download', update: { current: '1.0.55', latest: '1.0.60', updateAvailable: true, offline: false },
        want: { status: 'Update available: 1.0.60', available: true, download: false } },
      { name: 'up to date', update: { current: '1.0.55', latest: '1.0.55', updateAvailable: false, offline: false },
        want: { status: 'You\u2019re up to date.', available: false, download: false } },
      { name: 'offline', update: { current: '1.0.55', updateAvailable: false, offline: true },
        want: { status: 'Could not check for updates.', available: false, download: false } },
      { name: 'nothing known', update: { current: '1.0.55', updateAvailable: false, offline: false },
        want: { status: null, available: false, download: false } },
    ];
    for (const c of cases) {
      const { page } = await t.open({ replies: { CheckForUpdate: { pending: true } } });
      await started(page);
      await page.click('#aboutBtn');
      await page.waitForFunction(() => document.getElementById('aboutDialog').open);
      let a = await about(page);
      same([a.version, a.status, a.download, a.website], ['Version 1.0.55 (Build 09.08.2026)', 'Checking for updates\u2026', false, 'maker.example.test'], `${c.name}: while checking`);
      await page.evaluate((u) => window.__mock.settle('CheckForUpdate', { value: u }), c.update);
      await page.waitForFunction(() => document.getElementById('aboutUpdateStatus').textContent !== 'Checking for updates\u2026' || document.getElementById('aboutUpdateStatus').hidden);
      a = await about(page);
      same({ status: a.status, available: a.available, download: a.download }, c.want, c.name);
      if (a.download) {
        await page.click('#aboutDownload');
        same(await calls(page, 'shell.OpenURL'), [['https://dl.example.test/z.exe']], `${c.name}: download opens`);
      }
      await page.click('#aboutWebsite');
      same((await calls(page, 'shell.OpenURL')).pop(), [LINKS.website], `${c.name}: web site opens`);
      await page.click('#aboutDialog .about-close');
      same((await about(page)).open, false, `${c.name}: closed`);
    }
  }],

  ['About: a new opening starts from a clean state; failures are toasts', async (t) => {
    const { page } = await t.open({ replies: { CheckForUpdate: { value: { current: '1.0.55', latest: '1.0.60', updateAvailable: true, downloadUrl: 'https://dl.example.test/z.exe', offline: false } } } });
    await started(page);
    await page.click('#aboutBtn');
    await page.waitForFunction(() => !document.getElementById('aboutDownload').hidden);
    await page.keyboard.press('Escape');
    await page.evaluate(() => { window.__mock.replies.CheckForUpdate = { error: 'Error: checker broke' }; });
    await page.click('#aboutBtn');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    const a = await about(page);
    same([a.open, a.status, a.available, a.download], [true, 'Checking for updates\u2026', false, false], 'check failed: dialog stays on checking');
    same(await page.textContent('#toast .toast-message'), 'Error: checker broke', 'the whole text');
    await page.keyboard.press('Escape');

    await page.evaluate(() => { window.__mock.replies.GetAppInfo = { error: 'Error: no info' }; });
    await page.evaluate(() => document.getElementById('toast').classList.remove('show'));
    await page.click('#aboutBtn');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    same((await about(page)).open, false, 'GetAppInfo failed: dialog closed');
    same(await page.textContent('#toast .toast-message'), 'Error: no info', 'the whole text');
  }],
];

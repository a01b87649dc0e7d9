// The view "setup" ("Settings") in a real Chromium: panels, routing and devices, fades,
// appearance, the app-hotkey rows, the key capture shared with the sound
// editor and the overlay panel, and the report of text-field focus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  A, clearLog, emit, fixtureLibrary, invokes, playbackEvent, sentArgs, sentCommands, settle, settled,
  usePages,
  picture, picturesOnly,
} from './harness.mjs';
import { frontend } from './manifest.mjs';

const withPage = usePages();

// Waits until the page has handed over a chord it saw itself (its capture
// is over), and is at rest again.
const handOver = async (page) => {
  await page.waitForFunction(() => views.capture.recording() === null);
  await settle(page);
};
const options = (page, css) => page.$$eval(`${css} option`, (list) => list.map((o) => [o.value, o.textContent]));

async function openSettings(page, panel) {
  await page.click('[data-view="setup"]');
  if (panel) await page.click(`.setup-nav [data-setting="${panel}"]`);
  await settle(page);
}

function rowState(page, action) {
  return page.$eval(`.hotkey-row[data-action="${action}"]`, (row) => {
    const [global] = row.querySelectorAll('input');
    const [shortcut, clear] = row.querySelectorAll('button');
    return {
      label: row.querySelector('strong').textContent,
      description: row.querySelector('.hotkey-description').textContent,
      global: global.checked,
      globalDisabled: global.disabled,
      globalLabel: global.getAttribute('aria-label'),
      shortcut: shortcut.textContent,
      shortcutLabel: shortcut.getAttribute('aria-label'),
      clear: clear.textContent,
      clearDisabled: clear.disabled,
      clearLabel: clear.title,
    };
  });
}

describe('panels', () => {
  test('the section buttons show one panel each; Overlay loads the monitors, Audio the devices', async () => {
    await withPage({ replies: { overlay_monitors: ['DP-1'] } }, async (page) => {
      await openSettings(page);
      const shown = () => page.$$eval('#setup [data-panel]', (panels) => panels.filter((p) => !p.hidden).map((p) => p.dataset.panel));
      const current = () => page.$$eval('.setup-nav button.current', (b) => b.map((x) => [x.dataset.setting, x.getAttribute('aria-current')]));
      assert.deepEqual(await page.$$eval('#setup [data-panel]', (p) => p.map((x) => x.dataset.panel)),
        ['about', 'appearance', 'hotkeys', 'audio', 'overlay'], 'panels in document order');
      assert.deepEqual([await shown(), await current()], [['audio'], [['audio', 'page']]]);

      for (const name of ['about', 'appearance', 'hotkeys', 'overlay', 'audio']) {
        const devices = (await invokes(page, 'audio_devices')).length;
        const monitors = (await invokes(page, 'overlay_monitors')).length;
        await page.click(`.setup-nav [data-setting="${name}"]`);
        await settle(page);
        assert.deepEqual([await shown(), await current()], [[name], [[name, 'page']]]);
        assert.equal((await invokes(page, 'audio_devices')).length - devices, name === 'audio' ? 1 : 0, name);
        assert.equal((await invokes(page, 'overlay_monitors')).length - monitors, name === 'overlay' ? 1 : 0, name);
      }
    });
  });

  test('About shows the version from the bridge and the author on the logo card', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'about');
      assert.equal(await page.textContent('#app-version'), '1.0.0');
      assert.match(await page.innerText('[data-panel="about"] .facts'), /Version\s+1\.0\.0\s+Author\s+Telvanor/);
      const card = await page.$eval('.about-card', (el) => [getComputedStyle(el).backgroundColor, el.getBoundingClientRect().width]);
      assert.equal(card[0], 'rgb(255, 255, 255)');
      assert.ok(card[1] <= 250, `the logo card is at most 250 pixels wide (${card[1]})`);
    });
  });
});

describe('audio panel', () => {
  test('a saved device that is gone stays selected as unavailable and is applied unchanged', async () => {
    const routing = { voice: 'Old Headset', obs: '', mic: 'Microphone', monitor: '' };
    await withPage({ replies: { library: fixtureLibrary({ routing }) } }, async (page) => {
      await openSettings(page);
      assert.deepEqual(await options(page, '#route-voice'), [['', 'Disabled'], ['Speakers', 'Speakers'],
        ['CABLE Input', 'CABLE Input'], ['Old Headset', 'Old Headset (unavailable)']]);
      assert.deepEqual(await options(page, '#route-monitor'), [['', 'System default'], ['Speakers', 'Speakers'], ['CABLE Input', 'CABLE Input']]);
      assert.deepEqual(await options(page, '#route-mic'), [['', 'Disabled'], ['Microphone', 'Microphone']]);
      assert.equal(await page.inputValue('#route-voice'), 'Old Headset');

      await page.selectOption('#route-obs', 'CABLE Input');
      await page.click('#routing-form button[type="submit"]');
      await page.waitForFunction(() => byId('route-status').textContent !== '');
      assert.deepEqual(await sentArgs(page, 'set_routing'),
        [{ config: { monitor: '', voice: 'Old Headset', obs: 'CABLE Input', mic: 'Microphone' } }]);
      assert.equal(await page.textContent('#route-status'), 'Routing applied');

      // The language of the next library reaches the choices without losing what was picked.
      await emit(page, 'library', fixtureLibrary({ routing, language: 'vi' }));
      assert.deepEqual(await options(page, '#route-voice'), [['', 'Tắt'], ['Speakers', 'Speakers'],
        ['CABLE Input', 'CABLE Input'], ['Old Headset', 'Old Headset (không khả dụng)']]);
      assert.equal(await page.inputValue('#route-obs'), 'CABLE Input');
      assert.equal(await page.textContent('#route-status'), 'Đã áp dụng định tuyến');
    });
  });

  test('a refused routing change and unreadable devices show their messages', async () => {
    await withPage({}, async (page) => {
      await openSettings(page);
      await page.evaluate(() => window.__bridge.setFailure('set_routing', 'CABLE Input could not be opened.'));
      await page.selectOption('#route-voice', 'CABLE Input');
      await page.click('#routing-form button[type="submit"]');
      await page.waitForSelector('#error:not([hidden])');
      assert.equal(await page.textContent('#error'), 'CABLE Input could not be opened.');
      assert.equal(await page.textContent('#route-status'), 'Routing could not be changed');

      const before = await options(page, '#route-voice');
      await page.evaluate(() => window.__bridge.setFailure('audio_devices', 'The sound server is gone.'));
      await page.click('#reload-devices');
      await page.waitForFunction(() => byId('error').textContent === 'The sound server is gone.');
      assert.deepEqual(await options(page, '#route-voice'), before, 'the selects stay as they were');
      assert.equal(await page.inputValue('#route-voice'), 'CABLE Input');

      await page.evaluate(() => window.__bridge.setReply('audio_devices', [['Speakers', 'USB Headset'], []]));
      await page.click('#reload-devices');
      await page.waitForFunction(() => byId('error').hidden);
      assert.deepEqual(await options(page, '#route-voice'), [['', 'Disabled'], ['Speakers', 'Speakers'], ['USB Headset', 'USB Headset']]);
      assert.deepEqual(await options(page, '#main-output'), [['', 'System default'], ['Speakers', 'Speakers'], ['USB Headset', 'USB Headset']]);
    });
  });

  test('the fades form sends both numbers only when they are valid', async () => {
    await withPage({}, async (page) => {
      await openSettings(page);
      await page.fill('#play-fade', '11');
      await page.click('#transport-fade-form button[type="submit"]');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'set_transport_fade'), [], 'the browser refuses 11 seconds');
      await page.fill('#play-fade', '10');
      await page.fill('#pause-fade', '0.125');
      await page.click('#transport-fade-form button[type="submit"]');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'set_transport_fade'), [{ settings: { play: 10, pause: 0.125 } }]);
      await page.evaluate(() => window.__bridge.setFailure('set_transport_fade', 'Fade duration must be between 0 and 10 seconds.'));
      await page.click('#transport-fade-form button[type="submit"]');
      await page.waitForSelector('#error:not([hidden])');
      assert.equal(await page.textContent('#error'), 'Fade duration must be between 0 and 10 seconds.');
    });
  });
});

describe('appearance panel', () => {
  test('theme and language each send only their own key; a refused language restores the select', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'appearance');
      await page.click('#dark-theme');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'appearance'), [{ dark: true }]);
      assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false,
        'the theme waits for the library');

      await page.evaluate(() => window.__bridge.setFailure('appearance', 'Unsupported language.'));
      await page.selectOption('#language', 'vi');
      await page.waitForSelector('#error:not([hidden])');
      assert.deepEqual((await sentArgs(page, 'appearance'))[1], { language: 'vi' });
      assert.equal(await page.inputValue('#language'), 'en');
      assert.equal(await page.getAttribute('#language-flag', 'href'), '#flag-en');

      await page.evaluate(() => window.__bridge.setReply('appearance', null));
      await page.selectOption('#language', 'vi');
      await settle(page);
      assert.equal(await page.getAttribute('#language-flag', 'href'), '#flag-vi');
      await emit(page, 'library', fixtureLibrary({ language: 'vi', dark: true }));
      assert.deepEqual([await page.inputValue('#language'), await page.isChecked('#dark-theme')], ['vi', true]);
      assert.equal(await page.textContent('.setup-nav [data-setting="appearance"]'), 'Giao diện');
      await emit(page, 'library', fixtureLibrary({ language: 'en' }));
      assert.deepEqual([await page.inputValue('#language'), await page.isChecked('#dark-theme')], ['en', false]);
      assert.equal(await page.getAttribute('#language-flag', 'href'), '#flag-en');
    });
  });
});

describe('hotkeys panel', () => {
  const bound = { 'stop-all': { key: 'Ctrl+Shift+9', enabled: true }, back: { key: 'F2', enabled: false } };

  test('one row per app action from app_hotkeys; switch and clear button need a key', async () => {
    await withPage({ replies: { library: fixtureLibrary({ app_hotkeys: bound }) } }, async (page) => {
      await openSettings(page, 'hotkeys');
      assert.deepEqual(await page.$$eval('.hotkey-row', (rows) => rows.map((r) => r.dataset.action)),
        ['play-pause', 'stop', 'next', 'back', 'stop-all']);
      assert.deepEqual(await rowState(page, 'next'), {
        label: 'Next', description: 'Play the next playlist track or pad in this category.',
        global: false, globalDisabled: true, globalLabel: 'Use Next globally',
        shortcut: 'Click to set', shortcutLabel: 'Set Next shortcut',
        clear: '×', clearDisabled: true, clearLabel: 'Clear Next shortcut',
      });
      assert.deepEqual(await rowState(page, 'stop-all'), {
        label: 'Stop all', description: 'Stop every sound and the playlist.',
        global: true, globalDisabled: false, globalLabel: 'Use Stop all globally',
        shortcut: 'Ctrl+Shift+9', shortcutLabel: 'Set Stop all shortcut',
        clear: '×', clearDisabled: false, clearLabel: 'Clear Stop all shortcut',
      });
      await emit(page, 'library', fixtureLibrary({ app_hotkeys: bound, language: 'vi' }));
      const vi = await rowState(page, 'back');
      assert.deepEqual([vi.label, vi.globalLabel, vi.shortcut, vi.clearLabel],
        ['Lùi lại', 'Dùng Lùi lại toàn cục', 'F2', 'Xóa phím của Lùi lại']);
      assert.equal((await rowState(page, 'next')).shortcut, 'Bấm để gán');
    });
  });

  test('the rows are the back end\'s app actions, by name, label and order, and each has a control', async () => {
    const header = readFileSync(join(frontend, '..', 'src', 'shortcut', 'hotkey_map.hpp'), 'utf8');
    const table = header.match(/APP_ACTIONS\{\{([^;]*)\}\};/);
    assert.ok(table, 'APP_ACTIONS in hotkey_map.hpp');
    const backEnd = [...table[1].matchAll(/\{"([^"]+)",\s*"([^"]+)"\}/g)].map(([, name, label]) => [name, label]);
    await withPage({}, async (page) => {
      // The rows' labels are the English ones.
      const rows = await page.$$eval('#setup-hotkeys .hotkey-row', (list) => list.map((row) => [row.dataset.action,
        row.querySelector('.hotkey-label strong').textContent]));
      assert.deepEqual(rows, backEnd);
      // Every action does something while a queue plays.
      await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 3, id: A }, cursor: { id: A, seconds: 1, length: 4 }, mix: 0.5 }));
      for (const [name] of backEnd) {
        await clearLog(page);
        await emit(page, 'app-hotkey', name);
        await settled(page);
        assert.equal((await sentCommands(page)).length, 1, `${name} sends its command`);
      }
    });
  });

  test('the Global switch sends its binding and returns when refused; clear removes the key', async () => {
    await withPage({ replies: { library: fixtureLibrary({ app_hotkeys: bound }) } }, async (page) => {
      await openSettings(page, 'hotkeys');
      await page.click('.hotkey-row[data-action="back"] input');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'app_hotkey'), [{ action: 'back', binding: { key: 'F2', enabled: true } }]);

      await page.evaluate(() => window.__bridge.setFailure('app_hotkey', 'Ctrl+Shift+9 is already used by Stop all.'));
      await page.click('.hotkey-row[data-action="stop-all"] input');
      await page.waitForSelector('#error:not([hidden])');
      assert.deepEqual((await sentArgs(page, 'app_hotkey'))[1], { action: 'stop-all', binding: { key: 'Ctrl+Shift+9', enabled: false } });
      assert.equal((await rowState(page, 'stop-all')).global, true, 'the switch is back on');

      await page.evaluate(() => window.__bridge.setReply('app_hotkey', null));
      await page.click('.hotkey-row[data-action="back"] button.hotkey-button');
      await settle(page);
      await page.click('.hotkey-row[data-action="stop-all"] .hotkey-clear');
      await settle(page);
      assert.deepEqual((await sentArgs(page, 'app_hotkey'))[2], { action: 'stop-all', binding: { key: '', enabled: false } });
      assert.equal(await page.evaluate(() => views.capture.recording()), null, 'clearing cancels the capture');
      assert.deepEqual(await sentArgs(page, 'capture_hotkey'), [{ enabled: true }, { enabled: false }]);
    });
  });
});

describe('key capture', () => {
  test('a chord from the page records the binding: global on for a new key, kept for an old one', async () => {
    const app_hotkeys = { back: { key: 'F2', enabled: false } };
    await withPage({ replies: { library: fixtureLibrary({ app_hotkeys }) } }, async (page) => {
      await openSettings(page, 'hotkeys');
      await page.evaluate(() => {
        window.reached = [];
        document.addEventListener('keydown', (e) => window.reached.push(e.code));
      });
      for (const [action, enabled] of [['next', true], ['back', false]]) {
        await page.click(`.hotkey-row[data-action="${action}"] .hotkey-button`);
        await settle(page);
        assert.deepEqual(await rowState(page, action).then((r) => [r.shortcut, r.globalDisabled]),
          ['Press a key… (cancel)', action === 'next']);
        assert.equal(await page.evaluate(() => document.activeElement.closest('.hotkey-row')?.dataset.action), action,
          'the redrawn row keeps the focus');
        await page.keyboard.press('Control+Shift+Digit1');
        await handOver(page);
        assert.deepEqual((await sentArgs(page, 'app_hotkey')).at(-1), { action, binding: { key: 'Ctrl+Shift+1', enabled } });
        assert.equal(await page.evaluate(() => views.capture.recording()), null);
      }
      assert.deepEqual(await sentArgs(page, 'capture_hotkey'), [{ enabled: true }, { enabled: false }, { enabled: true }, { enabled: false }]);
      assert.deepEqual(await page.evaluate(() => window.reached), [], 'no recorded key reached another handler');
    });
  });

  test('key names: aliases, letters and digits, modifier order, Escape; repeats and lone modifiers ignored', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'overlay');
      const cases = [
        ['Control+Alt+Shift+Meta+KeyZ', 'Ctrl+Alt+Shift+Win+Z'],
        ['Shift+Alt+KeyK', 'Alt+Shift+K'],
        ['Digit7', '7'],
        ['Escape', 'Escape'],
        ['NumpadEnter', 'Enter'],
        ['F12', 'F12'],
        ['Numpad5', 'Numpad5'],
        ['Control+Slash', 'Ctrl+Slash'],
        ['AudioVolumeUp', 'VolumeUp'],
        // Codes the test keyboard lacks arrive as events of their own.
        [{ code: 'IntlRo', shiftKey: true }, 'Shift+VK-C1'],
        [{ code: 'IntlYen' }, 'VK-DC'],
        [{ code: 'MediaTrackNext' }, 'MediaNext'],
        [{ code: 'IntlBackslash' }, 'VK-E2'],
      ];
      for (const [keys, chord] of cases) {
        await page.click('#capture-overlay');
        await settle(page);
        if (typeof keys === 'string') await page.keyboard.press(keys);
        else await page.evaluate((init) => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'x', ...init })), keys);
        await handOver(page);
        assert.equal(await page.inputValue('#shortcut'), chord, JSON.stringify(keys));
        assert.equal(await page.evaluate(() => views.capture.recording()), null, JSON.stringify(keys));
      }

      await page.click('#capture-overlay');
      await settle(page);
      await page.keyboard.press('Shift');
      await page.keyboard.press('Control');
      await page.evaluate(() => {
        window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyB', key: 'b', repeat: true }));
        window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Unidentified', key: 'Unidentified' }));
        window.dispatchEvent(new KeyboardEvent('keydown', { code: '', key: 'x' }));
      });
      await settle(page);
      assert.equal(await page.evaluate(() => views.capture.recording()), 'overlay', 'still recording');
      assert.equal(await page.inputValue('#shortcut'), 'VK-E2');
      // The hook reports a modifier pressed alone; that chord is recorded.
      await emit(page, 'captured-hotkey', 'LeftShift');
      assert.equal(await page.inputValue('#shortcut'), 'LeftShift');
      assert.deepEqual(await sentArgs(page, 'set_shortcut'), [], 'nothing is saved before the form');
    });
  });

  test('a hook event and the page handler for the same press assign once, whichever comes first', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'hotkeys');
      // The hook first: it cancels the capture, the page's chord then finds nothing recording.
      await page.click('.hotkey-row[data-action="stop"] .hotkey-button');
      await settle(page);
      await page.keyboard.press('Control+KeyQ');
      await emit(page, 'captured-hotkey', 'Ctrl+Q');
      await handOver(page);
      // The page first: the late hook event finds nothing recording.
      await page.click('.hotkey-row[data-action="next"] .hotkey-button');
      await settle(page);
      await page.keyboard.press('KeyN');
      await handOver(page);
      await emit(page, 'captured-hotkey', 'N');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'app_hotkey'), [
        { action: 'stop', binding: { key: 'Ctrl+Q', enabled: true } },
        { action: 'next', binding: { key: 'N', enabled: true } },
      ]);
      // Nothing recording: a hook event alone does nothing.
      await emit(page, 'captured-hotkey', 'F5');
      await settle(page);
      assert.equal((await sentArgs(page, 'app_hotkey')).length, 2);
    });
  });

  test('the recording row cancels, another row moves the capture, other panels and leaving cancel', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'hotkeys');
      const recording = () => page.evaluate(() => views.capture.recording());
      await page.click('.hotkey-row[data-action="next"] .hotkey-button');
      await settle(page);
      await page.click('.hotkey-row[data-action="back"] .hotkey-button');
      await settle(page);
      assert.equal(await recording(), 'back');
      assert.deepEqual([(await rowState(page, 'next')).shortcut, (await rowState(page, 'back')).shortcut],
        ['Click to set', 'Press a key… (cancel)']);
      await page.click('.hotkey-row[data-action="back"] .hotkey-button');
      await settle(page);
      assert.equal(await recording(), null);
      assert.deepEqual(await sentArgs(page, 'capture_hotkey'), [{ enabled: true }, { enabled: true }, { enabled: false }]);

      // The Hotkeys button itself keeps it; any other panel ends it.
      await page.click('.hotkey-row[data-action="next"] .hotkey-button');
      await settle(page);
      await page.click('.setup-nav [data-setting="hotkeys"]');
      assert.equal(await recording(), 'next');
      await page.click('.setup-nav [data-setting="overlay"]');
      await settle(page);
      assert.equal(await recording(), null);
      assert.equal(await page.textContent('#capture-overlay'), 'Capture key');

      // Capture for the overlay; leaving the Settings view ends it.
      await page.click('#capture-overlay');
      await settle(page);
      assert.equal(await page.textContent('#capture-overlay'), 'Press a key… (cancel)');
      await page.click('[data-view="sounds"]');
      await settle(page);
      assert.equal(await recording(), null);
      assert.equal(await page.textContent('#capture-overlay'), 'Capture key');
      assert.deepEqual((await sentArgs(page, 'capture_hotkey')).at(-1), { enabled: false });
    });
  });

  test('the window losing the focus for 250 ms ends a capture; coming back in time keeps it', async () => {
    await withPage({}, async (page) => {
      await openSettings(page, 'hotkeys');
      const recording = () => page.evaluate(() => views.capture.recording());
      await page.evaluate(() => { window.focusState = true; document.hasFocus = () => window.focusState; });
      await page.click('.hotkey-row[data-action="stop"] .hotkey-button');
      await settle(page);
      // The page's own grace timers are held and run by the test, so that
      // how late a busy machine runs a timer does not matter.
      await page.evaluate(() => {
        const later = window.setTimeout;
        window.held = [];
        window.setTimeout = (step, ms, ...rest) => (ms === 250 ? window.held.push(step) : later(step, ms, ...rest));
        window.runHeld = () => { for (const step of window.held.splice(0)) step(); };
      });
      await page.evaluate(() => { window.focusState = false; window.dispatchEvent(new Event('blur')); });
      await page.evaluate(() => { window.focusState = true; });
      await page.evaluate(() => window.runHeld());
      assert.equal(await recording(), 'stop', 'back within 250 ms');
      await page.evaluate(() => { window.focusState = false; window.dispatchEvent(new Event('blur')); });
      assert.equal(await page.evaluate(() => window.held.length), 1);
      assert.equal(await recording(), 'stop', 'not before 250 ms');
      await page.evaluate(() => window.runHeld());
      assert.equal(await recording(), null, 'ended after 250 ms');
    });
  });

  test('a capture for the sound editor fills its hotkey field while the dialog is open', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => {
        byId('edit-form').elements.namedItem('hotkey').value = 'F1';
        byId('edit-form').elements.namedItem('hotkey_enabled').checked = false;
        byId('editor').showModal();
        views.capture.begin('sound');
      });
      await settle(page);
      assert.deepEqual([await page.textContent('#capture-sound'), await page.textContent('#capture-overlay')],
        ['Press a key… (cancel)', 'Capture key']);
      await page.keyboard.press('Control+Alt+KeyP');
      await handOver(page);
      const fields = () => page.evaluate(() => {
        const form = byId('edit-form').elements;
        return [form.namedItem('hotkey').value, form.namedItem('hotkey_enabled').checked, byId('editor').open];
      });
      assert.deepEqual(await fields(), ['Ctrl+Alt+P', true, true]);
      assert.equal(await page.textContent('#capture-sound'), 'Capture key');

      // Escape is recorded, not a way to cancel.
      await page.evaluate(() => views.capture.begin('sound'));
      await settle(page);
      await page.keyboard.press('Escape');
      await handOver(page);
      assert.deepEqual(await fields(), ['Escape', true, true]);

      // With the dialog closed a chord puts nothing anywhere.
      await page.evaluate(() => { byId('editor').close(); views.capture.begin('sound'); });
      await settle(page);
      await emit(page, 'captured-hotkey', 'F8');
      assert.deepEqual(await fields(), ['Escape', true, false]);
      assert.deepEqual(await sentArgs(page, 'save_sound'), []);

      // A refused capture reports in the editor and records nothing.
      await page.evaluate(() => { window.__bridge.setFailure('capture_hotkey', 'Hotkeys are unavailable.'); byId('editor').showModal(); });
      await page.evaluate(() => views.capture.begin('sound'));
      await page.waitForSelector('#edit-error:not([hidden])');
      assert.equal(await page.textContent('#edit-error'), 'Hotkeys are unavailable.');
      assert.equal(await page.evaluate(() => views.capture.recording()), null);
      assert.equal(await page.textContent('#capture-sound'), 'Capture key');
    });
  });
});

describe('overlay panel', () => {
  const settings = { enabled: false, key: 'Ctrl+Backquote', monitor: 'HDMI-1', bottom: true, opacity: 0.7 };

  test('before the monitors load the display is "Follow cursor" and saving sends an empty monitor', async () => {
    await withPage({ replies: { library: fixtureLibrary({ settings }) } }, async (page) => {
      await page.click('[data-view="setup"]');
      assert.deepEqual(await options(page, '#overlay-monitor'), [['', 'Follow cursor']]);
      await page.evaluate(() => byId('shortcut-form').requestSubmit());
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'set_shortcut'),
        [{ settings: { enabled: false, key: 'Ctrl+Backquote', monitor: '', bottom: true, opacity: 0.7 } }]);
    });
  });

  test('monitors, Backquote shown as the backtick and saved back, Open overlay', async () => {
    await withPage({ replies: { library: fixtureLibrary({ settings }), overlay_monitors: ['DP-1', 'HDMI-2'] } }, async (page) => {
      await openSettings(page, 'overlay');
      assert.deepEqual(await options(page, '#overlay-monitor'), [['', 'Follow cursor'], ['DP-1', 'DP-1'], ['HDMI-2', 'HDMI-2'], ['HDMI-1', 'HDMI-1']]);
      assert.equal(await page.inputValue('#overlay-monitor'), 'HDMI-1');
      assert.equal(await page.inputValue('#shortcut'), 'Ctrl+`');

      await page.click('#capture-overlay');
      await settle(page);
      await page.keyboard.press('Backquote');
      await handOver(page);
      assert.deepEqual([await page.inputValue('#shortcut'), await page.isChecked('#shortcut-enabled')], ['`', true]);
      await page.selectOption('#overlay-monitor', 'DP-1');
      await page.selectOption('#overlay-position', 'top');
      await page.$eval('#overlay-opacity', (el) => { el.value = '0.55'; });
      await page.click('#shortcut-form button[type="submit"]');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'set_shortcut'),
        [{ settings: { enabled: true, key: 'Backquote', monitor: 'DP-1', bottom: false, opacity: 0.55 } }]);

      await page.fill('#shortcut', '  Alt+`  ');
      await page.click('#shortcut-form button[type="submit"]');
      await settle(page);
      assert.equal((await sentArgs(page, 'set_shortcut'))[1].settings.key, 'Alt+Backquote');
      await page.fill('#shortcut', '');
      await page.click('#shortcut-form button[type="submit"]');
      await settle(page);
      assert.equal((await sentArgs(page, 'set_shortcut')).length, 2, 'an empty shortcut is not sent');

      await page.click('#show-overlay');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'overlay'), [{ show: true }]);

      await page.evaluate(() => window.__bridge.setFailure('overlay_monitors', 'No display.'));
      await page.click('.setup-nav [data-setting="audio"]');
      await page.click('.setup-nav [data-setting="overlay"]');
      await page.waitForFunction(() => byId('error').textContent === 'No display.');
      assert.equal((await options(page, '#overlay-monitor')).length, 4, 'the select stays as it was');

      // The fields follow a later library; only the whole word is the backtick.
      await emit(page, 'library', fixtureLibrary({
        settings: { enabled: false, key: 'Ctrl+Shift+Backquotes', monitor: '', bottom: true, opacity: 0.7 },
      }));
      assert.deepEqual(await page.evaluate(() => [byId('shortcut').value, byId('shortcut-enabled').checked,
        byId('overlay-position').value, byId('overlay-opacity').value, byId('overlay-monitor').value]),
      ['Ctrl+Shift+Backquotes', false, 'bottom', '0.7', '']);
    });
  });
});

describe('text-field focus', () => {
  test('hotkey_editing is true exactly for text-like fields, on focus-in, focus-out and window focus', async () => {
    await withPage({}, async (page) => {
      const last = async () => (await sentArgs(page, 'hotkey_editing')).at(-1);
      const cases = [
        ['#search', true],
        ['#gain', false],
        ['#playlist-repeat', false],
        ['#sort', true],
        ['#board-crossfade', true],
        ['#stop-all', false],
      ];
      for (const [css, enabled] of cases) {
        await page.focus(css);
        await settle(page);
        assert.deepEqual(await last(), { enabled }, css);
      }
      await page.evaluate(() => {
        const note = document.createElement('div');
        note.id = 'note';
        note.contentEditable = 'true';
        note.tabIndex = 0;
        byId('sounds').append(note);
        byId('bulk-color').hidden = false;
        byId('bulk').hidden = false;
      });
      await page.focus('#note');
      await settle(page);
      assert.deepEqual(await last(), { enabled: true }, 'an editable element');
      await page.focus('#bulk-color');
      await settle(page);
      assert.deepEqual(await last(), { enabled: false }, 'a colour input');

      await page.focus('#search');
      await settle(page);
      const count = (await sentArgs(page, 'hotkey_editing')).length;
      await page.evaluate(() => document.activeElement.blur());
      await settle(page);
      assert.deepEqual(await last(), { enabled: false }, 'focus-out, judged after the focus moved');
      await page.focus('#search');
      await page.evaluate(() => { document.hasFocus = () => false; window.dispatchEvent(new Event('focus')); });
      await settle(page);
      assert.deepEqual(await last(), { enabled: false }, 'a page without the focus is never editing');
      assert.ok((await sentArgs(page, 'hotkey_editing')).length >= count + 3);

      // A refused report changes nothing on the page.
      await page.evaluate(() => { delete document.hasFocus; window.__bridge.setFailure('hotkey_editing', 'No hook.'); });
      await page.focus('#sort');
      await settle(page);
      assert.equal(await page.isVisible('#error'), false);
    });
  });

  test('the overlay window reports nothing and records no keys', async () => {
    await withPage({ query: '?overlay' }, async (page) => {
      assert.equal(await page.evaluate(() => views.capture), undefined, 'no key capture here');
      await page.keyboard.press('KeyA');
      await emit(page, 'captured-hotkey', 'F5');
      await settle(page);
      assert.deepEqual((await invokes(page)).map((e) => e.command), ['library']);
    });
  });
});

describe('screenshots', () => {
  test('every panel, light and dark, English and Vietnamese', picturesOnly, async () => {
    const routing = { voice: 'Old Headset', obs: '', mic: 'Microphone', monitor: '' };
    const app_hotkeys = { 'stop-all': { key: 'Ctrl+Shift+9', enabled: true }, back: { key: 'F2', enabled: false } };
    for (const language of ['en', 'vi']) {
      for (const dark of [false, true]) {
        const library = fixtureLibrary({ language, dark, routing, app_hotkeys });
        await withPage({ replies: { library, overlay_monitors: ['DP-1', 'HDMI-2'] } }, async (page) => {
          await openSettings(page);
          for (const panel of ['audio', 'appearance', 'hotkeys', 'overlay', 'about']) {
            await page.click(`.setup-nav [data-setting="${panel}"]`);
            await settle(page);
            if (panel === 'hotkeys') {
              await page.click('.hotkey-row[data-action="next"] .hotkey-button');
              await settle(page);
            }
            // Past the buttons' colour transitions.
            await page.evaluate(() => document.fonts.ready.then(() => Promise.all(document.getAnimations().map((a) => a.finished))));
            await picture(page, `settings-${panel}-${dark ? 'dark' : 'light'}-${language}.png`);
          }
          if (language === 'vi' && !dark) {
            // The longer texts in the narrow window.
            await page.setViewportSize({ width: 760, height: 700 });
            await page.click('.setup-nav [data-setting="hotkeys"]');
            await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
            await picture(page, 'settings-hotkeys-narrow-vi.png');
            await page.setViewportSize({ width: 1280, height: 800 });
          }
        });
      }
    }
  });
});

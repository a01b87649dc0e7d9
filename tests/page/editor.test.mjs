// The sound editor in a real Chromium: the form and its limits, the record it
// saves, deleting, the waveform canvas by its pixels, late waveform replies,
// and the editor's side of the key capture.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  A, B, answerDialogs, emit, fixtureLibrary, sentArgs, settle, settled, sound, state, usePages,
  picture,
} from './harness.mjs';

const INSIDE = '#6946f3';
const OUTSIDE = '#a7a0b6';
const GROUND = '#f4f2f8';
const BAND = '#e7ddfc';

const withPage = usePages();

const openEditor = async (page, id) => {
  await page.click(`#cards .pad[data-sound="${id}"] ~ .edit-sound`);
  await settle(page);
};

// The canvas's own pixels as hexadecimal colours, at [x, y] points.
const pixels = (page, points) => page.evaluate((list) => {
  const context = byId('waveform').getContext('2d');
  return list.map(([x, y]) => {
    const [r, g, b] = context.getImageData(x, y, 1, 1).data;
    return `#${[r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('')}`;
  });
}, points);

// Holds back every "waveform" reply until the test releases it.
const holdWaveforms = (page) => page.evaluate(() => {
  const invoke = hostBridge.invoke.bind(hostBridge);
  window.heldWaveforms = [];
  hostBridge.invoke = (command, args) => {
    if (command !== 'waveform') return invoke(command, args);
    window.__bridge.log.push({ type: 'invoke', command, args: JSON.parse(JSON.stringify(args)) });
    return new Promise((resolve, reject) => window.heldWaveforms.push({ args, resolve, reject }));
  };
});

describe('opening', () => {
  test('the form shows the sound with its limits and asks for its waveform', async () => {
    const library = fixtureLibrary();
    library.sounds[0] = sound(A, 'Airhorn', 'Memes', {
      color: '#e0457b', duration: 4, start: 0.5, end: 3.25, fade_in: 0.1, fade_out: 0.2, gain: 0.8,
      looping: true, hotkey: 'Ctrl+1', hotkey_enabled: true,
    });
    await withPage({ replies: { library, waveform: [] } }, async (page) => {
      await page.evaluate(() => report('old', 'edit-error'));
      await openEditor(page, A);
      const form = await page.evaluate(() => ({
        open: byId('editor').open,
        values: ['edit-name', 'edit-category', 'edit-color', 'edit-start', 'edit-end', 'edit-fade-in', 'edit-fade-out', 'edit-gain', 'edit-hotkey']
          .map((id) => byId(id).value),
        checks: [byId('edit-looping').checked, byId('edit-hotkey-enabled').checked],
        categories: [...byId('edit-category').options].map((o) => [o.value, o.textContent]),
        limits: ['edit-start', 'edit-end', 'edit-fade-in', 'edit-fade-out', 'edit-gain']
          .map((id) => [byId(id).min, byId(id).max, byId(id).step, byId(id).required]),
        nameRequired: byId('edit-name').required,
        error: byId('edit-error').hidden,
      }));
      assert.deepEqual(form, {
        open: true,
        values: ['Airhorn', 'Memes', '#e0457b', '0.5', '3.25', '0.1', '0.2', '0.8', 'Ctrl+1'],
        checks: [true, true],
        categories: [['', 'Uncategorized'], ['Memes', 'Memes'], ['Music', 'Music']],
        limits: [['0', '4', 'any', true], ['0', '4', 'any', true], ['0', '30', '0.01', true], ['0', '30', '0.01', true], ['0', '1', '0.01', false]],
        nameRequired: true,
        error: true,
      });
      assert.deepEqual(await sentArgs(page, 'waveform'), [{ id: A }]);

      // An uncategorized sound; a library event while open leaves the form alone.
      await page.click('#editor [data-close]');
      await openEditor(page, '44444444-4444-4444-8444-444444444444');
      assert.equal(await page.inputValue('#edit-category'), '');
      await page.fill('#edit-name', 'Typed');
      await emit(page, 'library', fixtureLibrary({ categories: ['Other'] }));
      assert.deepEqual(await state(page, () => [byId('edit-name').value, byId('edit-category').options.length]), ['Typed', 3]);
    });
  });
});

describe('saving and deleting', () => {
  test('the browser\'s validation blocks a submit that breaks a limit', async () => {
    await withPage({}, async (page) => {
      const cases = [
        ['#edit-name', ''], ['#edit-start', '-1'], ['#edit-start', '4.01'], ['#edit-end', '5'], ['#edit-end', ''],
        ['#edit-fade-in', '30.5'], ['#edit-fade-out', '-0.1'], ['#edit-fade-in', '0.005'],
      ];
      for (const [field, value] of cases) {
        await openEditor(page, A);
        await page.fill(field, value);
        await page.click('#edit-form button[type="submit"]');
        await settle(page);
        const [open, message] = await page.$eval(field, (el) => [byId('editor').open, el.validationMessage]);
        assert.ok(open && message !== '', `${field} = "${value}" is refused by the browser`);
        await page.click('#editor [data-close]');
      }
      assert.deepEqual(await sentArgs(page, 'save_sound'), []);
    });
  });

  test('Save sends the whole record with trimmed name and hotkey; failures stay in the dialog', async () => {
    const library = fixtureLibrary();
    library.sounds[0].extra_member_kept = 'as it was';
    await withPage({ replies: { library } }, async (page) => {
      await openEditor(page, A);
      await page.fill('#edit-name', '  Big horn  ');
      await page.selectOption('#edit-category', '');
      await page.$eval('#edit-color', (el) => { el.value = '#00ff7f'; });
      await page.fill('#edit-start', '0.25');
      await page.fill('#edit-end', '3.5');
      await page.fill('#edit-fade-in', '0.05');
      await page.fill('#edit-fade-out', '1.5');
      await page.$eval('#edit-gain', (el) => { el.value = '0.35'; });
      await page.check('#edit-looping');
      await page.fill('#edit-hotkey', '  Ctrl+Shift+2 ');
      await page.uncheck('#edit-hotkey-enabled');
      await page.click('#edit-form button[type="submit"]');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'save_sound'), [{
        sound: {
          ...library.sounds[0], name: 'Big horn', category: null, color: '#00ff7f', start: 0.25, end: 3.5,
          fade_in: 0.05, fade_out: 1.5, gain: 0.35, looping: true, hotkey: 'Ctrl+Shift+2', hotkey_enabled: false,
        },
      }]);
      assert.equal(await state(page, () => byId('editor').open), false);

      // A start beyond the end: the browser lets it through, the back end refuses it.
      const message = 'The start must be before the end.';
      await state(page, (text) => window.__bridge.setFailure('save_sound', text), message);
      await openEditor(page, A);
      await page.fill('#edit-start', '3');
      await page.fill('#edit-end', '2');
      await page.fill('#edit-hotkey', '   ');
      await page.click('#edit-form button[type="submit"]');
      await settle(page);
      const saved = (await sentArgs(page, 'save_sound'))[1].sound;
      assert.deepEqual([saved.start, saved.end, saved.hotkey], [3, 2, '']);
      assert.deepEqual(await state(page, () => [byId('editor').open, byId('edit-error').textContent, byId('edit-error').hidden]),
        [true, message, false]);

      // Cancel after editing sends nothing.
      await page.fill('#edit-name', 'Never saved');
      await page.click('#editor [data-close]');
      await settle(page);
      assert.equal((await sentArgs(page, 'save_sound')).length, 2);
      assert.equal(await state(page, () => byId('editor').open), false);
    });
  });

  test('Delete asks with the name, removes on yes, keeps the dialog on failure', async () => {
    await withPage({}, async (page) => {
      let answer = false;
      const asked = answerDialogs(page, () => answer);
      await openEditor(page, B);
      await page.fill('#edit-name', 'Renamed but not saved');
      await page.click('#remove');
      await settle(page);
      assert.deepEqual(await sentArgs(page, 'remove_sound'), []);
      answer = true;
      await state(page, () => window.__bridge.setFailure('remove_sound', 'Sound not found.'));
      await page.click('#remove');
      await settle(page);
      assert.deepEqual(await state(page, () => [byId('editor').open, byId('edit-error').textContent]), [true, 'Sound not found.']);
      await state(page, () => window.__bridge.setReply('remove_sound', null));
      await page.click('#remove');
      await settle(page);
      assert.equal(await state(page, () => byId('editor').open), false);
      assert.deepEqual(asked, Array(3).fill('Delete “Drum roll” from your library?'));
      assert.deepEqual(await sentArgs(page, 'remove_sound'), [{ id: B }, { id: B }]);
    });
  });
});

describe('waveform', () => {
  test('empty until the reply: the ground, the band and both markers; the end marker at 388 pixels', async () => {
    await withPage({ replies: { waveform: [] } }, async (page) => {
      await openEditor(page, A);
      assert.deepEqual(await pixels(page, [[0, 5], [1, 60], [2, 32], [387, 32], [388, 0], [389, 63]]),
        [INSIDE, INSIDE, BAND, BAND, INSIDE, INSIDE]);
      // A start beyond the end: a band of width 0, both markers still drawn.
      await page.fill('#edit-start', '3');
      await page.fill('#edit-end', '1');
      assert.deepEqual(await pixels(page, [[200, 10], [98, 10], [293, 10], [2, 10], [387, 10]]), [GROUND, INSIDE, INSIDE, GROUND, GROUND]);
    });
  });

  test('bars: inside the trim range in the accent, outside grey, a silent peak still 2 pixels on the centre line', async () => {
    // Duration 4 s, trim 1 s to 3 s: s = 97.5, e = 292.5 pixels.
    const library = fixtureLibrary();
    library.sounds[0] = sound(A, 'Airhorn', null, { start: 1, end: 3 });
    const four = [0, 1, 0.5, 0.25];
    await withPage({ replies: { library, waveform: four } }, async (page) => {
      await openEditor(page, A);
      // The quietest bar outside the range: rows 25 to 38 of its 24.8 to 39.2.
      assert.deepEqual(await pixels(page, [[300, 23], [300, 26], [300, 38], [300, 40]]), [GROUND, OUTSIDE, OUTSIDE, GROUND]);
      // The silent bar: rows 31 and 32 only.
      assert.deepEqual(await pixels(page, [[50, 30], [50, 31], [50, 32], [50, 33]]), [GROUND, OUTSIDE, OUTSIDE, GROUND]);
      // The loud bar nearly fills the height; the gap between bars shows the band.
      assert.deepEqual(await pixels(page, [[150, 4], [150, 59], [150, 2], [194, 32], [250, 18]]), [INSIDE, INSIDE, BAND, BAND, INSIDE]);
      // Moving the trim redraws with the new colours.
      await page.fill('#edit-start', '0');
      assert.deepEqual(await pixels(page, [[50, 31]]), [INSIDE]);
    });
  });

  test('160 peaks are 2.4375 pixels apart and 1.4375 wide; 1 peak is one bar 389 pixels wide', async () => {
    const library = fixtureLibrary();
    library.sounds[0] = sound(A, 'Airhorn', null, { start: 1, end: 2 });
    await withPage({ replies: { library, waveform: Array(160).fill(0.5) } }, async (page) => {
      await openEditor(page, A);
      // Bar k covers 2.4375 k to 2.4375 k + 1.4375, rows 17.6 to 46.4: the
      // pixels a bar or a gap covers whole. 97.5 = 40 steps: bars 40 to 79
      // lie inside (the end marker covers 195), bar 96 outside again.
      assert.deepEqual(await pixels(page, [[0, 32], [38, 32], [39, 32], [78, 32], [116, 32], [117, 32], [156, 32], [234, 32]]),
        [OUTSIDE, GROUND, OUTSIDE, OUTSIDE, BAND, INSIDE, INSIDE, OUTSIDE], 'bars 0, 16, 32, 48, 64 and 96; the gaps after 15 and 47');
      assert.deepEqual(await pixels(page, [[117, 16], [117, 18], [117, 45], [117, 47]]), [BAND, INSIDE, INSIDE, BAND], 'bar 48 from row 18 to 45');
      assert.deepEqual(await pixels(page, [[388, 32], [389, 32]]), [OUTSIDE, GROUND], 'bar 159 at 387.5625');

      await state(page, () => window.__bridge.setReply('waveform', [0.2]));
      await page.click('#editor [data-close]');
      await openEditor(page, A);
      // One bar 389 pixels wide and 2 * 5.76 high about the centre line.
      assert.deepEqual(await pixels(page, [[0, 32], [388, 32], [389, 32], [200, 27], [200, 36], [200, 25], [200, 38]]),
        [OUTSIDE, OUTSIDE, GROUND, OUTSIDE, OUTSIDE, GROUND, GROUND]);
    });
  });

  test('a late reply for an earlier sound is never drawn; a failure shows only for the sound on show', async () => {
    await withPage({}, async (page) => {
      await holdWaveforms(page);
      await openEditor(page, A);
      await page.click('#editor [data-close]');
      await openEditor(page, B);
      await page.evaluate(() => window.heldWaveforms[0].resolve([1, 1, 1, 1]));
      await settle(page);
      assert.deepEqual(await pixels(page, [[100, 32]]), [BAND], 'no bar of the first sound');
      await page.evaluate(() => window.heldWaveforms[0].reject('The first file is gone.'));
      await settle(page);
      assert.equal(await state(page, () => byId('edit-error').hidden), true);

      await page.evaluate(() => window.heldWaveforms[1].resolve([0.5]));
      await settle(page);
      assert.deepEqual(await pixels(page, [[100, 32]]), [INSIDE]);

      // Opening again asks again; this time the file fails.
      await page.click('#editor [data-close]');
      await openEditor(page, B);
      await page.evaluate(() => window.heldWaveforms[2].reject('No such file or directory (os error 2)'));
      await settle(page);
      assert.equal(await page.textContent('#edit-error'), 'No such file or directory (os error 2)');
      assert.deepEqual(await pixels(page, [[100, 32]]), [BAND], 'the canvas keeps the empty picture');
      assert.deepEqual((await sentArgs(page, 'waveform')).map((args) => args.id), [A, B, B]);
    });
  });
});

describe('key capture', () => {
  test('"Capture key" starts the capture for the editor; Escape cannot close the editor while it records; closing cancels it', async () => {
    await withPage({}, async (page) => {
      const recording = () => state(page, () => views.capture.recording());
      await openEditor(page, A);
      await page.click('#capture-sound');
      await settle(page);
      assert.deepEqual([await recording(), await page.textContent('#capture-sound')], ['sound', 'Press a key… (cancel)']);
      await page.focus('#edit-name');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => views.capture.recording() === null);
      assert.deepEqual(await state(page, () => [byId('editor').open, byId('edit-hotkey').value, byId('edit-hotkey-enabled').checked]),
        [true, 'Escape', true], 'Escape is a key to record here');
      await page.click('#capture-sound');
      await settle(page);
      assert.equal(await recording(), 'sound');
      await page.click('#editor [data-close]');
      await settle(page);
      assert.deepEqual([await state(page, () => byId('editor').open), await recording()], [false, null]);
      assert.deepEqual(await sentArgs(page, 'capture_hotkey'), [{ enabled: true }, { enabled: false }, { enabled: true }, { enabled: false }]);

      // Without a capture Escape closes, and nothing is cancelled.
      await openEditor(page, A);
      await page.keyboard.press('Escape');
      await settle(page);
      assert.equal(await state(page, () => byId('editor').open), false);
      // A capture for another action is not the editor's to cancel.
      await openEditor(page, A);
      await page.evaluate(() => views.capture.begin('overlay'));
      await page.click('#editor [data-close]');
      await settle(page);
      assert.equal(await recording(), 'overlay');
      assert.equal((await sentArgs(page, 'capture_hotkey')).length, 5);
    });
  });
});

describe('looks', () => {
  test('screenshot: the editor open with a waveform, light and dark', async () => {
    const wave = Array.from({ length: 160 }, (_, i) => Math.abs(Math.sin(i / 9)) * (0.35 + 0.6 * Math.exp(-(((i - 60) / 45) ** 2))));
    const library = fixtureLibrary();
    library.sounds[2] = sound('33333333-3333-4333-8333-333333333333', 'Lo-fi intro', 'Music', {
      color: '#2f9e8f', duration: 95, start: 12.5, end: 71, fade_in: 0.5, fade_out: 2, gain: 0.8, hotkey: 'Ctrl+Shift+3', hotkey_enabled: true,
    });
    for (const dark of [false, true]) {
      await withPage({ replies: { library: { ...library, dark }, waveform: wave } }, async (page) => {
        await openEditor(page, '33333333-3333-4333-8333-333333333333');
        await picture(page, `editor-${dark ? 'dark' : 'light'}.png`);
        const box = await page.locator('#waveform').boundingBox();
        assert.equal(box.height, 64);
      });
    }
  });
});

describe('number fields', () => {
  test('a number field shows at most its step\'s decimals, whole, and an untouched one sends the value back as it was', async () => {
    const exact = sound(A, 'Exact', null, {
      duration: 1.4078958333333333, start: 0.012345678901234568, end: 1.4078958333333333, fade_in: 12.25, fade_out: 0.123456,
    });
    await withPage({ replies: { library: fixtureLibrary({ sounds: [exact], transport_fade: { play: 0.123456789, pause: 9.87654321 } }), waveform: [] } }, async (page) => {
      await openEditor(page, A);
      const shown = () => page.$$eval('input[type="number"]', (fields) => Object.fromEntries(fields.map((field) => [field.id, field.value])));
      assert.deepEqual(await shown(), {
        'edit-start': '0.012', 'edit-end': '1.408', 'edit-fade-in': '12.25', 'edit-fade-out': '0.12',
        crossfade: '2.5', 'play-fade': '0.123', 'pause-fade': '9.877', 'board-crossfade': '0.3',
      });
      const cut = await page.$$eval('input[type="number"]', (fields) => fields
        .filter((field) => field.offsetParent !== null || field.closest('dialog[open]'))
        .filter((field) => field.scrollWidth > field.clientWidth)
        .map((field) => `${field.id} ${field.value} (${field.scrollWidth} > ${field.clientWidth})`));
      assert.deepEqual(cut, [], 'each shows whole');
      await picture(page, 'editor-exact-trim.png');

      // Saved untouched, the sound keeps its exact trim; an end typed as
      // shown (past the exact duration by its rounding) is the duration.
      await page.click('#edit-form button[type="submit"]');
      await settled(page);
      await openEditor(page, A);
      await page.fill('#edit-fade-out', '0.5');
      await page.fill('#edit-end', '1.408');
      await page.click('#edit-form button[type="submit"]');
      await settled(page);
      const saved = (await sentArgs(page, 'save_sound')).map(({ sound: { start, end, fade_in: fadeIn, fade_out: fadeOut } }) => [start, end, fadeIn, fadeOut]);
      assert.deepEqual(saved, [
        [0.012345678901234568, 1.4078958333333333, 12.25, 0.123456],
        [0.012345678901234568, 1.4078958333333333, 12.25, 0.5],
      ]);
      await page.click('[data-view="setup"]');
      await page.click('#transport-fade-form button[type="submit"]');
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'set_transport_fade'), [{ settings: { play: 0.123456789, pause: 9.87654321 } }]);
    });
  });
});

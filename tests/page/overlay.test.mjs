// The overlay board in a real Chromium: in the overlay window
// (index.html?overlay) with its keys, and as the preview of the main window.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  A, B, C, D, clearLog, emit, fixtureLibrary, invokes, playbackEvent, sentCommands, setShown, settled,
  sound, usePages,
  picture, picturesOnly,
} from './harness.mjs';

const OVERLAY = '?overlay';

const withPage = usePages();

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
// A library whose first category "Many" holds `count` sounds named "Sound 1" and on.
function manySounds(count, extra = {}) {
  const sounds = Array.from({ length: count }, (_, i) => sound(id(i + 1), `Sound ${i + 1}`, 'Many', { color: '#2f9e8f' }));
  return fixtureLibrary({ sounds: [...sounds, ...fixtureLibrary().sounds], categories: ['Many', 'Memes', 'Music'], ...extra });
}


function board(page, root = '#overlay') {
  return page.evaluate((selector) => {
    const panel = document.querySelector(`${selector} .overlay-panel`);
    return {
      label: panel.getAttribute('aria-label'),
      heading: [...panel.querySelectorAll('.overlay-title > *')].map((el) => el.textContent),
      turns: [...panel.querySelectorAll('.overlay-head button')].map((b) => [b.textContent, b.getAttribute('aria-label')]),
      pads: [...panel.querySelectorAll('[data-sound]')].map((pad) => [...pad.children].map((el) => el.textContent).join(' ')),
      empty: panel.querySelector('.overlay-empty')?.textContent ?? null,
      footer: [...panel.querySelectorAll('.overlay-foot button')].map((b) => b.textContent),
    };
  }, root);
}

describe('overlay window', () => {
  test('pages of nine, wrapping round with E and Q and with the buttons', async () => {
    await withPage({ query: OVERLAY, replies: { library: manySounds(10, { category: 'Many' }) } }, async (page) => {
      const first = await board(page);
      assert.deepEqual(first, {
        label: 'Soundboard overlay',
        heading: ['Many', 'Page 1 of 2'],
        turns: [['Q ‹', 'Previous page (Q)'], ['› E', 'Next page (E)']],
        pads: Array.from({ length: 9 }, (_, i) => `${i + 1} Sound ${i + 1}`),
        empty: null,
        footer: ['Pause.', 'Stop all  0', 'R  Category', 'Esc  Close'],
      });
      await page.keyboard.press('e');
      assert.deepEqual((await board(page)).pads, ['1 Sound 10']);
      assert.deepEqual((await board(page)).heading, ['Many', 'Page 2 of 2']);
      const shownPage = async () => (await board(page)).heading[1];
      await page.keyboard.press('e');
      assert.equal(await shownPage(), 'Page 1 of 2', 'E on the last page goes to the first');
      await page.keyboard.press('q');
      assert.deepEqual((await board(page)).heading, ['Many', 'Page 2 of 2'], 'Q on the first page goes to the last');
      await page.keyboard.press('Shift+Q');
      assert.equal(await shownPage(), 'Page 1 of 2', 'letters count in either case');
      await page.click('.overlay-head button:last-child');
      assert.equal(await shownPage(), 'Page 2 of 2');
      await page.click('.overlay-head button:first-child');
      assert.equal(await shownPage(), 'Page 1 of 2');

      // Page turns are local; pressing 1 on page 2 plays its first pad.
      await page.keyboard.press('e');
      await page.keyboard.press('1');
      await settled(page);
      assert.deepEqual(await sentCommands(page), [['play', { id: id(10), layer: false }], ['overlay', { show: false }]]);

      // Deleting sounds so that the page is gone shows the last page.
      await emit(page, 'library', manySounds(3, { category: 'Many' }));
      assert.deepEqual((await board(page)).heading, ['Many', 'Page 1 of 1']);
    });
  });

  test('the keys: digits of both rows, pause, stop all, close; modifiers, repeats and missing pads do nothing', async () => {
    await withPage({ query: OVERLAY, replies: { library: fixtureLibrary({ category: 'Memes' }) } }, async (page) => {
      const press = async (key, options) => {
        await clearLog(page);
        if (options) await page.evaluate(([k, o]) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...o })), [key, options]);
        else await page.keyboard.press(key);
        await settled(page);
        return sentCommands(page);
      };
      const played = (soundId) => [['play', { id: soundId, layer: false }], ['overlay', { show: false }]];
      assert.deepEqual(await press('2'), played(B));
      assert.deepEqual(await press('1', { code: 'Numpad1', location: 3 }), played(A), 'the keypad digit acts like the main row');
      assert.deepEqual(await press('5'), [], 'a page of two has no fifth pad');
      assert.deepEqual(await press('Control+1'), []);
      assert.deepEqual(await press('Alt+1'), []);
      assert.deepEqual(await press('Meta+1'), []);
      assert.deepEqual(await press('Shift+Digit1'), [], 'Shift with a digit gives another character');
      assert.deepEqual(await press('1', { repeat: true }), [], 'a held key does not play again');
      assert.deepEqual(await press('.'), [['transport', { action: 'pause' }]]);
      assert.deepEqual(await press('.', { code: 'NumpadDecimal', location: 3 }), [['transport', { action: 'pause' }]]);
      assert.deepEqual(await press('0'), [['transport', { action: 'stop-all' }]]);
      assert.deepEqual(await press('Escape'), [['overlay', { show: false }]]);
      assert.deepEqual(await press('x'), []);

      // Keys of the table take the browser's action away; others keep it.
      const defaults = await page.evaluate(() => ['1', '5', 'q', 'Escape', 'x', 'Tab'].map((key) => {
        const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return [key, event.defaultPrevented];
      }));
      assert.deepEqual(defaults, [['1', true], ['5', true], ['q', true], ['Escape', true], ['x', false], ['Tab', false]]);
    });
  });

  test('R cycles All, the first and the second category, and back to All', async () => {
    await withPage({ query: OVERLAY }, async (page) => {
      const steps = [];
      for (const [now, next] of [[null, 'Memes'], ['Memes', 'Music'], ['Music', null]]) {
        await emit(page, 'library', fixtureLibrary({ category: now }));
        steps.push((await board(page)).heading[0]);
        await clearLog(page);
        await page.keyboard.press('r');
        await settled(page);
        assert.deepEqual(await sentCommands(page), [['select_category', { name: next }]], `from ${now}`);
      }
      assert.deepEqual(steps, ['All', 'Memes', 'Music']);
      await emit(page, 'library', fixtureLibrary({ category: null }));
      await clearLog(page);
      await page.click('.overlay-foot button:has-text("R  Category")');
      await settled(page);
      assert.deepEqual(await sentCommands(page), [['select_category', { name: 'Memes' }]], 'the button does the same');
    });
  });

  test('an empty category shows page 1 of 1 and its text', async () => {
    const library = fixtureLibrary({ categories: ['Memes', 'Music', 'Quiet'], category: 'Quiet' });
    await withPage({ query: OVERLAY, replies: { library } }, async (page) => {
      const seen = await board(page);
      assert.deepEqual([seen.heading, seen.pads, seen.empty], [['Quiet', 'Page 1 of 1'], [], 'No sounds in this category.']);
      await page.keyboard.press('e');
      await page.keyboard.press('1');
      assert.deepEqual([(await board(page)).heading, await sentCommands(page)], [['Quiet', 'Page 1 of 1'], []]);
    });
  });

  test('a failed play keeps the overlay shown with the message; the next success clears it', async () => {
    await withPage({ query: OVERLAY, failures: { play: 'Invalid WAV file.' } }, async (page) => {
      await page.keyboard.press('3');
      await page.waitForSelector('#overlay-error:not([hidden])');
      assert.equal(await page.textContent('#overlay-error'), 'Invalid WAV file.');
      assert.deepEqual(await sentCommands(page), [['play', { id: C, layer: false }]], 'no "overlay" command: it stays shown');
      await page.setViewportSize({ width: 420, height: 292 });
      const inside = await page.evaluate(() => [byId('overlay-error'), document.querySelector('.overlay-foot')].map((el) => {
        const box = el.getBoundingClientRect();
        return box.top >= 0 && box.bottom <= innerHeight && box.left >= 0 && box.right <= innerWidth;
      }));
      assert.deepEqual(inside, [true, true], 'the message and the footer stay inside the overlay window');
      await picture(page, 'overlay-error.png', { omitBackground: true });
      assert.deepEqual(await page.$$eval('#overlay [data-sound].selected', (pads) => pads.map((p) => p.dataset.sound)), [C], 'the pad played last is marked');
      assert.equal(await page.isVisible('#error'), false);

      // A new Library redraws the board and keeps the message; a success clears it.
      await emit(page, 'library', fixtureLibrary({ dark: true }));
      assert.equal(await page.textContent('#overlay-error'), 'Invalid WAV file.');
      await page.evaluate(() => window.__bridge.setReply('play', null));
      await page.click('[data-sound] >> nth=0');
      await page.waitForSelector('#overlay-error', { state: 'hidden' });
      await page.evaluate(() => window.__bridge.setFailure('overlay', 'Overlay is unavailable.'));
      await page.click('.overlay-foot button:has-text("Esc  Close")');
      await page.waitForSelector('#overlay-error:not([hidden])');
      assert.equal(await page.textContent('#overlay-error'), 'Overlay is unavailable.');
      await emit(page, 'audio-error', 'Output device lost.');
      assert.equal(await page.textContent('#overlay-error'), 'Output device lost.');
    });
  });

  test('playing pads are active, the last played one selected, the pause button says Resume while paused', async () => {
    await withPage({ query: OVERLAY }, async (page) => {
      const marks = () => page.$$eval('#overlay [data-sound]', (pads) => pads.map((pad) =>
        `${pad.classList.contains('active') ? 'A' : '-'}${pad.classList.contains('selected') ? 'S' : '-'}${pad.querySelector('.pad-meter') ? 'M' : ''}`));
      await page.keyboard.press('2');
      await emit(page, 'playback', playbackEvent({ paused: true, ids: [B], queue: { number: 1, count: 2, id: D }, cursor: { id: B, seconds: 1, length: 6.5 }, levels: [[B, 0.5]], mix: 0.5, fade: 0.5 }));
      assert.deepEqual(await marks(), ['--', 'AS', '--', 'A-']);
      assert.equal(await page.textContent('.overlay-pause'), 'Resume.');
      await emit(page, 'library', fixtureLibrary({ language: 'vi' }));
      assert.deepEqual(await marks(), ['--', 'AS', '--', 'A-'], 'a redraw keeps the marks');
      assert.deepEqual((await board(page)).footer, ['Tiếp tục.', 'Dừng tất cả  0', 'R  Danh mục', 'Esc  Đóng']);
      assert.deepEqual((await board(page)).heading, ['Tất cả', 'Trang 1/1']);
      await emit(page, 'playback', playbackEvent());
      assert.equal(await page.textContent('.overlay-pause'), 'Tạm dừng.');
      assert.deepEqual(await marks(), ['--', '-S', '--', '--']);
      await clearLog(page);
      await page.click('.overlay-pause');
      await page.click('.overlay-foot button:has-text("Dừng tất cả  0")');
      await settled(page);
      assert.deepEqual(await sentCommands(page), [['transport', { action: 'pause' }], ['transport', { action: 'stop-all' }]]);
    });
  });

  test('the look: a transparent page, the panel background alone at the saved opacity, rows of 65 pixels', async () => {
    const settings = { enabled: true, key: 'Backquote', monitor: '', bottom: false, opacity: 0.7 };
    await withPage({ query: OVERLAY, replies: { library: fixtureLibrary({ settings }) } }, async (page) => {
      await page.setViewportSize({ width: 420, height: 292 });
      const look = () => page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const panel = style('.overlay-panel');
        const pad = style('.overlay-pad');
        const box = document.querySelector('.overlay-panel').getBoundingClientRect();
        return {
          page: [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).backgroundColor],
          panel: [panel.backgroundColor, panel.opacity, panel.borderTopColor, panel.borderTopWidth, panel.borderTopLeftRadius,
            panel.paddingTop, panel.paddingLeft, panel.fontSize],
          grid: [style('.overlay-grid').gridTemplateColumns, style('.overlay-grid').gridTemplateRows, style('.overlay-grid').rowGap],
          pad: [pad.backgroundColor, pad.opacity, pad.borderTopColor, pad.borderLeftWidth, pad.borderLeftColor, pad.borderTopLeftRadius],
          fits: box.width <= 420 && box.height <= 292,
        };
      });
      const light = await look();
      assert.deepEqual(light.page, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      assert.deepEqual(light.panel, ['rgba(246, 246, 249, 0.7)', '1', 'rgb(217, 215, 226)', '1px', '14px', '11px', '12px', '12px']);
      assert.equal(light.grid[1], '65px 65px 65px');
      assert.equal(light.grid[2], '6px');
      const columns = light.grid[0].split(' ').map(parseFloat);
      assert.ok(columns.length === 3 && Math.max(...columns) - Math.min(...columns) < 0.1, `three equal columns: ${light.grid[0]}`);
      assert.deepEqual(light.pad, ['rgb(252, 252, 253)', '1', 'rgb(222, 221, 230)', '4px', 'rgb(224, 69, 123)', '9px']);
      assert.equal(light.fits, true, 'the board fits the overlay window');

      await emit(page, 'library', fixtureLibrary({ dark: true, settings: { ...settings, opacity: 1 } }));
      const dark = await look();
      assert.deepEqual(dark.page, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
      assert.equal(dark.panel[0], 'rgb(38, 31, 49)');
      assert.deepEqual(dark.pad.slice(0, 5), ['rgb(52, 42, 66)', '1', 'rgb(81, 71, 92)', '4px', 'rgb(224, 69, 123)']);

      await emit(page, 'library', fixtureLibrary({ settings: { enabled: true, key: 'Backquote' } }));
      assert.equal((await look()).panel[0], 'rgba(246, 246, 249, 0.9)', '0.90 without a saved opacity');
      // A hand-edited library: held to 55 % to 100 %, as the settings are.
      await emit(page, 'library', fixtureLibrary({ settings: { ...settings, opacity: 0 } }));
      assert.equal((await look()).panel[0], 'rgba(246, 246, 249, 0.55)', 'an opacity of 0');
    });
  });

  test('screenshots of the overlay window, light and dark, over a transparent page', picturesOnly, async () => {
    const library = manySounds(11, { category: 'Many', settings: { enabled: true, key: 'Backquote', opacity: 0.8 } });
    library.sounds[1].name = 'A name far too long for one overlay pad';
    for (const dark of [false, true]) {
      await withPage({ query: OVERLAY, replies: { library: { ...library, dark } } }, async (page) => {
        await page.setViewportSize({ width: 420, height: 292 });
        await emit(page, 'playback', playbackEvent({ ids: [id(2)], cursor: { id: id(2), seconds: 1, length: 2 }, levels: [[id(2), 0.5]], mix: 0.5 }));
        await page.click(`#overlay [data-sound="${id(2)}"]`);
        await picture(page, `overlay-${dark ? 'dark' : 'light'}.png`, { omitBackground: true });
        // Turned back from the first page to the last, of two pads.
        await page.keyboard.press('q');
        await picture(page, `overlay-turned-${dark ? 'dark' : 'light'}.png`, { omitBackground: true });
      });
    }
  });
});

describe('settings preview', () => {
  test('the main window draws the same board into the preview; its commands report in the main error line', async () => {
    await withPage({ replies: { library: fixtureLibrary({ category: 'Memes' }) } }, async (page) => {
      const seen = await board(page, '#preview');
      assert.deepEqual(seen.heading, ['Memes', 'Page 1 of 1']);
      assert.deepEqual(seen.pads, ['1 Airhorn', '2 Drum roll']);
      assert.deepEqual(seen.footer, ['Pause.', 'Stop all  0', 'R  Category'], 'no Esc  Close outside the overlay window');
      assert.equal(await page.evaluate(() => byId('overlay').childElementCount), 0, 'the overlay root stays empty');
      assert.equal(await page.evaluate(() => byId('preview-error').hidden), true);

      await page.evaluate(() => window.__bridge.setFailure('play', 'Sound not found.'));
      await page.click('[data-view="setup"]');
      await page.evaluate(() => { for (const panel of document.querySelectorAll('.panel')) panel.hidden = panel.dataset.panel !== 'overlay'; });
      await page.click('#preview [data-sound] >> nth=1');
      await page.waitForSelector('#error:not([hidden])');
      assert.equal(await page.textContent('#error'), 'Sound not found.');
      assert.equal(await page.evaluate(() => byId('preview-error').hidden), true);
      await page.evaluate(() => window.__bridge.setReply('play', null));
      await page.click('#preview [data-sound] >> nth=0');
      await page.waitForSelector('#error', { state: 'hidden' });
      await page.click('#preview .overlay-foot button:has-text("R  Category")');
      await page.waitForFunction(() => window.__bridge.invokes('select_category').length === 1);
      const commands = (await invokes(page)).map((e) => e.command)
        .filter((c) => ['play', 'overlay', 'select_category'].includes(c));
      assert.deepEqual(commands, ['play', 'play', 'select_category'], 'a play from the preview does not hide the overlay');

      // The preview ignores the overlay keys.
      await page.keyboard.press('1');
      assert.equal((await page.evaluate(() => window.__bridge.invokes('play'))).length, 2);
      assert.equal(await page.evaluate(() => getComputedStyle(byId('preview')).maxWidth), '420px');
    });
  });
});

describe('showing again', () => {
  test('a message of an earlier showing is gone when the overlay opens again', async () => {
    await withPage({ query: OVERLAY }, async (page) => {
      await emit(page, 'audio-error', 'Entity killed');
      assert.equal(await page.isVisible('#overlay-error'), true);
      await setShown(page, false);
      assert.equal(await page.textContent('#overlay-error'), 'Entity killed', 'hiding leaves it');
      await setShown(page, true);
      assert.equal(await page.isVisible('#overlay-error'), false);
      assert.equal(await page.textContent('#overlay-error'), '');
      // A message while shown stays for that showing.
      await emit(page, 'audio-error', 'Output device lost.');
      assert.equal(await page.textContent('#overlay-error'), 'Output device lost.');
    });
  });
});

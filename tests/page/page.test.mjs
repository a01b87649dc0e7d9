// The page frame in a real Chromium: start-up, events, taking over a Library,
// the close dialog, error lines, translations and themes.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import {
  A, B, C, contentPolicy, digest, emit, fixtureLibrary, frontend, invokes, manifest, playbackEvent,
  sentCommands, settled, sound, state, usePages,
  picture, picturesOnly,
} from './harness.mjs';

const EVENTS = manifest.events;

const withPage = usePages();

// The keys of the Vietnamese table as i18n.js writes it, one entry a line.
const tableKeys = () => readFileSync(join(frontend, 'i18n.js'), 'utf8').split('\n')
  .map((line) => line.match(/^\s*\[(".*"), ".*"\],$/)).filter(Boolean).map((found) => JSON.parse(found[1]));

// The string literals of a piece of script (quoted, or a template without
// substitutions, on one line), its comments left out, as the texts they stand for.
function stringLiterals(code) {
  const bare = code.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
  return [...bare.matchAll(/'((?:[^'\\\n]|\\.)*)'|"((?:[^"\\\n]|\\.)*)"|`((?:[^`\\$\n]|\\.)*)`/g)]
    .map(([, single, double, template]) => (single ?? double ?? template).replace(/\\(.)/g, '$1'));
}

// The static texts of index.html (text nodes, titles, labels and
// placeholders), read by the page's own parser: its policy lets it fetch
// nothing, as in the program.
function staticTexts(page) {
  const html = readFileSync(join(frontend, 'index.html'), 'utf8');
  return page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, 'text/html');
    const texts = [];
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) texts.push(node.nodeValue.trim());
    for (const el of doc.body.querySelectorAll('[title],[aria-label],[placeholder]')) {
      for (const a of ['title', 'aria-label', 'placeholder']) if (el.hasAttribute(a)) texts.push(el.getAttribute(a));
    }
    return texts.filter(Boolean);
  }, html);
}

describe('start-up', () => {
  test('main window subscribes to every event before asking for the library', async () => {
    const message = 'Unknown key. Use the capture button to record it.';
    await withPage({ listenDelay: 15, replies: { startup_error: message } }, async (page) => {
      const log = await state(page, () => window.__bridge.log);
      const listens = log.filter((e) => e.type === 'listen').map((e) => e.event);
      assert.deepEqual([...listens].sort(), [...EVENTS].sort());
      const index = (predicate) => log.findIndex(predicate);
      const lastIndex = (predicate) => log.length - 1 - [...log].reverse().findIndex(predicate);
      // All seven subscriptions are asked for at once, not one after the other.
      assert.ok(lastIndex((e) => e.type === 'listen') < index((e) => e.type === 'listened'));
      assert.ok(lastIndex((e) => e.type === 'listened') < index((e) => e.type === 'invoke'));
      const commands = log.filter((e) => e.type === 'invoke').map((e) => e.command);
      assert.deepEqual(commands, ['library', 'audio_devices', 'startup_error']);
      assert.deepEqual(log.find((e) => e.type === 'invoke').args, {});

      assert.equal(await page.textContent('#app-version'), '1.0.0');
      assert.equal(await page.isVisible('#desktop'), true);
      assert.equal(await page.isVisible('#overlay'), false);
      assert.equal(await page.textContent('#error'), message);
      assert.equal(await page.isVisible('#error'), true);
      // The devices were loaded into the transport's select.
      const outputs = await page.$$eval('#main-output option', (options) => options.map((o) => [o.value, o.textContent]));
      assert.deepEqual(outputs, [['', 'System default'], ['Speakers', 'Speakers'], ['CABLE Input', 'CABLE Input']]);
    });
  });

  test('overlay window: overlay mode, only the library, failures in the overlay root', async () => {
    await withPage({ query: '?overlay' }, async (page) => {
      assert.equal(await state(page, () => document.documentElement.classList.contains('overlay-mode')), true);
      assert.deepEqual(await state(page, () => [byId('overlay').hidden, byId('desktop').hidden]), [false, true]);
      const commands = (await invokes(page)).map((e) => e.command);
      assert.deepEqual(commands, ['library']);
      const background = await state(page, () => [getComputedStyle(document.documentElement).backgroundColor,
        getComputedStyle(document.body).backgroundColor]);
      assert.deepEqual(background, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);

      // Events meant for the main window do nothing here.
      await emit(page, 'confirm-close', null);
      assert.equal(await state(page, () => byId('close-dialog').open), false);
      await emit(page, 'audio-error', 'Output device lost.\nReconnect it.');
      assert.equal(await page.innerText('#overlay-error'), 'Output device lost.\nReconnect it.');
      assert.equal(await page.isVisible('#error'), false);
    });
    await withPage({ query: '?overlay', failures: { library: 'The library could not be read.' } }, async (page) => {
      assert.equal(await page.innerText('#overlay'), 'The library could not be read.');
    });
  });

  test('a failed library request shows in the main error line', async () => {
    await withPage({ failures: { library: 'The library could not be read.' }, wait: false }, async (page) => {
      await page.waitForSelector('#error:not([hidden])');
      assert.equal(await page.textContent('#error'), 'The library could not be read.');
      assert.deepEqual((await invokes(page)).map((e) => e.command), ['library']);
    });
  });

  test('both windows run the scripts of the manifest in its order, and the policy names exactly those', async () => {
    const scriptSource = contentPolicy().split(';').map((part) => part.trim()).find((part) => part.startsWith('script-src '));
    assert.deepEqual(scriptSource.split(' ').filter((part) => part.startsWith("'sha256-")),
      manifest.scripts.map(digest));
    for (const query of ['', '?overlay']) {
      await withPage({ query }, async (page) => {
        const scripts = await state(page, () => [...document.scripts].map((script) => [new URL(script.src).pathname, script.defer]));
        assert.deepEqual(scripts, manifest.scripts.map((name) => [`/${name}`, true]), query);
      });
    }
  });
});

describe('events', () => {
  test('the back end sends exactly the events of the manifest', () => {
    // Every event the C++ sources send by name: emit(name, ...), emit_all(name, ...), emit_to(window, name, ...).
    const sources = join(frontend, '..', 'src');
    const sent = new Set();
    for (const file of readdirSync(sources, { recursive: true })) {
      if (!/\.(cpp|hpp)$/.test(file)) continue;
      const text = readFileSync(join(sources, file), 'utf8');
      for (const [, name] of text.matchAll(/\bemit(?:_all)?\(\s*"([a-z][a-z-]*)"/g)) sent.add(name);
      for (const [, name] of text.matchAll(/\bemit_to\(\s*"[^"]*"\s*,\s*"([a-z][a-z-]*)"/g)) sent.add(name);
    }
    assert.deepEqual([...sent].sort(), [...EVENTS].sort());
    assert.equal(new Set(EVENTS).size, EVENTS.length, 'each event once');
  });

  test('hotkey events reach the main window only; playback updates the state in both', async () => {
    const status = playbackEvent({ paused: true, ids: [A, B, A], queue: { number: 2, count: 5, id: B }, cursor: { id: A, seconds: 1.5, length: 4 }, levels: [[A, 0.5], [B, 0.25]], mix: 0.75 });
    for (const query of ['', '?overlay']) {
      await withPage({ query }, async (page) => {
        const main = query === '';
        // A capture running in the main window takes the captured chord.
        if (main) await page.evaluate(() => views.capture.begin('stop'));
        await settled(page);
        await emit(page, 'app-hotkey', 'next');
        await emit(page, 'captured-hotkey', 'Ctrl+Shift+1');
        await settled(page);
        assert.deepEqual(await sentCommands(page), main ? [
          ['capture_hotkey', { enabled: true }],
          ['play', { id: A, layer: false }],
          ['capture_hotkey', { enabled: false }],
          ['app_hotkey', { action: 'stop', binding: { key: 'Ctrl+Shift+1', enabled: true } }],
        ] : []);
        await emit(page, 'playback', status);
        const seen = await page.evaluate(() => ({
          ...playStatus, voices: [...playStatus.voices],
          meter: !byId('mix-wave').hidden,
          active: [...new Set([...document.querySelectorAll('.active[data-sound]')].map((el) => el.dataset.sound))],
        }));
        assert.deepEqual(seen, {
          paused: true, fadeLevel: 1, queue: { index: 2, total: 5, trackId: B }, cursor: { id: A, seconds: 1.5, length: 4 },
          voices: [[A, 2], [B, 1]], meter: main, active: [A, B],
        });
        await emit(page, 'playback', playbackEvent());
        assert.deepEqual(await page.evaluate(() => [playStatus.paused, playStatus.fadeLevel, playStatus.queue,
          playStatus.cursor, playStatus.voices.size]), [false, 1, null, null, 0]);
      });
    }
  });
});

describe('applyLibrary', () => {
  test('a category change resets the overlay page and the marks; the same category keeps them', async () => {
    // Enough sounds in the category for a second overlay page.
    const many = fixtureLibrary().sounds.concat(Array.from({ length: 10 }, (_, i) => sound(
      `55555555-5555-4555-8555-${String(i).padStart(12, '0')}`, `Extra ${i}`, 'Memes')));
    const withMany = (overrides) => fixtureLibrary({ sounds: many, ...overrides });
    await withPage({ replies: { library: withMany() } }, async (page) => {
      // Marks the first two pads shown and turns the overlay's preview to its
      // second page (the first again when it has one).
      const setMarks = async () => {
        for (const selector of ['#cards .card:nth-child(1) .pad', '#cards .card:nth-child(2) .pad']) {
          if (await page.$(selector)) await page.click(selector, { modifiers: ['Control'] });
        }
        await page.evaluate(() => document.querySelector('#preview .overlay-head button:last-child').click());
      };
      const marksAndPage = () => page.evaluate(() => [views.board.selection().length,
        Number(document.querySelector('#preview .overlay-page').textContent.split(' ')[1]) - 1]);

      await setMarks();
      await emit(page, 'library', withMany({ board_crossfade: 0.5 }));
      assert.deepEqual(await marksAndPage(), [2, 1], 'same category (none) keeps both');

      await emit(page, 'library', withMany({ category: 'Memes' }));
      assert.deepEqual(await marksAndPage(), [0, 0], 'none to a category resets');

      await setMarks();
      await emit(page, 'library', withMany({ category: 'Memes', dark: true }));
      assert.deepEqual(await marksAndPage(), [2, 1], 'same category keeps both');

      await emit(page, 'library', withMany({ category: 'Music' }));
      assert.deepEqual(await marksAndPage(), [0, 0], 'another category resets');

      await setMarks();
      assert.deepEqual(await marksAndPage(), [1, 0], 'the one pad of Music marked');
      await emit(page, 'library', withMany({ category: null }));
      assert.deepEqual(await marksAndPage(), [0, 0], 'back to all (null) resets');
    });
  });

  test('the playlist draft is made once; deleted sounds leave the marks and the draft', async () => {
    await withPage({}, async (page) => {
      const draft = () => page.evaluate(() => ({
        draft: views.playlist.tracks(),
        crossfade: byId('crossfade').value,
        repeat: byId('playlist-repeat').checked,
        shuffle: byId('playlist-shuffle').checked,
      }));
      assert.deepEqual(await draft(), { draft: [A, B], crossfade: '2.5', repeat: true, shuffle: false });
      // The draft is a copy: changing it leaves the library alone.
      await page.click('[data-view="playlist"]');
      await page.click('#playlist-queue li:first-child [data-move="down"]');
      assert.deepEqual(await draft(), { draft: [B, A], crossfade: '2.5', repeat: true, shuffle: false });
      assert.deepEqual(await state(page, () => library.playlist.tracks), [A, B]);
      await page.click('#playlist-queue li:first-child [data-move="down"]');

      await page.fill('#crossfade', '4');
      await page.click('[data-view="sounds"]');
      await page.click(`#cards .pad[data-sound="${A}"]`, { modifiers: ['Control'] });
      const withoutA = fixtureLibrary({
        playlist: { tracks: [C], crossfade: 7, repeat: false, shuffle: true },
      });
      withoutA.sounds = withoutA.sounds.filter((s) => s.id !== A);
      await emit(page, 'library', withoutA);
      assert.deepEqual(await draft(), { draft: [B], crossfade: '4', repeat: true, shuffle: false });
      assert.deepEqual(await state(page, () => views.board.selection()), []);
      assert.equal(await state(page, () => library.sounds.length), 3);
    });
  });

  test('a queued sound may appear several times; only deleted ids are dropped', async () => {
    await withPage({ replies: { library: fixtureLibrary({ playlist: { tracks: [A, B, A, 'gone'], crossfade: 1, repeat: false, shuffle: false } }) } }, async (page) => {
      assert.deepEqual(await state(page, () => views.playlist.tracks()), [A, B, A]);
    });
  });

  test('fields are not refreshed while the user is in them', async () => {
    await withPage({}, async (page) => {
      const values = () => page.evaluate(() => ['board-crossfade', 'play-fade', 'pause-fade'].map((id) => byId(id).value));
      assert.deepEqual(await values(), ['0.3', '0.25', '0.4']);

      await page.click('[data-view="setup"]');
      await page.fill('#board-crossfade', '0.8');
      await emit(page, 'library', fixtureLibrary({ board_crossfade: 0.6, transport_fade: { play: 1, pause: 2 } }));
      assert.deepEqual(await values(), ['0.8', '1', '2'], 'the focused crossfade field keeps what was typed');

      await page.fill('#pause-fade', '3');
      await emit(page, 'library', fixtureLibrary({ board_crossfade: 0.7, transport_fade: { play: 4, pause: 5 } }));
      assert.deepEqual(await values(), ['0.7', '1', '3'], 'focus anywhere in the fade form keeps both fade fields');

      await page.focus('#gain');
      await emit(page, 'library', fixtureLibrary({ board_crossfade: 0.9, transport_fade: { play: 6, pause: 7 } }));
      assert.deepEqual(await values(), ['0.9', '6', '7']);
    });
  });

  test('a library event sent while the library is requested is not lost', async () => {
    const meanwhile = fixtureLibrary({ board_crossfade: 5, playlist: { tracks: [C], crossfade: 3, repeat: false, shuffle: true } });
    await withPage({
      listenDelay: 5,
      eventsBefore: { library: ['library', meanwhile] },
      replies: { library: fixtureLibrary({ board_crossfade: 2 }) },
    }, async (page) => {
      // The event was the first Library, so the draft comes from it; the reply then took over.
      assert.deepEqual(await state(page, () => views.playlist.tracks()), [C]);
      assert.equal(await page.inputValue('#board-crossfade'), '2');
    });
  });
});

describe('views', () => {
  test('a view button shows its view, marks itself and opening Settings reloads the devices', async () => {
    await withPage({}, async (page) => {
      const shown = () => page.evaluate(() => ['sounds', 'playlist', 'setup'].filter((id) => !byId(id).hidden));
      const current = () => page.$$eval('.view-button.current', (buttons) => buttons.map((b) => b.dataset.view));
      assert.deepEqual([await shown(), await current()], [['sounds'], ['sounds']]);
      await page.click('[data-view="playlist"]');
      assert.deepEqual([await shown(), await current()], [['playlist'], ['playlist']]);
      assert.equal(await page.getAttribute('[data-view="playlist"]', 'aria-current'), 'page');
      assert.equal(await page.getAttribute('[data-view="sounds"]', 'aria-current'), null);
      const before = (await invokes(page, 'audio_devices')).length;
      await page.click('[data-view="setup"]');
      assert.deepEqual([await shown(), await current()], [['setup'], ['setup']]);
      await page.waitForFunction((n) => window.__bridge.invokes('audio_devices').length > n, before);
    });
  });

  test('a saved device that is not connected stays selected as unavailable', async () => {
    const routing = { voice: 'Old Headset', obs: '', mic: 'Microphone', monitor: '' };
    await withPage({ replies: { library: fixtureLibrary({ routing }) } }, async (page) => {
      const voice = await page.$$eval('#route-voice option', (options) => options.map((o) => [o.value, o.textContent]));
      assert.deepEqual(voice, [['', 'Disabled'], ['Speakers', 'Speakers'], ['CABLE Input', 'CABLE Input'],
        ['Old Headset', 'Old Headset (unavailable)']]);
      assert.equal(await page.inputValue('#route-voice'), 'Old Headset');
      assert.equal(await page.inputValue('#route-mic'), 'Microphone');
    });
  });
});

describe('close dialog', () => {
  test('opens once, focuses "OK, got it" and closes on Escape without a command', async () => {
    await withPage({}, async (page) => {
      await emit(page, 'confirm-close', null);
      assert.equal(await state(page, () => byId('close-dialog').open), true);
      assert.equal(await state(page, () => document.activeElement.id), 'close-to-tray');
      assert.deepEqual(await page.$$eval('#close-dialog button', (b) => b.map((x) => x.textContent)),
        ['OK, got it', 'No, quit the app.']);

      // A second request while it is open changes nothing, not even the focus.
      await page.focus('#quit-app');
      await emit(page, 'confirm-close', null);
      assert.equal(await state(page, () => document.querySelectorAll('dialog[open]').length), 1);
      assert.equal(await state(page, () => document.activeElement.id), 'quit-app');

      await page.keyboard.press('Escape');
      assert.equal(await state(page, () => byId('close-dialog').open), false);
      assert.equal(await page.isVisible('#desktop'), true);
      assert.deepEqual(await invokes(page, 'close_main'), []);
    });
  });

  test('each button sends close_main and closes only when it succeeds', async () => {
    await withPage({}, async (page) => {
      const open = () => state(page, () => byId('close-dialog').open);
      const message = 'Only the main window can close the app.';
      await page.evaluate((text) => window.__bridge.setFailure('close_main', text), message);
      await emit(page, 'confirm-close', null);
      await page.click('#close-to-tray');
      await page.waitForSelector('#error:not([hidden])');
      assert.equal(await open(), true, 'a failure leaves the dialog open');
      assert.equal(await page.textContent('#error'), message);

      await page.evaluate(() => window.__bridge.setReply('close_main', null));
      await page.click('#close-to-tray');
      await page.waitForFunction(() => !byId('close-dialog').open);
      assert.equal(await page.isVisible('#error'), false, 'the next success clears the error line');

      await emit(page, 'confirm-close', null);
      await page.click('#quit-app');
      await page.waitForFunction(() => !byId('close-dialog').open);
      const sent = (await invokes(page, 'close_main')).map((e) => e.args);
      assert.deepEqual(sent, [{ quit: false }, { quit: false }, { quit: true }]);
    });
  });

  test('a dialog closer closes its own dialog', async () => {
    await withPage({}, async (page) => {
      await page.evaluate(() => byId('category-editor').showModal());
      await page.click('#category-editor [data-close]');
      assert.equal(await state(page, () => byId('category-editor').open), false);
      // Focus moving into and out of the dialog is reported for the hotkeys; nothing else is sent.
      const sent = (await invokes(page)).map((e) => e.command).filter((c) => c !== 'hotkey_editing');
      assert.deepEqual(sent, ['library', 'audio_devices', 'startup_error']);
    });
  });
});

describe('error lines', () => {
  test('keep the line breaks of a message and hide when emptied', async () => {
    await withPage({}, async (page) => {
      await emit(page, 'audio-error', 'One line.');
      const oneLine = await page.$eval('#error', (e) => e.getBoundingClientRect().height);
      await emit(page, 'audio-error', 'Could not open /a.mp3: Invalid data.\nCould not open /b.wma: Unsupported.');
      assert.equal(await page.innerText('#error'), 'Could not open /a.mp3: Invalid data.\nCould not open /b.wma: Unsupported.');
      const twoLines = await page.$eval('#error', (e) => e.getBoundingClientRect().height);
      assert.ok(twoLines > oneLine * 1.4, `two lines are taller (${oneLine} → ${twoLines})`);

      await page.evaluate(() => report(''));
      assert.equal(await page.isVisible('#error'), false);
      assert.equal(await page.textContent('#error'), '');

      const styles = await page.evaluate(() => ['error', 'playlist-warning', 'edit-error', 'category-error']
        .map((id) => [id, getComputedStyle(byId(id)).whiteSpace, byId(id).hidden]));
      for (const [id, whiteSpace, hidden] of styles) {
        assert.equal(whiteSpace, 'pre-line', id);
        assert.equal(hidden, true, `${id} is hidden while empty`);
      }
    });
  });

  test('skipped playlist files are reported, translated, in the warning line', async () => {
    await withPage({}, async (page) => {
      await emit(page, 'playlist-skipped', ['Airhorn', 'Drum roll']);
      assert.equal(await page.textContent('#playlist-warning'), 'Skipped unavailable audio files: Airhorn, Drum roll');
      assert.equal(await state(page, () => byId('playlist-warning').hidden), false);
      await emit(page, 'library', fixtureLibrary({ language: 'vi' }));
      await emit(page, 'playlist-skipped', ['Airhorn']);
      assert.equal(await page.textContent('#playlist-warning'), 'Đã bỏ qua các tệp không khả dụng: Airhorn');
    });
  });
});

describe('translations', () => {
  test('t fills placeholders and passes unknown texts through in both languages', async () => {
    await withPage({}, async (page) => {
      const cases = () => page.evaluate(() => [
        t('Page {page} of {total}', { page: 2, total: 3 }),
        t('Edit {name}'),
        t('Edit {name}', { other: 1 }),
        t('{state} {index} of {total}', { state: 'X', index: 0, total: null }),
        t('Not a key {count}', { count: 5 }),
        t('Loop'),
        t('s'),
        t('Stop all  0'),
        t('{name} (unavailable)', { name: '{total}' }),
      ]);
      assert.deepEqual(await cases(), [
        'Page 2 of 3', 'Edit {name}', 'Edit {name}', 'X 0 of {total}', 'Not a key 5', 'Loop', 's',
        'Stop all  0', '{total} (unavailable)',
      ]);
      await page.evaluate(() => setLanguage('vi'));
      assert.deepEqual(await cases(), [
        'Trang 2/3', 'Sửa {name}', 'Sửa {name}', 'X bài 0/{total}', 'Not a key 5', 'Lặp', 'giây',
        'Dừng tất cả  0', '{total} (không khả dụng)',
      ]);
    });
  });

  test('every text the page translates is a key of the Vietnamese table, once, with its placeholders, and every key is used', async () => {
    const keys = tableKeys();
    assert.equal(new Set(keys).size, keys.length, 'each key once');
    // Every literal text handed to t() in the page's scripts is a key.
    const scripts = manifest.scripts.filter((name) => name !== 'i18n.js')
      .map((name) => readFileSync(join(frontend, name), 'utf8'));
    const translated = new Set(scripts.flatMap((text) => [...text.matchAll(/\bt\(([^;]*?)\)/g)]
      .flatMap(([, args]) => stringLiterals(args.split(/,\s*\{/)[0]))));
    assert.ok(translated.size > 20, `${translated.size} texts found handed to t()`);
    for (const text of translated) assert.ok(keys.includes(text), `"${text}" is translated but not in the table`);
    await withPage({}, async (page) => {
      // A key is used when the page's scripts name it (to t(), or in a table
      // of texts they hand to it) or index.html shows it.
      const named = new Set([...scripts.flatMap(stringLiterals), ...await staticTexts(page)]);
      assert.deepEqual(keys.filter((key) => !named.has(key)), [], 'keys that nothing uses');
      // What the page makes of each key is the text t gives in Vietnamese.
      const table = await page.evaluate((list) => {
        setLanguage('vi');
        return list.map((key) => [key, t(key)]);
      }, keys);
      const placeholders = (text) => (text.match(/\{\w+\}/g) || []).sort();
      for (const [key, text] of table) {
        assert.ok(text.trim() !== '' && text !== key, `a Vietnamese text for ${key}`);
        assert.deepEqual(placeholders(text), placeholders(key), key);
      }
    });
  });

  test('setLanguage translates every captured text and English restores each of them', async () => {
    // Without devices the selects keep the document's own options, so every
    // text node below is one that was there when the texts were captured.
    await withPage({ failures: { audio_devices: 'No devices.' } }, async (page) => {
      // What the views draw from the library is translated when it is drawn
      // again, not by setLanguage; only the captured texts are compared.
      const snapshot = () => page.evaluate(() => {
        const drawn = '#setup-hotkeys, #main-output, #cards, #categories, #playlist-queue, #preview, #bulk-category, #overlay';
        const texts = [];
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          if (!node.parentElement.closest(drawn)) texts.push(node.nodeValue);
        }
        const attributes = [...document.body.querySelectorAll('[title],[aria-label],[placeholder]')]
          .map((el) => ['title', 'aria-label', 'placeholder'].map((a) => el.getAttribute(a)));
        return { lang: document.documentElement.lang, texts, attributes };
      });
      const english = await snapshot();
      assert.equal(english.lang, 'en');

      // Every static text of index.html is a key, except the few that stay as they are.
      const source = await staticTexts(page);
      const untranslated = new Set(['Plumora SoundBoard', 'Telvanor', 'Tiếng Việt', 'Search sounds', '`']);
      const keys = new Set(tableKeys());
      for (const text of source) assert.ok(keys.has(text) || untranslated.has(text), `static text "${text}" is a key`);
      assert.ok(source.length > 100);

      await page.evaluate(() => setLanguage('vi'));
      const vietnamese = await snapshot();
      assert.equal(vietnamese.lang, 'vi');
      assert.equal(await page.textContent('[data-view="sounds"] span'), 'Âm thanh');
      assert.equal(await page.getAttribute('#search', 'placeholder'), 'Tìm âm thanh của bạn');
      assert.equal(await page.getAttribute('#pause', 'title'), 'Phát');
      assert.equal(await page.getAttribute('#pause', 'aria-label'), 'Phát');
      assert.equal(await page.getAttribute('#categories', 'aria-label'), 'Danh mục');
      assert.equal(await page.textContent('#close-to-tray'), 'Đã hiểu');
      assert.match(await page.textContent('label[for="search"]'), /^Search sounds$/);
      assert.equal(await page.getAttribute('#shortcut', 'placeholder'), '`');
      const changed = vietnamese.texts.filter((text, i) => text !== english.texts[i]).length;
      const keyed = english.texts.filter((text) => keys.has(text.trim())).length;
      assert.equal(changed, keyed, 'every keyed text node changed');
      // Surrounding white space stays where it was.
      vietnamese.texts.forEach((text, i) => {
        const lead = (s) => s.match(/^\s*/)[0];
        assert.equal(lead(text), lead(english.texts[i]));
      });

      await page.evaluate(() => setLanguage('vi'));
      assert.deepEqual(await snapshot(), vietnamese, 'applying the same language again changes nothing');
      await page.evaluate(() => setLanguage('fr'));
      assert.deepEqual(await snapshot(), english, 'any language but "vi" is English, restoring every text');
    });
  });

  test('the library language is applied; an empty or unknown one means English', async () => {
    await withPage({ replies: { library: fixtureLibrary({ language: 'vi' }) } }, async (page) => {
      assert.equal(await state(page, () => document.documentElement.lang), 'vi');
      assert.equal(await page.textContent('#stop-all'), 'Dừng tất cả');
      await emit(page, 'library', fixtureLibrary({ language: '' }));
      assert.equal(await state(page, () => document.documentElement.lang), 'en');
      assert.equal(await page.textContent('#stop-all'), 'Stop all');
    });
  });
});

describe('themes', () => {
  test('the class "dark" follows the library exactly when dark is true', async () => {
    await withPage({}, async (page) => {
      const look = () => page.evaluate(() => [document.documentElement.classList.contains('dark'),
        getComputedStyle(document.body).color, getComputedStyle(document.querySelector('.sidebar')).backgroundColor]);
      assert.deepEqual(await look(), [false, 'rgb(25, 24, 34)', 'rgb(245, 244, 247)']);
      await emit(page, 'library', fixtureLibrary({ dark: true }));
      assert.deepEqual(await look(), [true, 'rgb(241, 239, 247)', 'rgb(36, 29, 46)']);
      await emit(page, 'library', fixtureLibrary({ dark: 'yes' }));
      assert.equal((await look())[0], false);
    });
  });

  test('a theme change moves nothing; the dark theme darkens the logo block and the waveform', async () => {
    await withPage({ replies: { waveform: [0.5, 0.2] } }, async (page) => {
      const boxes = () => page.$$eval('.sidebar *, .toolbar, #categories .tab, #cards .pad, .transport, .transport-group > *',
        (els) => els.filter((el) => el.getClientRects().length > 0).map((el) => {
          const r = el.getBoundingClientRect();
          return [el.id || el.className, r.x, r.y, r.width, r.height].join(' ');
        }));
      const look = () => page.evaluate(() => ({
        brand: getComputedStyle(document.querySelector('.brand')).backgroundColor,
        logo: getComputedStyle(document.querySelector('.logo')).content,
        about: getComputedStyle(document.querySelector('.about-card')).backgroundColor,
        // The waveform's ground, left of the trim band.
        ground: [...byId('waveform').getContext('2d').getImageData(1, 1, 1, 1).data].slice(0, 3),
      }));
      const light = await boxes();
      await page.click(`#cards .pad[data-sound="${B}"] ~ .edit-sound`);
      await page.fill('#edit-start', '1');
      const lightLook = await look();
      await emit(page, 'library', fixtureLibrary({ dark: true }));
      const darkLook = await look();
      await page.keyboard.press('Escape');
      assert.deepEqual(await boxes(), light, 'nothing moved');
      assert.deepEqual([lightLook.brand, lightLook.about, lightLook.ground], ['rgba(0, 0, 0, 0)', 'rgb(255, 255, 255)', [244, 242, 248]]);
      assert.ok(!/dark/.test(lightLook.logo), lightLook.logo);
      assert.ok(/pm-wave-logo-dark\.svg/.test(darkLook.logo), `the logo with light lettering: ${darkLook.logo}`);
      assert.deepEqual([darkLook.brand, darkLook.about, darkLook.ground], ['rgba(0, 0, 0, 0)', 'rgb(43, 36, 54)', [35, 29, 45]],
        'no white block, a dark waveform');
      await picture(page, 'page-dark-logo.png');
    });
  });

  test('a narrow window gets the narrow sidebar and hides the card size', async () => {
    await withPage({}, async (page) => {
      const layout = () => page.evaluate(() => [document.querySelector('.sidebar').getBoundingClientRect().width,
        byId('size').getClientRects().length > 0]);
      const [wide, sizeShown] = await layout();
      assert.equal(sizeShown, true);
      await page.setViewportSize({ width: 930, height: 600 });
      const [narrow, sizeInNarrow] = await layout();
      assert.ok(narrow < wide, `the sidebar narrows: ${wide} to ${narrow} pixels`);
      assert.equal(sizeInNarrow, false);
      await page.setViewportSize({ width: 1280, height: 800 });
      assert.deepEqual(await layout(), [wide, true], 'and widens again');
    });
  });

  test('a checked switch takes the accent colour; error lines look the same in both themes', async () => {
    await withPage({}, async (page) => {
      const colours = () => page.evaluate(() => {
        // The accent as the page paints it, from an element of its own.
        const probe = document.body.appendChild(document.createElement('div'));
        probe.style.background = 'var(--accent)';
        const accent = getComputedStyle(probe).backgroundColor;
        probe.remove();
        const repeat = byId('playlist-repeat');
        const style = (el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor];
        return { accent, checked: repeat.checked, switched: getComputedStyle(repeat).backgroundColor, error: style(byId('error')) };
      });
      await emit(page, 'audio-error', 'x');
      const light = await colours();
      assert.deepEqual([light.checked, light.switched], [true, light.accent], 'a checked switch is the accent');
      await page.click('[data-view="playlist"]');
      await page.click('#playlist-repeat');
      // The switch's colour changes with a transition: it is not the accent once that is over.
      await page.waitForFunction((accent) => getComputedStyle(byId('playlist-repeat')).backgroundColor !== accent, light.accent);
      assert.notEqual((await colours()).switched, light.accent, 'an unchecked one is not');
      await emit(page, 'library', fixtureLibrary({ dark: true }));
      await emit(page, 'audio-error', 'x');
      assert.deepEqual((await colours()).error, light.error, 'the error line keeps its colours in the dark theme');
    });
  });

  test('screenshots of both themes', picturesOnly, async () => {
    const many = fixtureLibrary();
    const shots = [
      ['page-light.png', many, null],
      ['page-dark.png', { ...many, dark: true }, null],
      ['page-dark-settings.png', { ...many, dark: true }, 'setup'],
      ['page-light-close-dialog.png', many, 'close'],
    ];
    for (const [name, library, extra] of shots) {
      await withPage({ replies: { library } }, async (page) => {
        if (extra === 'setup') await page.click('[data-view="setup"]');
        if (extra === 'close') await emit(page, 'confirm-close', null);
        await page.evaluate(() => document.fonts.ready);
        await picture(page, name);
      });
    }
  });
});

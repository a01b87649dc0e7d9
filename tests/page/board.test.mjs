// The sound board in a real Chromium: pads, tabs, marks and the bulk bar,
// keyboard moves, pointer drag and drop, the category dialog, and how the
// board looks in both layouts and themes.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  A, B, C, D, answerDialogs, clearLog, emit, fixtureLibrary, playbackEvent, sentCommands, settle, sound,
  state, usePages,
  picture,
} from './harness.mjs';

const withPage = usePages();

const pad = (id) => `#cards .pad[data-sound="${id}"]`;
const tab = (name) => `#categories .tab[data-category="${name}"]`;
const shownIds = (page) => page.$$eval('#cards .pad', (pads) => pads.map((p) => p.dataset.sound));

// Scrolls to the last pad drawn until the board holds `count` pads.
async function scrollToEnd(page, count) {
  for (let drawn = (await shownIds(page)).length; drawn < count;) {
    await page.locator('#cards .card:last-child').scrollIntoViewIfNeeded();
    await page.waitForFunction((n) => document.querySelectorAll('#cards .pad').length > n, drawn);
    drawn = (await shownIds(page)).length;
  }
}

// Waits, as long as a busy machine takes, until the board's scroller is at
// its 'end', its 'top' or past a number of pixels.
async function boardScrolled(page, where) {
  try {
    await page.waitForFunction((at) => {
      const board = document.querySelector('.board-scroll');
      if (at === 'end') return board.scrollTop + board.clientHeight >= board.scrollHeight - 1;
      if (at === 'top') return board.scrollTop === 0;
      return board.scrollTop > at;
    }, where);
  } catch (error) {
    throw new Error(`the board never scrolled to ${where}: ${error.message}`);
  }
}

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// A real pointer drag: press on `from`, move in small steps to `to` (a
// selector or an offset from the start), release.
async function drag(page, from, to, { steps = 8, before: whileDown } = {}) {
  const start = await centre(page, from);
  const end = typeof to === 'string' ? await centre(page, to) : { x: start.x + to.x, y: start.y + to.y };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(end.x, end.y, { steps });
  if (whileDown) await whileDown();
  await page.mouse.up();
  await settle(page);
}

describe('rendering', () => {
  test('pads carry the sound id, key cap, name, trimmed length, a hidden meter canvas and the edit button', async () => {
    const library = fixtureLibrary();
    library.sounds[2] = sound(C, 'Lo-fi intro', 'Music', { color: '#2f9e8f', duration: 95, start: 10, end: 75.5 });
    await withPage({ replies: { library } }, async (page) => {
      const cards = await page.$$eval('#cards .card', (list) => list.map((card) => {
        const [p, meter, edit] = card.children;
        return {
          id: p.dataset.sound, tag: p.tagName, type: p.type,
          color: p.style.getPropertyValue('--pad'), title: p.title,
          key: p.querySelector('.keycap')?.textContent ?? null,
          name: p.querySelector('.pad-name').textContent,
          duration: p.querySelector('.pad-duration').textContent,
          meter: [meter.hidden, meter.tagName],
          edit: [edit.textContent, edit.getAttribute('aria-label'), edit.title, p.contains(edit)],
        };
      }));
      const hint = ' · Ctrl+click to select · Shift+click to layer';
      const base = { tag: 'BUTTON', type: 'button', meter: [true, 'CANVAS'] };
      assert.deepEqual(cards, [
        { ...base, id: A, color: '#e0457b', title: `Airhorn${hint}`, key: 'Ctrl+1', name: 'Airhorn', duration: '4.0s', edit: ['…', 'Edit Airhorn', 'Edit Airhorn', false] },
        { ...base, id: B, color: '#f29d38', title: `Drum roll${hint}`, key: null, name: 'Drum roll', duration: '6.5s', edit: ['…', 'Edit Drum roll', 'Edit Drum roll', false] },
        { ...base, id: C, color: '#2f9e8f', title: `Lo-fi intro${hint}`, key: null, name: 'Lo-fi intro', duration: '1:05', edit: ['…', 'Edit Lo-fi intro', 'Edit Lo-fi intro', false] },
        { ...base, id: D, color: '#4f7bf0', title: `Applause${hint}`, key: null, name: 'Applause', duration: '3.2s', edit: ['…', 'Edit Applause', 'Edit Applause', false] },
      ]);
      // Vietnamese reaches the made texts with the library that brings it; names stay.
      await emit(page, 'library', { ...library, language: 'vi' });
      assert.equal(await page.getAttribute(`${pad(A)} ~ .edit-sound`, 'aria-label'), 'Sửa Airhorn');
      assert.equal(await page.textContent('#categories .tab:not([data-category])'), 'Tất cả');

      // A changed sound shows its new values (pads are kept only while they show the same).
      const changed = { ...library, language: 'en' };
      changed.sounds = library.sounds.map((s) => (s.id === A ? { ...s, name: 'Horn 2', hotkey: '', color: '#123456', start: 1 } : s));
      await emit(page, 'library', changed);
      assert.deepEqual(await page.$eval(pad(A), (p) => [p.querySelector('.pad-name').textContent, p.querySelector('.keycap'),
        p.querySelector('.pad-duration').textContent, p.style.getPropertyValue('--pad'), p.title]),
      ['Horn 2', null, '3.0s', '#123456', `Horn 2${hint}`]);
      assert.equal(await page.getAttribute(`${pad(A)} ~ .edit-sound`, 'aria-label'), 'Edit Horn 2');
    });
  });

  test('tabs: All first, one per category with its dot, the selected one, "+" and "Edit category"', async () => {
    const library = fixtureLibrary({ categories: ['Memes', 'Music', 'Loop'], category_colors: { Memes: '#e0457b' } });
    await withPage({ replies: { library } }, async (page) => {
      const tabs = () => page.$$eval('#categories > *', (items) => items.map((el) => ({
        text: el.textContent, role: el.getAttribute('role'), selected: el.getAttribute('aria-selected'),
        category: el.dataset.category ?? null, title: el.title,
        dot: el.querySelector('.dot') ? getComputedStyle(el.querySelector('.dot')).backgroundColor : null,
      })));
      const named = (name, dot, selected = 'false') => ({
        text: name, role: 'tab', selected, category: name, title: 'Right-click to edit category', dot,
      });
      const add = { text: '+', role: null, selected: null, category: null, title: 'Add category', dot: null };
      assert.deepEqual(await tabs(), [
        { text: 'All', role: 'tab', selected: 'true', category: null, title: '', dot: null },
        named('Memes', 'rgb(224, 69, 123)'),
        named('Music', 'rgb(105, 70, 243)'),
        named('Loop', 'rgb(105, 70, 243)'),
        add,
      ]);
      assert.equal(await page.getAttribute('#categories .add-category', 'aria-label'), 'Add category');

      await emit(page, 'library', { ...library, category: 'Music', language: 'vi' });
      const shown = await tabs();
      assert.deepEqual(shown.map((x) => [x.text, x.selected]), [
        ['Tất cả', 'false'], ['Memes', 'false'], ['Music', 'true'], ['Loop', 'false'], ['+', null], ['Sửa danh mục', null],
      ], 'a category named like a text ("Loop") is not translated');
      assert.deepEqual(await shownIds(page), [C]);

      // Clicks select; right-click opens the dialog for the tab.
      await clearLog(page);
      await page.click(tab('Memes'));
      await page.click('#categories .tab:not([data-category])');
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['select_category', { name: 'Memes' }], ['select_category', { name: null }]]);
      await page.click(tab('Memes'), { button: 'right' });
      assert.deepEqual(await state(page, () => [byId('category-editor').open, byId('category-name').value]), [true, 'Memes']);
    });
  });

  test('names are shown as text, never as markup', async () => {
    const evil = '<img src=x onerror=alert(1)>';
    const library = fixtureLibrary({ categories: [evil], category_colors: {} });
    library.sounds[0] = sound(A, evil, evil, { hotkey: '<b>K</b>' });
    await withPage({ replies: { library } }, async (page) => {
      assert.equal(await page.textContent(`${pad(A)} .pad-name`), evil);
      assert.equal(await page.textContent(`${pad(A)} .keycap`), '<b>K</b>');
      assert.equal(await page.textContent(`#categories .tab[data-category="${evil.replace(/"/g, '\\"')}"]`), evil);
      assert.equal(await page.locator('#sounds img, #sounds b').count(), 0);
      await page.click(`${pad(A)} ~ .edit-sound`);
      assert.equal(await page.inputValue('#edit-name'), evil);
      assert.equal(await page.locator('#editor img').count(), 0);
    });
  });

  test('a name of megabytes from an older library is laid out cut to 200 characters, never inside one', async () => {
    const huge = 'Ab'.repeat(5 * 1024 * 1024);  // 10 MB
    const astral = `${'a'.repeat(199)}${'\u{1F3B5}'.repeat(1000)}`;  // the 200th character is half a note
    const library = fixtureLibrary({ categories: [huge, 'Music'], category_colors: {} });
    library.sounds[0] = sound(A, huge, huge);
    library.sounds[1] = sound(B, astral, null);
    await withPage({ replies: { library } }, async (page) => {
      const shown = await page.evaluate(([a, b]) => {
        const pad = (id) => document.querySelector(`#cards .pad[data-sound="${id}"]`);
        return {
          name: pad(a).querySelector('.pad-name').textContent,
          title: pad(a).title.length,
          edit: pad(a).parentElement.querySelector('.edit-sound').getAttribute('aria-label').length,
          tab: document.querySelector('#categories .tab[data-category] .tab-name').textContent,
          astral: pad(b).querySelector('.pad-name').textContent,
        };
      }, [A, B]);
      assert.equal(shown.name, `${'Ab'.repeat(100)}…`);
      assert.ok(shown.title < 300 && shown.edit < 300, JSON.stringify(shown));
      assert.equal(shown.tab, `${'Ab'.repeat(100)}…`);
      assert.equal(shown.astral, `${'a'.repeat(199)}…`);
      // The editor holds what can be saved; the rest of the record is the stored one.
      await page.click(`${pad(A)} ~ .edit-sound`);
      assert.equal(await page.inputValue('#edit-name'), 'Ab'.repeat(100));
    });
  });
});

describe('search, sort, layout and card size', () => {
  test('search filters by name, sorts keep ties in library order, no match shows the note', async () => {
    const library = fixtureLibrary();
    library.sounds.push(sound('55555555-5555-4555-8555-555555555555', 'airhorn (long)', null, { duration: 9, start: 4.8, end: 9 }));
    const E = '55555555-5555-4555-8555-555555555555';
    await withPage({ replies: { library } }, async (page) => {
      await page.fill('#search', '  AIR ');
      assert.deepEqual(await shownIds(page), [A, E]);
      await page.selectOption('#sort', 'duration');
      // 4.0 s (Airhorn) and 4.2 s trimmed (the long one): trimmed lengths, not durations.
      assert.deepEqual(await shownIds(page), [A, E]);
      await page.fill('#search', '');
      assert.deepEqual(await shownIds(page), [D, A, E, B, C]);
      await page.selectOption('#sort', 'name');
      assert.deepEqual(await shownIds(page), [A, E, D, B, C]);
      await page.selectOption('#sort', 'added');
      assert.deepEqual(await shownIds(page), [A, B, C, D, E]);

      await page.fill('#search', 'zzz');
      assert.deepEqual(await shownIds(page), []);
      assert.equal(await page.textContent('#cards'), 'No sounds match your search.');
      await page.fill('#search', '');
      assert.equal(await page.locator('#cards .pad').count(), 5);

      // An empty category without a filter shows nothing at all.
      await emit(page, 'library', fixtureLibrary({ categories: ['Memes', 'Music', 'Empty'], category: 'Empty' }));
      assert.equal(await page.textContent('#cards'), '');
    });
  });

  test('"Name" orders by the rules of the page\'s language', async () => {
    const names = ['Xin chào', 'Azure', 'Đàn tranh 12s', 'Ăn mừng', 'Dz', 'ăn'];
    const sounds = names.map((name, i) => sound(`${String(i + 1).padStart(8, '0')}-0000-4000-8000-000000000000`, name, null));
    const shownNames = (page) => page.$$eval('#cards .pad-name', (els) => els.map((el) => el.textContent));
    for (const [language, order] of [
      // Vietnamese: Ă after every A, Đ after every D, then X.
      ['vi', ['Azure', 'ăn', 'Ăn mừng', 'Dz', 'Đàn tranh 12s', 'Xin chào']],
      // English: Ă is an A and Đ a D, each with a mark.
      ['en', ['ăn', 'Ăn mừng', 'Azure', 'Đàn tranh 12s', 'Dz', 'Xin chào']],
    ]) {
      await withPage({ replies: { library: fixtureLibrary({ sounds, language }) } }, async (page) => {
        await page.selectOption('#sort', 'name');
        assert.deepEqual(await shownNames(page), order, language);
      });
    }
  });

  test('a long board starts with the first pads, takes the rest as its end is scrolled or tabbed to, and keeps a focused pad', async () => {
    const count = 150;
    const ids = Array.from({ length: count }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`);
    const sounds = ids.map((id, i) => sound(id, `Sound ${i + 1}`, 'Many'));
    const library = fixtureLibrary({ sounds, categories: ['Many'], category: null });
    await withPage({ replies: { library } }, async (page) => {
      const first = await shownIds(page);
      assert.ok(first.length > 0 && first.length < count, `${first.length} pads drawn at first`);
      assert.deepEqual(first, ids.slice(0, first.length));
      // The keyboard goes on past the last pad drawn.
      await page.focus(pad(first.at(-1)));
      await page.waitForFunction((n) => document.querySelectorAll('#cards .pad').length > n, first.length);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.sound), ids[first.length]);
      // Each scroll to the last pad drawn brings more, in order, up to all.
      await scrollToEnd(page, count);
      assert.deepEqual(await shownIds(page), ids);

      // Another search starts from the top again. (Searched at the end of the
      // board, the end would be in view at once and take the rest in turn.)
      await page.$eval('.board-scroll', (board) => { board.scrollTop = 0; });
      await boardScrolled(page, 'top');
      await page.fill('#search', 'sound');
      const again = await shownIds(page);
      assert.ok(again.length < count, `${again.length} pads drawn after a search`);
      assert.deepEqual(again, ids.slice(0, again.length));
      await page.fill('#search', '');
      // A pad far down keeps the focus over a category switch.
      await scrollToEnd(page, count);
      await page.focus(pad(ids[140]));
      await emit(page, 'library', { ...library, category: 'Many' });
      assert.equal(await page.evaluate(() => document.activeElement.dataset.sound), ids[140]);
      assert.deepEqual((await shownIds(page)).slice(0, 141), ids.slice(0, 141));
    });
  });

  test('the layout button toggles the list; the card size sets the column width', async () => {
    await withPage({}, async (page) => {
      const layout = () => page.evaluate(() => ({
        list: byId('cards').classList.contains('list'),
        icon: byId('layout').querySelector('use').getAttribute('href'),
        label: [byId('layout').title, byId('layout').getAttribute('aria-label')],
        pressed: byId('layout').getAttribute('aria-pressed'),
      }));
      assert.deepEqual(await layout(), { list: false, icon: '#icon-list', label: ['List', 'List'], pressed: 'false' });
      await page.click('#layout');
      assert.deepEqual(await layout(), { list: true, icon: '#icon-grid', label: ['Grid', 'Grid'], pressed: 'true' });
      const row = await page.locator(pad(A)).boundingBox();
      assert.equal(row.height, 41);
      // A new library keeps the page's own layout.
      await emit(page, 'library', fixtureLibrary({ language: 'vi' }));
      assert.deepEqual(await layout(), { list: true, icon: '#icon-grid', label: ['Lưới', 'Lưới'], pressed: 'true' });
      await page.click('#layout');

      const columns = () => page.$eval('#cards', (el) => getComputedStyle(el).gridTemplateColumns.split(' ').map(parseFloat));
      const wide = await columns();
      assert.ok(wide.every((w) => w >= 150 && Math.abs(w - wide[0]) < 0.1), `equal columns of at least 150 px: ${wide}`);
      await page.$eval('#size', (el) => { el.value = '210'; el.dispatchEvent(new Event('input', { bubbles: true })); });
      const wider = await columns();
      assert.ok(wider.length < wide.length && wider.every((w) => w >= 210), `columns of at least 210 px: ${wider}`);
      const box = await page.locator(pad(A)).boundingBox();
      assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.02, 'a grid pad is 4:3');

      await page.setViewportSize({ width: 930, height: 700 });
      assert.equal(await page.isVisible('#size'), false, 'no card size in a narrow window');
    });
  });
});

describe('clicks', () => {
  test('click plays, Shift+click layers, Ctrl+click marks without playing or stopping', async () => {
    await withPage({}, async (page) => {
      await page.click(pad(A));
      await page.click(pad(B), { modifiers: ['Shift'] });
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['play', { id: A, layer: false }], ['play', { id: B, layer: true }]]);
      assert.deepEqual(await page.$$eval('#cards .pad.selected', (pads) => pads.map((p) => p.dataset.sound)), [B], 'the pad played last is marked');

      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0.5, length: 4 }, levels: [[A, 0.4]], mix: 0.4 }));
      await clearLog(page);
      await page.click(pad(A), { modifiers: ['Control'] });
      await page.click(pad(C), { modifiers: ['Control'] });
      await settle(page);
      assert.deepEqual(await sentCommands(page), [], 'marking sends nothing');
      assert.deepEqual(await state(page, () => views.board.selection()), [A, C]);
      const looks = await page.$$eval('#cards .pad', (pads) => pads.map((p) => [p.dataset.sound, p.className, p.getAttribute('aria-pressed')]));
      assert.deepEqual(looks, [
        [A, 'pad active marked', 'true'], [B, 'pad selected', 'false'], [C, 'pad marked', 'true'], [D, 'pad', 'false'],
      ]);
      assert.equal(await page.isVisible(`${pad(A)} + .pad-meter`), true, 'the playing pad keeps its meter');
      await page.click(pad(A), { modifiers: ['Control'] });
      assert.deepEqual(await state(page, () => views.board.selection()), [C]);
    });
  });

  test('"…" and right-click open the editor; the browse buttons pick files', async () => {
    await withPage({}, async (page) => {
      await page.click(`${pad(B)} ~ .edit-sound`);
      assert.deepEqual(await state(page, () => [byId('editor').open, byId('edit-name').value]), [true, 'Drum roll']);
      await page.click('#editor [data-close]');
      await page.click(pad(C), { button: 'right' });
      assert.deepEqual(await state(page, () => [byId('editor').open, byId('edit-name').value]), [true, 'Lo-fi intro']);
      await page.click('#editor [data-close]');
      await clearLog(page);
      await page.click('#add');
      await page.click('#dropzone');
      await settle(page);
      const commands = (await sentCommands(page)).map(([command]) => command);
      assert.deepEqual(commands, ['choose_files', 'choose_files'], 'right-click and "…" played nothing');
    });
  });
});

describe('marks and the bulk bar', () => {
  const markAll = async (page, ids) => {
    for (const id of ids) await page.click(pad(id), { modifiers: ['Control'] });
  };

  test('the bar shows the count; assign, colour, playlist and clear keep or clear the marks as they should', async () => {
    const library = fixtureLibrary({ playlist: { tracks: [], crossfade: 1, repeat: false, shuffle: false } });
    await withPage({ replies: { library } }, async (page) => {
      assert.equal(await page.isVisible('#bulk'), false);
      await markAll(page, [C, A]);
      assert.equal(await page.isVisible('#bulk'), true);
      assert.equal(await page.textContent('#bulk-count'), '2 selected');
      const options = await page.$$eval('#bulk-category option', (list) => list.map((o) => [o.value, o.textContent]));
      assert.deepEqual(options, [['', 'Uncategorized'], ['Memes', 'Memes'], ['Music', 'Music']]);

      // Colour keeps the marks; the value is the colour input's text.
      await page.$eval('#bulk-color', (el) => { el.value = '#12ab9f'; });
      await page.click('#bulk-apply-color');
      await settle(page);
      // Add to playlist takes library order, opens the Playlist view, keeps the marks.
      await page.click('#bulk-playlist');
      assert.deepEqual(await state(page, () => [views.playlist.tracks(), byId('playlist').hidden, byId('sounds').hidden]), [[A, C], false, true]);
      await page.click('[data-view="sounds"]');
      // Assign clears them.
      await page.selectOption('#bulk-category', 'Music');
      await page.click('#bulk-assign');
      await settle(page);
      assert.deepEqual(await sentCommands(page), [
        ['bulk_sounds', { ids: [C, A], action: 'color', value: '#12ab9f' }],
        ['bulk_sounds', { ids: [C, A], action: 'category', value: 'Music' }],
      ]);
      assert.deepEqual(await state(page, () => views.board.selection()), []);
      assert.equal(await page.isVisible('#bulk'), false);

      // "Uncategorized" sends null; a failure keeps the marks.
      await clearLog(page);
      await state(page, () => window.__bridge.setFailure('bulk_sounds', 'Sound not found.'));
      await markAll(page, [B]);
      await page.selectOption('#bulk-category', '');
      await page.click('#bulk-assign');
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['bulk_sounds', { ids: [B], action: 'category', value: null }]]);
      assert.deepEqual(await state(page, () => views.board.selection()), [B]);
      assert.equal(await page.textContent('#error'), 'Sound not found.');

      await page.click('#bulk-clear');
      assert.deepEqual(await state(page, () => views.board.selection()), []);
      assert.equal(await page.isVisible('#bulk'), false);
    });
  });

  test('delete asks first and clears the marks only when it went through', async () => {
    await withPage({}, async (page) => {
      const asked = answerDialogs(page, false);
      await markAll(page, [D, B]);
      await page.click('#bulk-delete');
      await settle(page);
      assert.deepEqual(asked, ['Delete 2 selected sounds?']);
      assert.deepEqual(await sentCommands(page), [], 'a dismissed question sends nothing');
      page.removeAllListeners('dialog');
      answerDialogs(page, true);

      await state(page, () => window.__bridge.setFailure('bulk_sounds', 'The library could not be saved.'));
      await page.click('#bulk-delete');
      await settle(page);
      assert.deepEqual(await state(page, () => views.board.selection()), [D, B], 'a failed delete keeps the marks');
      assert.equal(await page.textContent('#error'), 'The library could not be saved.');

      await state(page, () => window.__bridge.setReply('bulk_sounds', null));
      await page.click('#bulk-delete');
      await settle(page);
      assert.deepEqual(await state(page, () => views.board.selection()), []);
      assert.equal(await page.isVisible('#error'), false);
      assert.deepEqual(await sentCommands(page), [
        ['bulk_sounds', { ids: [D, B], action: 'delete', value: null }],
        ['bulk_sounds', { ids: [D, B], action: 'delete', value: null }],
      ]);
    });
  });

  test('the bulk category select keeps its choice while the category exists', async () => {
    await withPage({}, async (page) => {
      await page.click(pad(A), { modifiers: ['Control'] });
      await page.selectOption('#bulk-category', 'Music');
      await emit(page, 'library', fixtureLibrary({ categories: ['Music', 'Memes', 'New'] }));
      assert.equal(await page.inputValue('#bulk-category'), 'Music');
      await emit(page, 'library', fixtureLibrary({ categories: ['Memes'] }));
      assert.equal(await page.inputValue('#bulk-category'), '');
      assert.deepEqual(await state(page, () => views.board.selection()), [A], 'marks survive a re-render');
    });
  });

  test('a playlist that would pass its limit takes nothing and the view stays', async () => {
    const tracks = Array.from({ length: 99 }, () => A);
    await withPage({ replies: { library: fixtureLibrary({ playlist: { tracks, crossfade: 1, repeat: false, shuffle: false } }) } }, async (page) => {
      await page.click(pad(B), { modifiers: ['Control'] });
      await page.click(pad(C), { modifiers: ['Control'] });
      await page.click('#bulk-playlist');
      assert.equal(await state(page, () => views.playlist.tracks().length), 99);
      assert.equal(await page.isVisible('#sounds'), true);
      assert.equal(await page.textContent('#error'), 'A playlist can contain up to 100 tracks.');
    });
  });
});

describe('category dialog', () => {
  test('create, rename and recolour, delete: the commands, the error line, closing on success', async () => {
    await withPage({ replies: { library: fixtureLibrary({ category: 'Memes' }) } }, async (page) => {
      const dialog = () => page.evaluate(() => ({
        open: byId('category-editor').open, name: byId('category-name').value, color: byId('category-color').value,
        remove: byId('remove-category').hidden, error: byId('category-error').hidden,
      }));
      await page.click('#categories .add-category');
      assert.deepEqual(await dialog(), { open: true, name: '', color: '#6946f3', remove: true, error: true });
      // The browser refuses an empty name: nothing is sent.
      await page.click('#category-form button[type="submit"]');
      assert.equal(await page.evaluate(() => byId('category-name').validationMessage !== ''), true);
      await page.fill('#category-name', '  Movie lines ');
      await page.$eval('#category-color', (el) => { el.value = '#00aa55'; });
      await state(page, () => window.__bridge.setFailure('edit_category', 'A category with this name already exists.'));
      await page.click('#category-form button[type="submit"]');
      await settle(page);
      assert.deepEqual((await dialog()).open, true);
      assert.equal(await page.textContent('#category-error'), 'A category with this name already exists.');
      await state(page, () => window.__bridge.setReply('edit_category', null));
      await page.click('#category-form button[type="submit"]');
      await settle(page);
      assert.equal((await dialog()).open, false);

      // "Edit category" opens the selected one with its colour.
      await page.click('#categories .edit-category');
      assert.deepEqual(await dialog(), { open: true, name: 'Memes', color: '#e0457b', remove: false, error: true });
      await page.fill('#category-name', 'Meme');
      await page.click('#category-form button[type="submit"]');
      await settle(page);

      const asked = answerDialogs(page, true);
      await page.click(tab('Music'), { button: 'right' });
      await page.click('#remove-category');
      await settle(page);
      assert.deepEqual(asked, ['Delete category “Music”? Its sounds will stay in All.']);
      assert.equal((await dialog()).open, false);
      assert.deepEqual(await sentCommands(page), [
        ['edit_category', { previous: null, name: '  Movie lines ', color: '#00aa55' }],
        ['edit_category', { previous: null, name: '  Movie lines ', color: '#00aa55' }],
        ['edit_category', { previous: 'Memes', name: 'Meme', color: '#e0457b' }],
        ['edit_category', { previous: 'Music', name: null }],
      ]);
      assert.equal(await page.getAttribute('#category-name', 'maxlength'), '48');
    });
  });
});

describe('keyboard moves', () => {
  test('Alt+Left/Right move to the shown neighbour, keep the focus, and do nothing at the ends or out of "My order"', async () => {
    await withPage({}, async (page) => {
      await page.fill('#search', 'r');
      assert.deepEqual(await shownIds(page), [A, B, C]);
      await page.focus(pad(A));
      await page.keyboard.press('Alt+ArrowRight');
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['move_sound', { id: A, target: B, after: true }]]);
      await emit(page, 'library', fixtureLibrary());
      assert.equal(await state(page, () => document.activeElement.dataset.sound), A, 'the moved pad has the focus');

      await clearLog(page);
      await page.focus(pad(C));
      await page.keyboard.press('Alt+ArrowRight');
      await page.keyboard.press('Alt+ArrowLeft');
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['move_sound', { id: C, target: B, after: false }]],
        'the last shown pad has no right neighbour (Applause is filtered out)');
      assert.equal(await state(page, () => document.activeElement.dataset.sound), C);

      await clearLog(page);
      await page.focus(pad(A));
      await page.keyboard.press('Alt+ArrowLeft');
      await page.selectOption('#sort', 'name');
      await page.focus(pad(B));
      await page.keyboard.press('Alt+ArrowRight');
      await settle(page);
      assert.deepEqual(await sentCommands(page), []);
    });
  });
});

describe('drag and drop', () => {
  test('6 pixels is a click that plays; 7 starts a drag, and the click after it is ignored', async () => {
    await withPage({}, async (page) => {
      await drag(page, pad(B), { x: 6, y: 0 }, { steps: 6 });
      assert.deepEqual(await sentCommands(page), [['play', { id: B, layer: false }]]);
      await clearLog(page);
      let during;
      await drag(page, pad(B), { x: 7, y: 0 }, {
        steps: 7,
        before: async () => { during = await page.$eval(pad(B), (el) => [el.classList.contains('dragging'), getComputedStyle(el).opacity]); },
      });
      assert.deepEqual(during, [true, '0.55']);
      assert.deepEqual(await sentCommands(page), [], 'a drag without a target sends nothing and does not play');
      assert.equal(await page.$eval(pad(B), (el) => el.className), 'pad selected');
      // The suppression lasts one turn: the next click plays again.
      await page.click(pad(B));
      await settle(page);
      assert.deepEqual(await sentCommands(page), [['play', { id: B, layer: false }]]);
    });
  });

  test('pad onto a tab: an unmarked pad alone, a marked pad with all marks, its own category too', async () => {
    await withPage({}, async (page) => {
      await page.click(pad(C), { modifiers: ['Control'] });
      await page.click(pad(D), { modifiers: ['Control'] });
      let target;
      await drag(page, pad(A), tab('Music'), {
        before: async () => { target = await page.$eval(tab('Music'), (el) => el.classList.contains('drop-target')); },
      });
      assert.equal(target, true);
      await drag(page, pad(D), tab('Memes'));
      await drag(page, pad(B), tab('Memes'));
      assert.deepEqual(await sentCommands(page), [
        ['bulk_sounds', { ids: [A], action: 'category', value: 'Music' }],
        ['bulk_sounds', { ids: [C, D], action: 'category', value: 'Memes' }],
        ['bulk_sounds', { ids: [B], action: 'category', value: 'Memes' }],
      ]);
      assert.equal(await page.locator('.drop-target, .dragging').count(), 0, 'the drag looks are gone');
    });
  });

  test('pad onto a pad in "My order" by library order; no pad targets in "Name" order; tab onto tab', async () => {
    await withPage({}, async (page) => {
      await drag(page, pad(A), pad(C));
      await drag(page, pad(D), pad(B));
      await page.selectOption('#sort', 'name');
      let targets;
      await drag(page, pad(A), pad(D), {
        before: async () => { targets = await page.locator('.drop-target').count(); },
      });
      assert.equal(targets, 0);
      await drag(page, pad(A), tab('Memes'));
      await drag(page, tab('Music'), tab('Memes'));
      await drag(page, tab('Memes'), tab('Music'));
      await drag(page, tab('Memes'), pad(B));
      assert.deepEqual(await sentCommands(page), [
        ['move_sound', { id: A, target: C, after: true }],
        ['move_sound', { id: D, target: B, after: false }],
        ['bulk_sounds', { ids: [A], action: 'category', value: 'Memes' }],
        ['move_category', { name: 'Music', target: 'Memes', after: false }],
        ['move_category', { name: 'Memes', target: 'Music', after: true }],
      ]);
      // The click ending a tab drag does not select the tab.
      await settle(page);
      assert.equal((await sentCommands(page)).some(([command]) => command === 'select_category'), false);
    });
  });

  test('pad onto the sidebar\'s Playlist button adds it to the draft and opens the view', async () => {
    await withPage({}, async (page) => {
      await drag(page, pad(C), '.view-button[data-view="playlist"]');
      assert.deepEqual(await state(page, () => [views.playlist.tracks(), byId('playlist').hidden]), [[A, B, C], false]);
      assert.deepEqual(await sentCommands(page), []);
    });
  });

  test('a drag with Ctrl, with the right button, or over a re-rendered board does nothing', async () => {
    await withPage({}, async (page) => {
      const start = await centre(page, pad(A));
      const end = await centre(page, tab('Music'));
      await page.keyboard.down('Control');
      await drag(page, pad(A), tab('Music'));
      await page.keyboard.up('Control');
      await page.mouse.move(start.x, start.y);
      await page.mouse.down({ button: 'right' });
      await page.mouse.move(end.x, end.y, { steps: 8 });
      await page.mouse.up({ button: 'right' });
      // The right button's release opens the editor (a context menu), nothing else.
      assert.equal(await state(page, () => byId('editor').open), true);
      await page.keyboard.press('Escape');
      await drag(page, pad(A), tab('Music'), { before: () => emit(page, 'library', fixtureLibrary()) });
      await settle(page);
      assert.deepEqual((await sentCommands(page)).filter(([command]) => command !== 'waveform'), []);
      assert.equal(await page.$$eval('.dragging, .drop-target', (found) => found.length), 0, 'no drag is left');
    });
  });
});

describe('looks', () => {
  test('screenshots: a dozen pads in grid and list, light and dark, one active and two marked', async () => {
    const colors = ['#e0457b', '#f29d38', '#2f9e8f', '#4f7bf0', '#8b5cf6', '#16a34a', '#dc2626', '#0891b2', '#ca8a04', '#db2777', '#6946f3', '#475569'];
    const names = ['Airhorn', 'Drum roll', 'Lo-fi intro with a very long name that gets cut', 'Applause', 'Sad trombone', 'Crickets',
      'Bruh', 'Wow', 'Rimshot', 'Boo', 'Victory fanfare', 'Door knock'];
    const sounds = names.map((name, i) => sound(`${String(i + 1).padStart(8, '0')}-0000-4000-8000-000000000000`, name, i < 6 ? 'Memes' : 'Music', {
      color: colors[i], duration: 1.5 + i * 7.3, end: 1.5 + i * 7.3, hotkey: i % 3 === 0 ? `Ctrl+${i + 1}` : '',
    }));
    const ids = sounds.map((s) => s.id);
    for (const dark of [false, true]) {
      await withPage({ replies: { library: fixtureLibrary({ sounds, dark }) } }, async (page) => {
        await page.click(pad(ids[4]), { modifiers: ['Control'] });
        await page.click(pad(ids[7]), { modifiers: ['Control'] });
        await page.click(pad(ids[1]));
        for (const level of [0.1, 0.3, 0.6, 0.9, 0.7, 0.5, 0.8, 0.4, 0.6, 0.3, 0.5, 0.2]) {
          await emit(page, 'playback', playbackEvent({ ids: [ids[1]], cursor: { id: ids[1], seconds: 1, length: 8.8 }, levels: [[ids[1], level]], mix: level }));
        }
        await page.hover(pad(ids[9]));
        const looks = await page.$eval(pad(ids[1]), (el) => {
          const style = getComputedStyle(el);
          return [style.borderTopColor, style.boxShadow.includes('inset'), getComputedStyle(el.nextElementSibling).display, views.meters.shows(el.nextElementSibling)?.heights.length];
        });
        assert.deepEqual(looks, ['rgb(242, 157, 56)', true, 'block', 12], 'the active pad has its colour as border, bar and a meter of 12 bars');
        const markedOutline = await page.$eval(pad(ids[4]), (el) => [getComputedStyle(el).outlineStyle, getComputedStyle(el).outlineWidth, getComputedStyle(el).outlineOffset]);
        assert.deepEqual(markedOutline, ['solid', '2px', '2px']);
        const theme = dark ? 'dark' : 'light';
        await picture(page, `board-grid-${theme}.png`);
        await page.click('#layout');
        await page.hover(pad(ids[9]));
        await picture(page, `board-list-${theme}.png`);
      });
    }
  });
});

describe('layout under a new user\'s hands', () => {
  const many = (count) => Array.from({ length: count }, (_, i) => sound(
    `${String(i + 1).padStart(8, '0')}-0000-4000-8000-000000000000`, `Pad ${i + 1}`, null, { color: '#2f9e8f' }));
  const boxes = (page) => page.$$eval('#cards .pad', (pads) => pads.slice(0, 24).map((p) => {
    const r = p.getBoundingClientRect();
    return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
  }));

  test('the bulk bar comes and goes without moving a pad, and the board can scroll out from under it', async () => {
    const sounds = many(40);
    await withPage({ replies: { library: fixtureLibrary({ sounds }) } }, async (page) => {
      const before = await boxes(page);
      await page.click(pad(sounds[6].id), { modifiers: ['Control'] });
      assert.equal(await page.isVisible('#bulk'), true);
      assert.deepEqual(await boxes(page), before, 'marking the first pad moves no pad');
      // The next Ctrl+click lands on the pad that was under the pointer.
      await page.click(pad(sounds[7].id), { modifiers: ['Control'] });
      assert.equal(await page.$eval('#bulk-count', (el) => el.textContent), '2 selected');
      // Scrolled to its end, the last pad is clear of the bar.
      await page.$eval(pad(sounds[39].id), (el) => el.scrollIntoView({ block: 'end' }));
      await page.mouse.move(700, 400);
      await page.mouse.wheel(0, 5000);
      // The wheel's scroll may take a while on a busy machine.
      await boardScrolled(page, 'end');
      const [last, bar] = await Promise.all([page.locator(pad(sounds[39].id)).boundingBox(), page.locator('#bulk').boundingBox()]);
      assert.ok(last.y + last.height <= bar.y, `the last pad (bottom ${last.y + last.height}) ends above the bar (top ${bar.y})`);
      await page.click('#bulk-clear');
      assert.equal(await page.isVisible('#bulk'), false);
      await page.mouse.move(700, 400);
      await page.mouse.wheel(0, -5000);
      await boardScrolled(page, 'top');
      assert.deepEqual(await boxes(page), before, 'the bar going moves no pad either');
    });
  });

  test('the bulk bar covers no pad and keeps one row of unbroken buttons in either language at every width', async () => {
    const sounds = many(40);
    for (const language of ['en', 'vi']) {
      await withPage({ replies: { library: fixtureLibrary({ sounds, language }) } }, async (page) => {
        for (const width of [1280, 1000, 820, 730]) {
          await page.setViewportSize({ width, height: 800 });
          // The last pad wholly in view, marked.
          const last = await page.$$eval('#cards .pad', (pads) => {
            const view = document.querySelector('.board-scroll').getBoundingClientRect();
            return pads.filter((p) => p.getBoundingClientRect().bottom <= view.bottom).at(-1).dataset.sound;
          });
          const before = await boxes(page);
          await page.click(pad(last), { modifiers: ['Control'] });
          const seen = await page.evaluate((id) => {
            const bar = byId('bulk').getBoundingClientRect();
            const view = document.querySelector('.board-scroll').getBoundingClientRect();
            // What shows of each pad: its box within the scroller's.
            const covered = [...document.querySelectorAll('#cards .pad')].filter((p) => {
              const r = p.getBoundingClientRect();
              const top = Math.max(r.top, view.top);
              const bottom = Math.min(r.bottom, view.bottom);
              return bottom > top && bottom > bar.top + 0.5 && top < bar.bottom - 0.5 && r.right > bar.left && r.left < bar.right;
            }).map((p) => p.dataset.sound);
            const marked = document.querySelector(`#cards .pad[data-sound="${id}"]`).getBoundingClientRect();
            const parts = [...byId('bulk').children].map((el) => el.getBoundingClientRect());
            const buttons = [...byId('bulk').querySelectorAll('button')];
            return {
              covered,
              markedShown: marked.top >= view.top - 0.5 && marked.bottom <= view.bottom + 0.5,
              rows: new Set(parts.map((r) => Math.round((r.top + r.bottom) / 16))).size,
              inside: parts.every((r) => r.left >= bar.left - 0.5 && r.right <= bar.right + 0.5),
              broken: buttons.filter((b) => b.getBoundingClientRect().height > 36).map((b) => b.id),
              named: buttons.filter((b) => !b.getAttribute('aria-label')).map((b) => b.id),
            };
          }, last);
          const where = `${language}, ${width} px`;
          assert.deepEqual(seen.covered, [], `no pad shows under the bar (${where})`);
          assert.ok(seen.markedShown, `the marked pad shows whole (${where})`);
          assert.deepEqual([seen.rows, seen.inside, seen.broken, seen.named], [1, true, [], []], `one row of whole, named buttons (${where})`);
          assert.deepEqual(await boxes(page), before, `marking moves no pad (${where})`);
          if (width === 730) await picture(page, `board-bulk-${language}-730.png`);
          await page.click('#bulk-clear');
          assert.deepEqual(await boxes(page), before, `the bar going moves no pad (${where})`);
        }
      });
    }
  });

  test('the toolbar and the tabs stay in view while the board scrolls', async () => {
    const sounds = many(200);
    await withPage({ replies: { library: fixtureLibrary({ sounds }) } }, async (page) => {
      const tops = () => page.evaluate(() => ['search', 'categories', 'add'].map((id) => Math.round(byId(id).getBoundingClientRect().top)));
      const before = await tops();
      const first = await page.locator(pad(sounds[0].id)).boundingBox();
      await page.mouse.move(first.x + 20, first.y + 20);
      await page.mouse.wheel(0, 600);
      await boardScrolled(page, 500);
      const moved = await page.locator(pad(sounds[0].id)).boundingBox();
      assert.ok(moved.y < first.y - 500, 'the board scrolled');
      assert.deepEqual(await tops(), before);
      for (const id of ['search', 'categories']) {
        const box = await page.locator(`#${id}`).boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= 800, `#${id} is in view`);
      }
    });
  });

  test('a pad\'s name shows no clipped glyph at any card size, and its title names it whole', async () => {
    const names = ['F_gjpq', 'Nhạc ễ ỵ', 'Hello stream 1 with a name far too long for its pad'];
    const sounds = names.map((name, i) => sound(`${String(i + 1).padStart(8, '0')}-0000-4000-8000-000000000000`, name, null,
      { hotkey: i === 0 ? 'Ctrl+1' : '' }));
    await withPage({ replies: { library: fixtureLibrary({ sounds }) } }, async (page) => {
      for (const size of ['115', '150', '210']) {
        await page.$eval('#size', (el, value) => { el.value = value; el.dispatchEvent(new Event('input')); }, size);
        for (const [i, s] of sounds.entries()) {
          const name = page.locator(`${pad(s.id)} .pad-name`);
          const box = await name.boundingBox();
          // The name's line and what its glyphs may reach above and below it.
          const clip = { x: box.x - 2, y: box.y - 6, width: box.width + 4, height: box.height + 12 };
          const drawn = await page.screenshot({ clip });
          await page.addStyleTag({ content: '.pad-name { overflow: visible !important; }' });
          const whole = await page.screenshot({ clip });
          await page.evaluate(() => document.querySelector('style:last-of-type').remove());
          if (i < 2) assert.ok(drawn.equals(whole), `"${s.name}" drawn whole at ${size} pixels`);
          const [title, cut] = await page.$eval(pad(s.id), (el) => [el.title, el.querySelector('.pad-name').scrollWidth > el.querySelector('.pad-name').clientWidth]);
          assert.equal(title.split(' · ')[0], s.name, 'the title names the sound whole');
          if (i === 2) assert.equal(cut, true, `the long name is cut at ${size} pixels`);
        }
        if (size === '115') await picture(page, 'board-smallest-cards.png');
      }
    });
  });

  test('a marked pad\'s ring is drawn whole at every edge of the board', async () => {
    const sounds = many(12);
    await withPage({ replies: { library: fixtureLibrary({ sounds }) } }, async (page) => {
      for (const s of sounds) await page.click(pad(s.id), { modifiers: ['Control'] });
      // The ring reaches outline-offset + outline-width past the pad; every
      // ancestor that clips must leave that much room on every side.
      const clipped = await page.$$eval('#cards .pad', (pads) => pads.flatMap((p) => {
        const style = getComputedStyle(p);
        const reach = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
        const r = p.getBoundingClientRect();
        const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
        const out = [];
        for (let el = p.parentElement; el && el !== document.body; el = el.parentElement) {
          const s = getComputedStyle(el);
          const clips = s.overflowX !== 'visible' || s.overflowY !== 'visible' || /paint|strict|content/.test(s.contain) || s.contentVisibility === 'auto';
          if (!clips) continue;
          const b = el.getBoundingClientRect();
          const box = { left: b.left + el.clientLeft, top: b.top + el.clientTop };
          box.right = box.left + el.clientWidth;
          const horizontal = ring.left >= box.left - 0.5 && ring.right <= box.right + 0.5;
          const vertical = s.overflowY !== 'visible' && el.scrollHeight > el.clientHeight
            ? true : ring.top >= box.top - 0.5 && ring.bottom <= box.top + el.clientHeight + 0.5;
          if (!horizontal || !vertical) out.push(`${p.dataset.sound.slice(0, 8)} by ${el.id || el.className}`);
        }
        return out;
      }));
      assert.deepEqual(clipped, []);
    });
  });
});

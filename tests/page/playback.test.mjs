// The Playlist view, the transport bar and the level meters in a real
// Chromium: the labels shown for each "playback" event, the play-queue draft,
// the commands the transport sends and the meters' bars.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  A, B, C, D, clearLog, emit, fixtureLibrary, invokes, playbackEvent, sentArgs, sentCommands, setShown, settle, settled,
  sound, until, usePages,
  picture, picturesOnly,
} from './harness.mjs';

const IDLE = playbackEvent();

const withPage = usePages();


// Pads as the board draws them (cards of a pad with data-sound and the hidden
// .pad-meter canvas after it), in a container of the test's own so that the
// board's rendering leaves them alone.
function injectPads(page, ids) {
  return page.evaluate((list) => {
    let box = byId('test-pads');
    if (!box) {
      box = element('div', '', 'cards');
      box.id = 'test-pads';
      byId('sounds').prepend(box);
    }
    box.replaceChildren(...list.map((id) => {
      const card = element('div', '', 'card');
      card.innerHTML = '<button type="button" class="pad"><span class="pad-key"></span><span class="pad-name"></span>'
        + '<span class="pad-duration"></span></button><canvas class="pad-meter" hidden></canvas>';
      const pad = card.firstElementChild;
      pad.dataset.sound = id;
      pad.querySelector('.pad-name').textContent = soundById(id)?.name || id;
      return card;
    }));
    refreshPlaying();
  }, ids);
}

const padMarks = (page) => page.$$eval('#test-pads [data-sound]', (pads) => pads.map((pad) =>
  [pad.dataset.sound, pad.classList.contains('active'), pad.classList.contains('selected')]));

function transportLabels(page) {
  return page.evaluate(() => ({
    pause: [byId('pause').title, byId('pause').getAttribute('aria-label'),
      byId('pause').querySelector('.transport-icon').className],
    state: byId('playing-state').textContent,
    track: [byId('playing-track').textContent, byId('playing-track').title],
    status: byId('playlist-status').textContent,
    disabled: ['playlist-play', 'playlist-previous', 'playlist-next', 'playlist-stop'].filter((id) => byId(id).disabled),
  }));
}

describe('refreshPlaying', () => {
  test('each playback event against the labels, states and disabled buttons', async () => {
    const ALL = ['playlist-previous', 'playlist-next', 'playlist-stop'];
    const PLAY = ['Play', 'Play', 'transport-icon play'];
    const PAUSE = ['Pause', 'Pause', 'transport-icon pause'];
    const cases = [
      ['nothing plays', IDLE, null,
        { pause: PLAY, state: 'Ready', track: ['', ''], status: 'Playlist stopped', disabled: ALL }, []],
      ['nothing plays, a pad was played', IDLE, B,
        { pause: PLAY, state: 'Ready', track: ['Drum roll', 'Drum roll'], status: 'Playlist stopped', disabled: ALL }, []],
      ['one pad', playbackEvent({ ids: [A], cursor: { id: A, seconds: 1, length: 4 }, levels: [[A, 0.5]], mix: 0.5 }), A,
        { pause: PAUSE, state: 'Playing', track: ['Airhorn', 'Airhorn'], status: 'Playlist stopped', disabled: ALL }, [A]],
      ['the cursor names the sound, not the last played pad', playbackEvent({ ids: [A, C], cursor: { id: C, seconds: 1, length: 95 }, mix: 0.5 }), A,
        { pause: PAUSE, state: 'Playing', track: ['Lo-fi intro', 'Lo-fi intro'], status: 'Playlist stopped', disabled: ALL }, [A, C]],
      ['a paused pad', playbackEvent({ paused: true, ids: [A], cursor: { id: A, seconds: 1, length: 4 }, fade: 0 }), A,
        { pause: PLAY, state: 'Paused', track: ['Airhorn', 'Airhorn'], status: 'Playlist stopped', disabled: ALL }, [A]],
      ['a queue', playbackEvent({ queue: { number: 2, count: 5, id: B }, cursor: { id: B, seconds: 1, length: 6.5 }, levels: [[B, 0.3]], mix: 0.3 }), null,
        { pause: PAUSE, state: 'Playing', track: ['Drum roll', 'Drum roll'], status: 'Playing 2 of 5 · Drum roll', disabled: [] }, [B]],
      ['a pad over the queue shows the queue\'s track', playbackEvent({ ids: [C], queue: { number: 1, count: 2, id: A }, cursor: { id: C, seconds: 3, length: 95 }, mix: 0.3 }), C,
        { pause: PAUSE, state: 'Playing', track: ['Airhorn', 'Airhorn'], status: 'Playing 1 of 2 · Airhorn', disabled: [] }, [A, C]],
      ['a paused queue whose track is not a known sound', playbackEvent({ paused: true, queue: { number: 1, count: 3, id: 'gone' }, fade: 0 }), null,
        { pause: PLAY, state: 'Paused', track: ['', ''], status: 'Paused 1 of 3', disabled: [] }, []],
    ];
    await withPage({}, async (page) => {
      await injectPads(page, [A, B, C, D]);
      // The cases where no pad was played yet first: a pad is played by a
      // click on the board, and stays the one played last.
      const ordered = [...cases.filter((c) => c[2] === null), ...cases.filter((c) => c[2] !== null)];
      for (const [name, status, selectedId, expected, active] of ordered) {
        if (selectedId) await page.click(`#cards .pad[data-sound="${selectedId}"]`);
        await emit(page, 'playback', status);
        assert.deepEqual(await transportLabels(page), expected, name);
        assert.deepEqual(await padMarks(page), [A, B, C, D].map((id) => [id, active.includes(id), id === selectedId]), name);
      }

      // Vietnamese labels come through t.
      await emit(page, 'library', fixtureLibrary({ language: 'vi' }));
      await emit(page, 'playback', playbackEvent({ paused: true, queue: { number: 1, count: 3, id: A }, fade: 0 }));
      assert.equal(await page.textContent('#playlist-status'), 'Đã tạm dừng bài 1/3 · Airhorn');
    });
  });
});

describe('the sound the bar names', () => {
  test('after a play from the other window or a hotkey, the bar names and plays that sound', async () => {
    await withPage({}, async (page) => {
      const named = () => page.evaluate(() => [byId('playing-state').textContent, byId('playing-track').textContent]);
      await page.click(`#cards .pad[data-sound="${A}"]`);
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 1, length: 4 }, levels: [[A, 0.5]], mix: 0.5 }));
      await emit(page, 'playback', IDLE);
      assert.deepEqual(await named(), ['Ready', 'Airhorn']);
      // The overlay window plays B: this page asked for nothing.
      await emit(page, 'playback', playbackEvent({ ids: [B], cursor: { id: B, seconds: 0.6, length: 6.5 }, levels: [[B, 0.5]], mix: 0.5 }));
      assert.deepEqual(await named(), ['Playing', 'Drum roll']);
      await emit(page, 'playback', IDLE);
      assert.deepEqual(await named(), ['Ready', 'Drum roll'], 'the sound played last, not the pad clicked last');
      await clearLog(page);
      await page.click('#pause');
      await settled(page);
      assert.deepEqual(await sentCommands(page), [['play', { id: B, layer: false }]], 'Play plays the sound it names');
      // A pad clicked since is the one named again.
      await emit(page, 'playback', IDLE);
      await page.click(`#cards .pad[data-sound="${C}"]`);
      await emit(page, 'playback', IDLE);
      assert.deepEqual(await named(), ['Ready', 'Lo-fi intro']);
    });
  });
});

describe('playlist view', () => {
  test('rows of the draft: names, missing sounds, moving and removing', async () => {
    const library = fixtureLibrary({ playlist: { tracks: [A, B, A, C], crossfade: 1, repeat: false, shuffle: false } });
    await withPage({ replies: { library } }, async (page) => {
      await page.click('[data-view="playlist"]');
      const rows = () => page.$$eval('#playlist-queue li', (items) => items.map((li) => [
        li.querySelector('.track-name')?.textContent ?? li.textContent,
        ...[...li.querySelectorAll('button')].map((b) => `${b.textContent}${b.disabled ? ' (off)' : ''}`),
      ]));
      assert.deepEqual(await rows(), [
        ['Airhorn', 'Move up (off)', 'Move down', 'Remove'],
        ['Drum roll', 'Move up', 'Move down', 'Remove'],
        ['Airhorn', 'Move up', 'Move down', 'Remove'],
        ['Lo-fi intro', 'Move up', 'Move down (off)', 'Remove'],
      ]);
      await page.click('#playlist-queue li:nth-child(2) button:has-text("Move up")');
      await page.click('#playlist-queue li:nth-child(4) button:has-text("Move up")');
      assert.deepEqual(await page.evaluate(() => views.playlist.tracks()), [B, A, C, A]);
      assert.equal(await page.evaluate(() => document.activeElement.closest('li') === byId('playlist-queue').children[2]), true,
        'the keyboard stays on the moved track');
      await page.click('#playlist-queue li:nth-child(1) button:has-text("Move down")');
      await page.click('#playlist-queue li:nth-child(3) button:has-text("Remove")');
      assert.deepEqual(await page.evaluate(() => views.playlist.tracks()), [A, B, A]);
      assert.deepEqual(await sentArgs(page, 'save_playlist'), [], 'the draft changes only in the page');

      // A track whose sound is gone from this page's view of the library shows as missing.
      await page.evaluate(() => views.playlist.add(['gone']));
      assert.equal(await page.textContent('#playlist-queue li:last-child .track-name'), 'Missing sound');

      for (let i = 0; i < 4; i += 1) await page.click('#playlist-queue li:first-child button:has-text("Remove")');
      assert.deepEqual(await rows(), [['Drag pads onto Playlist in the sidebar, or select pads and choose Add to playlist.']]);
      assert.equal(await page.isDisabled('#playlist-play'), true);
      assert.deepEqual((await transportLabels(page)).disabled, ['playlist-play', 'playlist-previous', 'playlist-next', 'playlist-stop'],
        'an empty draft cannot play');
    });
  });

  test('the draft holds at most 100 tracks: 98 + 2 accepted, one more refused', async () => {
    const tracks = Array.from({ length: 98 }, () => A);
    await withPage({ replies: { library: fixtureLibrary({ playlist: { tracks, crossfade: 1, repeat: false, shuffle: false } }) } }, async (page) => {
      const result = await page.evaluate(([a, b, c]) => {
        const add = views.playlist.add;
        const steps = [add([b, c]), views.playlist.tracks().length, byId('error').hidden];
        steps.push(add([a]), views.playlist.tracks().length, byId('error').textContent, byId('error').hidden);
        steps.push(add([]), views.playlist.tracks().slice(-2));
        return steps;
      }, [A, B, C]);
      assert.deepEqual(result, [true, 100, true, false, 100, 'A playlist can contain up to 100 tracks.', false, false, [B, C]]);
      assert.equal(await page.locator('#playlist-queue li').count(), 100);
      // A batch that fits clears the message again.
      await page.click('[data-view="playlist"]');
      for (let i = 0; i < 3; i += 1) await page.click('#playlist-queue li:first-child button:has-text("Remove")');
      assert.deepEqual(await page.evaluate(() => [views.playlist.add(['x', 'y', 'z']), byId('error').hidden]), [true, true]);
    });
  });

  test('Save queue sends the draft with the field and switches; an invalid crossfade blocks it', async () => {
    await withPage({}, async (page) => {
      await page.click('[data-view="playlist"]');
      await page.fill('#crossfade', '3.5');
      await page.uncheck('#playlist-repeat');
      await page.check('#playlist-shuffle');
      await page.click('#playlist-save');
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'save_playlist'), [
        { playlist: { tracks: [A, B], crossfade: 3.5, repeat: false, shuffle: true } },
      ]);
      for (const value of ['', '10.5', '-1', '0.25']) {
        await page.fill('#crossfade', value);
        await page.click('#playlist-save');
        await page.click('#playlist-play');
        await settled(page);
        assert.equal((await sentArgs(page, 'save_playlist')).length, 1, `crossfade "${value}" sends nothing`);
        assert.equal(await page.evaluate(() => byId('crossfade').validationMessage !== ''), true);
      }
      assert.deepEqual(await sentArgs(page, 'start_playlist'), []);

      await page.fill('#crossfade', '10');
      await page.evaluate(() => window.__bridge.setFailure('save_playlist', 'Playlist crossfade must be between 0 and 10 seconds.'));
      await page.click('#playlist-play');
      await settled(page);
      assert.equal(await page.textContent('#error'), 'Playlist crossfade must be between 0 and 10 seconds.');
      assert.deepEqual(await sentArgs(page, 'start_playlist'), [], 'a failed save starts nothing');
    });
  });

  test('Play queue saves, then starts once however often it is pressed, and reports while loading', async () => {
    await withPage({}, async (page) => {
      // The queue's start is held until the test lets it reply.
      await page.evaluate(() => {
        const invoke = hostBridge.invoke;
        window.originalInvoke = invoke;
        window.releaseStart = null;
        hostBridge.invoke = (command, args) => {
          const reply = invoke.call(hostBridge, command, args);
          if (command !== 'start_playlist') return reply;
          return new Promise((resolve, reject) => { window.releaseStart = () => reply.then(resolve, reject); });
        };
      });
      await page.click('[data-view="playlist"]');
      await page.evaluate(() => report('Skipped unavailable audio files: X', 'playlist-warning'));
      await page.evaluate(() => { byId('playlist-play').click(); byId('playlist-play').click(); });
      await page.waitForFunction(() => window.releaseStart);
      assert.deepEqual(await page.evaluate(() => [byId('playlist-status').textContent, byId('playlist-play').disabled,
        byId('playlist-previous').disabled, byId('playlist-next').disabled, byId('playlist-stop').disabled,
        byId('playlist-warning').hidden]),
      ['Preparing tracks…', true, true, true, false, true]);
      await page.evaluate(() => byId('playlist-play').click());
      await page.evaluate(() => window.releaseStart());
      await settled(page);
      assert.deepEqual(await page.evaluate(() => [byId('playlist-status').textContent, byId('playlist-play').disabled]),
        ['Playlist stopped', false]);
      const commands = (await invokes(page)).map((e) => e.command)
        .filter((c) => c === 'save_playlist' || c === 'start_playlist');
      assert.deepEqual(commands, ['save_playlist', 'save_playlist', 'start_playlist']);
      assert.deepEqual(await sentArgs(page, 'start_playlist'), [{}]);

      // A queue that cannot start shows the back end's message.
      const message = 'There are no playable WAV tracks in this playlist.';
      await page.evaluate(() => { hostBridge.invoke = window.originalInvoke; });
      await page.evaluate((text) => window.__bridge.setFailure('start_playlist', text), message);
      await page.click('#playlist-play');
      await page.waitForFunction(() => !byId('error').hidden);
      assert.equal(await page.textContent('#error'), message);
      await page.waitForFunction(() => byId('playlist-status').textContent === 'Playlist stopped');
    });
  });

  test('Previous, Next and Stop playlist send their transport actions', async () => {
    await withPage({}, async (page) => {
      await page.click('[data-view="playlist"]');
      await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 2, id: A }, cursor: { id: A, seconds: 0.5, length: 4 }, mix: 0.2 }));
      await clearLog(page);
      for (const id of ['#playlist-previous', '#playlist-next', '#playlist-stop']) await page.click(id);
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'transport'),
        [{ action: 'playlist-previous' }, { action: 'playlist-next' }, { action: 'playlist-stop' }]);
    });
  });
});

describe('transport bar', () => {
  test('pause resumes, pauses, or plays the selected sound, else the first of the category, else nothing', async () => {
    const categories = ['Memes', 'Music', 'Empty'];
    const sounds = fixtureLibrary().sounds.map((s) => (s.id === D ? { ...s, category: 'Music' } : s));
    await withPage({ replies: { library: fixtureLibrary({ category: 'Music', categories, sounds }) } }, async (page) => {
      const press = async () => {
        await clearLog(page);
        await page.click('#pause');
        await settled(page);
        // The focus moving onto the button is reported for the hotkeys; only the playback commands count here.
        return sentCommands(page);
      };
      assert.deepEqual(await press(), [['play', { id: C, layer: false }]], 'nothing selected: the first pad of Music');
      await page.click(`#cards .pad[data-sound="${D}"]`);
      assert.deepEqual(await press(), [['play', { id: D, layer: false }]], 'the sound played last');
      await emit(page, 'playback', playbackEvent({ ids: [D], cursor: { id: D, seconds: 1, length: 3.2 }, mix: 0.4 }));
      assert.deepEqual(await press(), [['transport', { action: 'pause' }]]);
      await emit(page, 'playback', playbackEvent({ paused: true, ids: [D], cursor: { id: D, seconds: 1, length: 3.2 }, fade: 0 }));
      assert.deepEqual(await press(), [['transport', { action: 'resume' }]]);
      await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 2, id: A }, cursor: { id: A, seconds: 1, length: 4 }, mix: 0.4 }));
      assert.deepEqual(await press(), [['transport', { action: 'pause' }]], 'a queue alone counts as playing');

      // The sounds played and shown last are gone from the library, and its category has none.
      await emit(page, 'playback', IDLE);
      await emit(page, 'library', fixtureLibrary({ category: 'Empty', categories, sounds: sounds.filter((s) => s.id !== D && s.id !== A) }));
      assert.deepEqual(await press(), [], 'an empty category plays nothing');
    });
  });

  test('stop chooses between the pad and the queue by the cursor', async () => {
    await withPage({}, async (page) => {
      // Nothing played or shown yet first; then the pad played last, by a click.
      const cases = [
        [playbackEvent(), null, null],
        [playbackEvent({ ids: [C], queue: { number: 1, count: 2, id: A }, cursor: { id: C, seconds: 2, length: 95 }, mix: 0.5 }), null, { action: 'stop', id: C }],
        [playbackEvent({ ids: [C], queue: { number: 1, count: 2, id: A }, cursor: { id: A, seconds: 2, length: 4 }, mix: 0.5 }), C, { action: 'playlist-stop' }],
        [playbackEvent(), B, { action: 'stop', id: B }],
      ];
      for (const [status, selectedId, sent] of cases) {
        if (selectedId) await page.click(`#cards .pad[data-sound="${selectedId}"]`);
        await emit(page, 'playback', status);
        await clearLog(page);
        await page.click('#stop');
        await settled(page);
        assert.deepEqual(await sentArgs(page, 'transport'), sent ? [sent] : [], JSON.stringify(status));
      }
      await clearLog(page);
      await page.click('#stop-all');
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'transport'), [{ action: 'stop-all' }]);
    });
  });

  test('volume and mute: every move sends the gain, unmuting returns to the last audible volume', async () => {
    await withPage({}, async (page) => {
      const look = () => page.evaluate(() => [byId('gain').value, byId('mute-volume').title,
        byId('mute-volume').getAttribute('aria-label'), byId('mute-volume').querySelector('use').getAttribute('href')]);
      assert.deepEqual(await look(), ['0.7', 'Mute volume', 'Mute volume', '#icon-volume-high']);
      await page.click('#mute-volume');
      assert.deepEqual(await look(), ['0', 'Unmute volume', 'Unmute volume', '#icon-volume-muted']);
      await page.click('#mute-volume');
      assert.deepEqual(await look(), ['0.7', 'Mute volume', 'Mute volume', '#icon-volume-high']);

      await page.fill('#gain', '0.3');
      assert.deepEqual(await look(), ['0.3', 'Mute volume', 'Mute volume', '#icon-volume-low']);
      await page.fill('#gain', '0');
      await page.click('#mute-volume');
      assert.equal((await look())[0], '0.3', 'the slider at 0 by hand unmutes to the last value above 0');
      await settled(page);
      assert.deepEqual((await sentArgs(page, 'transport')).map((a) => [a.action, a.gain]),
        [['gain', 0], ['gain', 0.7], ['gain', 0.3], ['gain', 0], ['gain', 0.3]]);
      // Nothing of this is saved.
      assert.deepEqual(await sentArgs(page, 'save_playlist'), []);
    });
  });

  test('Loop flips back when the command fails; the device select returns to the saved monitor', async () => {
    await withPage({ replies: { library: fixtureLibrary({ routing: { voice: 'CABLE Input', obs: '', mic: '', monitor: 'Speakers' } }) } }, async (page) => {
      await page.click('#transport-loop');
      await settled(page);
      assert.equal(await page.isChecked('#transport-loop'), true);
      await page.evaluate(() => window.__bridge.setFailure('transport', 'Audio output is unavailable. Restart the app after connecting an output device.'));
      await page.click('#transport-loop');
      await settled(page);
      assert.equal(await page.isChecked('#transport-loop'), true, 'a failed switch-off flips back on');
      assert.deepEqual(await sentArgs(page, 'transport'), [{ action: 'loop', enabled: true }, { action: 'loop', enabled: false }]);
      assert.equal(await page.textContent('#error'), 'Audio output is unavailable. Restart the app after connecting an output device.');

      assert.equal(await page.inputValue('#main-output'), 'Speakers');
      await page.selectOption('#main-output', '');
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'set_routing'), [{ config: { voice: 'CABLE Input', obs: '', mic: '', monitor: '' } }]);
      assert.equal(await page.inputValue('#main-output'), '');
      await page.evaluate(() => window.__bridge.setFailure('set_routing', 'Could not open CABLE Input.'));
      await page.selectOption('#main-output', 'CABLE Input');
      await settled(page);
      assert.equal(await page.inputValue('#main-output'), 'Speakers', 'back to the library\'s monitor');
      assert.equal(await page.textContent('#error'), 'Could not open CABLE Input.');
    });
  });

  test('the board crossfade sends valid values and puts the library\'s back otherwise', async () => {
    await withPage({}, async (page) => {
      for (const [typed, shown] of [['2.5', '2.5'], ['11', '0.3'], ['0.25', '0.3'], ['', '0.3'], ['-0', '-0'], ['10', '10']]) {
        await page.fill('#board-crossfade', typed);
        await page.dispatchEvent('#board-crossfade', 'change');
        assert.equal(await page.inputValue('#board-crossfade'), shown, typed);
      }
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'board_crossfade'), [{ seconds: 2.5 }, { seconds: 0 }, { seconds: 10 }]);
    });
  });
});

describe('seek bar', () => {
  test('follows the cursor, keeps the thumb while dragged and seeks once on release', async () => {
    await withPage({}, async (page) => {
      const bar = () => page.evaluate(() => [byId('seek').disabled, byId('seek').max, byId('seek').value, byId('seek-time').textContent]);
      assert.deepEqual(await bar(), [true, '1', '0', '']);
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 30, length: 95 }, mix: 0.5 }));
      assert.deepEqual(await bar(), [false, '95', '30', '30.0s / 1:35']);

      const box = await page.locator('#seek').boundingBox();
      const y = box.y + box.height / 2;
      await page.mouse.move(box.x + box.width * 0.3, y);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.75, y, { steps: 4 });
      const dragged = await page.inputValue('#seek');
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 31, length: 95 }, mix: 0.5 }));
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 32, length: 95 }, mix: 0.5 }));
      assert.equal(await page.inputValue('#seek'), dragged, 'events do not move the thumb');
      assert.equal(await page.textContent('#seek-time'), `${await page.evaluate((v) => formatDuration(Number(v)), dragged)} / 1:35`);
      assert.deepEqual(await sentArgs(page, 'seek'), []);
      await page.mouse.up();
      await settled(page);
      assert.deepEqual(await sentArgs(page, 'seek'), [{ id: C, seconds: Number(dragged) }]);
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 70.5, length: 95 }, mix: 0.5 }));
      assert.deepEqual(await bar(), [false, '95', '70.5', '1:10 / 1:35'], 'after release the bar follows again');

      // A cancelled pointer ends the drag and shows the last event.
      await page.evaluate(() => { byId('seek').value = '5'; byId('seek').dispatchEvent(new Event('input')); });
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 71, length: 95 }, mix: 0.5 }));
      assert.equal(await page.inputValue('#seek'), '5', 'the bar is being dragged');
      await page.evaluate(() => byId('seek').dispatchEvent(new PointerEvent('pointercancel')));
      assert.deepEqual(await bar(), [false, '95', '71', '1:11 / 1:35']);

      // The sound ends during a drag: the bar is off and the next sound is followed.
      await page.evaluate(() => { byId('seek').value = '5'; byId('seek').dispatchEvent(new Event('input')); });
      await emit(page, 'playback', IDLE);
      assert.deepEqual(await bar(), [true, '1', '0', '']);
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 1, length: 4 }, mix: 0.5 }));
      assert.deepEqual(await bar(), [false, '4', '1', '1.0s / 4.0s']);
      assert.equal((await sentArgs(page, 'seek')).length, 1);
    });
  });
});

describe('app actions', () => {
  test('next and back walk the category round both ends, or move the queue', async () => {
    await withPage({ replies: { library: fixtureLibrary({ category: 'Memes' }) } }, async (page) => {
      const act = async (action) => {
        await clearLog(page);
        await emit(page, 'app-hotkey', action);
        await settled(page);
        // The focus moving onto the button is reported for the hotkeys; only the playback commands count here.
        return sentCommands(page);
      };
      const played = (id) => [['play', { id, layer: false }]];
      assert.deepEqual(await act('back'), played(B), 'nothing played yet: back plays the last');
      assert.deepEqual(await act('next'), played(A), 'from the last, next wraps to the first');
      assert.deepEqual(await act('back'), played(B), 'from the first, back wraps to the last');
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 1, length: 4 }, mix: 0.5 }));
      assert.deepEqual(await act('next'), played(B), 'the cursor is the reference before the selection');
      await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: 1, length: 95 }, mix: 0.5 }));
      assert.deepEqual(await act('back'), played(B), 'a cursor outside the category: back plays the last');

      await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 3, id: A }, cursor: { id: A, seconds: 1, length: 4 }, mix: 0.5 }));
      assert.deepEqual(await act('next'), [['transport', { action: 'playlist-next' }]]);
      assert.deepEqual(await act('back'), [['transport', { action: 'playlist-previous' }]]);
      assert.deepEqual(await act('play-pause'), [['transport', { action: 'pause' }]]);
      assert.deepEqual(await act('stop'), [['transport', { action: 'playlist-stop' }]]);
      assert.deepEqual(await act('stop-all'), [['transport', { action: 'stop-all' }]]);
      assert.deepEqual(await act('toggle-overlay'), []);
      assert.deepEqual(await act('constructor'), []);

      await emit(page, 'playback', IDLE);
      await emit(page, 'library', fixtureLibrary({ category: 'Nothing here', categories: ['Memes', 'Music', 'Nothing here'] }));
      assert.deepEqual(await act('next'), []);
      assert.deepEqual(await act('back'), []);
    });
  });

  test('next with nothing played yet plays the first pad of the category', async () => {
    await withPage({ replies: { library: fixtureLibrary({ category: 'Memes' }) } }, async (page) => {
      await emit(page, 'app-hotkey', 'next');
      await settled(page);
      assert.deepEqual(await sentCommands(page), [['play', { id: A, layer: false }]]);
    });
  });
});

describe('level meters', () => {
  test('the sidebar meter keeps the last 22 mix levels and hides with the fade or the silence', async () => {
    await withPage({}, async (page) => {
      // What the canvas shows, and once its transition is over.
      const shown = () => {
        const drawn = views.meters.shows(byId('mix-wave').querySelector('canvas'));
        return {
          hidden: byId('mix-wave').hidden,
          scale: drawn ? `scaleY(${drawn.scale})` : '',
          heights: drawn ? drawn.heights.map((h) => `${h}%`) : [],
        };
      };
      const meter = () => page.evaluate(shown);
      const lands = (expected, message) => until(page, shown, expected, message);
      const flat = (n) => Array(n).fill('3%');
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.25]], mix: 0.25, fade: 0.5 }));
      await lands({ hidden: false, scale: 'scaleY(0.5)', heights: [...flat(21), '50%'] });
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 4]], mix: 4 }));
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0]] }));
      await lands({ hidden: false, scale: 'scaleY(1)', heights: [...flat(19), '50%', '100%', '3%'] });
      for (let i = 0; i < 30; i += 1) await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 1, id: A }, mix: 0.0081 }));
      await lands({ hidden: false, scale: 'scaleY(1)', heights: Array(22).fill('9%') },
        'a queue alone feeds the meter; 22 values are kept');

      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.5]], mix: 0.5, fade: 0 }));
      assert.equal((await meter()).hidden, true, 'a fade level of 0 hides it');
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.25]], mix: 0.25 }));
      await lands({ hidden: false, scale: 'scaleY(1)', heights: [...flat(21), '50%'] }, 'it was emptied: it starts again from one value');
      await emit(page, 'playback', playbackEvent({ paused: true, mix: 0.25 }));
      assert.equal((await meter()).hidden, true, 'no voices and no queue hide it');
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.25]], mix: 0.25 }));
      await lands({ hidden: false, scale: 'scaleY(1)', heights: [...flat(21), '50%'] }, 'and empty it');
    });
  });

  test('the 22 bars: one gradient over them all, 3 pixels apart, a 90 ms linear move at about 30 frames a second', async () => {
    await withPage({}, async (page) => {
      const canvasPixels = (points) => page.evaluate((list) => {
        const canvas = byId('mix-wave').querySelector('canvas');
        const context = canvas.getContext('2d');
        const ratio = canvas.width / canvas.getBoundingClientRect().width;
        return list.map(([x, y]) => [...context.getImageData(Math.round(x * ratio), Math.round(y * ratio), 1, 1).data]);
      }, points);
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 1]], mix: 1 }));
      for (let i = 0; i < 21; i += 1) await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 1]], mix: 1 }));
      await until(page, () => views.meters.shows(byId('mix-wave').querySelector('canvas')).heights,
        Array(22).fill(100), 'every bar at full height');
      const box = await page.evaluate(() => {
        const r = byId('mix-wave').querySelector('canvas').getBoundingClientRect();
        return { width: r.width, height: r.height };
      });
      assert.equal(box.height, 96, '12 % of an 800-pixel window');
      const bar = (box.width - 3 * 21) / 22;
      // The first bar starts violet, the last ends green; the gaps are clear.
      const [first, last, gap] = await canvasPixels([[1, box.height - 10], [box.width - 1.5, box.height - 10], [bar + 1.5, box.height - 10]]);
      assert.ok(first[2] > 200 && first[1] < 110, `violet at the start: ${first}`);
      assert.ok(last[1] > 200 && last[2] < 210, `green at the end: ${last}`);
      assert.equal(gap[3], 0, 'nothing drawn in the 3-pixel gap');

      // The move of the last bar from 100 % down to 3 %, each step it shows
      // with the time it was first seen (ms after the event) and the time
      // the one before was last seen: the step was drawn between the two.
      const steps = await page.evaluate((event) => new Promise((resolve) => {
        const canvas = byId('mix-wave').querySelector('canvas');
        const seen = [];
        let lastSeen = 0;
        const start = performance.now();
        const poll = () => {
          const now = performance.now() - start;
          const height = views.meters.shows(canvas).heights[21];
          if (seen.length === 0 || seen[seen.length - 1].height !== height) seen.push({ height, after: lastSeen, at: now });
          lastSeen = now;
          if (height === 3) resolve(seen); else setTimeout(poll, 1);
        };
        window.__bridge.emit('playback', event);
        poll();
      }), playbackEvent({ ids: [A] }));
      // It starts from what is shown, goes down step by step and lands on
      // the new height, no sooner than 90 ms after the event.
      assert.equal(steps[0].height, 100, 'the first step shows what is there');
      assert.equal(steps.at(-1).height, 3, 'it lands on the new height');
      assert.ok(steps.at(-1).at >= 90, `not before 90 ms: ${JSON.stringify(steps)}`);
      for (let i = 1; i < steps.length; i += 1) {
        assert.ok(steps[i].height < steps[i - 1].height, `down step by step: ${JSON.stringify(steps)}`);
      }
      // Each step between is the linear move's height when it was drawn: the
      // time that height stands for lies between the two sightings, and the
      // steps stand for times at least a 30-a-second frame apart, however
      // late a busy machine let them be seen.
      const drawnAt = (height) => (90 * (100 - height)) / 97;
      const between = steps.slice(1, -1);
      for (const { height, after, at } of between) {
        assert.ok(drawnAt(height) >= after - 1 && drawnAt(height) <= at + 1,
          `linear: ${height} % stands for ${drawnAt(height)} ms, drawn between ${after} and ${at} ms`);
      }
      for (let i = 1; i < between.length; i += 1) {
        assert.ok(drawnAt(between[i].height) - drawnAt(between[i - 1].height) >= 30,
          `about 30 frames a second, not one per display frame: ${JSON.stringify(steps)}`);
      }

      await page.setViewportSize({ width: 1280, height: 300 });
      assert.equal(await page.evaluate(() => byId('mix-wave').getBoundingClientRect().height), 48);
      await page.setViewportSize({ width: 1280, height: 1200 });
      assert.equal(await page.evaluate(() => byId('mix-wave').getBoundingClientRect().height), 106);
      // Asked for reduced motion, the new height is drawn at once.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const now = await page.evaluate((event) => {
        window.__bridge.emit('playback', event);
        return views.meters.shows(byId('mix-wave').querySelector('canvas')).heights[21];
      }, playbackEvent({ ids: [A], mix: 1 }));
      assert.equal(now, 100);
    });
  });

  test('an event paints the sidebar only once its bars move: the first step of a transition shows what is there', async () => {
    await withPage({}, async (page) => {
      // Every painting of the canvas clears what it draws again first.
      const painted = (payload) => page.evaluate((event) => {
        const context = byId('mix-wave').querySelector('canvas').getContext('2d');
        let count = 0;
        const clear = context.clearRect;
        context.clearRect = function (...args) { count += 1; return clear.apply(this, args); };
        try {
          window.__bridge.emit('playback', event);
          return count;
        } finally {
          delete context.clearRect;
        }
      }, payload);
      const event = (peak, level = 1) => playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, peak]], mix: peak, fade: level });
      // The sidebar's last bar once the move it is in is over.
      const lands = (height, message) => until(page,
        () => views.meters.shows(byId('mix-wave').querySelector('canvas')).heights[21], height, message);
      assert.equal(await painted(event(0.25)), 1, 'a meter coming into view is painted at once');
      await lands(50);
      assert.equal(await painted(event(0.81)), 0, 'a new level starts a move from the bars shown');
      await lands(90);
      assert.equal(await painted(event(0.81, 0.5)), 1, 'a new scale is painted at once');
      await lands(90, 'the bars landed on the last level');
    });
  });

  test('minimised or hidden, the page draws nothing, and shows the last state when shown again', async () => {
    await withPage({}, async (page) => {
      await injectPads(page, [A]);
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 1, length: 4 }, levels: [[A, 0.25]], mix: 0.25 }));
      await setShown(page, false);
      const events = Array.from({ length: 10 }, (_, i) =>
        playbackEvent({ ids: [A], cursor: { id: A, seconds: 1 + i / 10, length: 4 }, levels: [[A, i / 10]], mix: i / 10 }));
      const writes = await page.evaluate((sent) => new Promise((resolve) => {
        const seen = [];
        const watch = new MutationObserver((records) => seen.push(...records.map((r) => `${r.type} ${r.target.id || r.target.className}`)));
        watch.observe(document.body, { subtree: true, attributes: true, childList: true, characterData: true });
        const canvases = [byId('mix-wave').querySelector('canvas'), document.querySelector('#test-pads .pad-meter')];
        const before = canvases.map((c) => c.toDataURL());
        for (const event of sent) window.__bridge.emit('playback', event);
        // What the events change the page changes at once, in a microtask or
        // at its next frames: three frames later it has.
        const frames = (n) => (n === 0 ? Promise.resolve() : new Promise((r) => requestAnimationFrame(r)).then(() => frames(n - 1)));
        frames(3).then(() => { watch.disconnect(); resolve([seen, canvases.map((c, i) => c.toDataURL() === before[i])]); });
      }), events);
      assert.deepEqual(writes, [[], [true, true]], 'no element and no canvas changes while hidden');
      await setShown(page, true);
      const shown = await page.evaluate(() => [byId('seek-time').textContent,
        views.meters.shows(document.querySelector('#test-pads .pad-meter')).heights.slice(-2)]);
      assert.deepEqual(shown, ['1.9s / 4.0s', [89.4, 94.9]], 'the last event is drawn on showing');
    });
  });

  test('pad histories: the loudest voice of each sound, 12 values, cleared by a fade level of 0', async () => {
    await withPage({}, async (page) => {
      await injectPads(page, [A, B, C]);
      const pads = () => page.$$eval('#test-pads .pad-meter', (meters) => meters.map((m) => {
        const drawn = views.meters.shows(m);
        return m.hidden ? 'hidden' : [`scaleY(${drawn.scale})`, drawn.heights.map((h) => `${h}%`).join(' ')];
      }));
      await emit(page, 'playback', playbackEvent({ ids: [A, A, B], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.09], [A, 0.36], [B, 0.01]], mix: 0.4, fade: 0.5 }));
      // A sound playing twice counts once, with its loudest voice.
      const eight = (n) => Array(n).fill('8%').join(' ');
      assert.deepEqual(await pads(), [
        ['scaleY(0.5)', `${eight(11)} 60%`],
        ['scaleY(0.5)', `${eight(11)} 10%`],
        'hidden',
      ]);
      for (let i = 1; i <= 14; i += 1) {
        await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, i === 14 ? 2 : 0.0001]], mix: 1 }));
      }
      assert.deepEqual(await pads(), [['scaleY(1)', `${eight(11)} 100%`], 'hidden', 'hidden'], 'the last 12 levels; B played no more');
      await emit(page, 'playback', playbackEvent({ ids: [A, B], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.25], [B, 0.25]], mix: 1 }));
      assert.deepEqual((await pads())[1], ['scaleY(1)', `${eight(11)} 50%`], 'B\'s history was gone: it starts again');

      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.5]], mix: 0.5, fade: 0 }));
      assert.deepEqual(await pads(), ['hidden', 'hidden', 'hidden'], 'fade level 0 hides them all');
      await emit(page, 'playback', playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.25]], mix: 0.25 }));
      assert.deepEqual((await pads())[0], ['scaleY(1)', `${eight(11)} 50%`], 'and clears their histories');

      // A queue's current track lights its pad and meter too.
      await emit(page, 'playback', playbackEvent({ queue: { number: 1, count: 2, id: C }, cursor: { id: C, seconds: 0, length: 95 }, levels: [[C, 0.64]], mix: 0.64 }));
      assert.deepEqual(await padMarks(page), [[A, false, false], [B, false, false], [C, true, false]]);
      assert.deepEqual((await pads())[2], ['scaleY(1)', `${eight(11)} 80%`]);
    });
  });

  test('the meters of a row of playing pads meet, their bars lie where the pad\'s meter lies, and only the band where bars end is drawn again', async () => {
    await withPage({}, async (page) => {
      const loud = playbackEvent({ ids: [A, B, C], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 1], [B, 1], [C, 1]], mix: 1 });
      for (let i = 0; i < 12; i += 1) await emit(page, 'playback', loud);
      const geometry = await page.evaluate((ids) => ids.map((id) => {
        const pad = document.querySelector(`#cards .pad[data-sound="${id}"]`);
        const canvas = pad.nextElementSibling;
        // The pad within its border, where its meter lies.
        const outer = pad.getBoundingClientRect();
        const box = { left: outer.left + pad.clientLeft, right: outer.right - pad.clientLeft,
          bottom: outer.bottom - pad.clientTop, height: outer.height - 2 * pad.clientTop };
        const area = canvas.getBoundingClientRect();
        const ratio = canvas.width / area.width;
        const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const alpha = (x, y) => pixels[(y * canvas.width + x) * 4 + 3];
        // The edges to a fraction of a pixel: an edge pixel is as opaque as
        // the part of it the bar covers.
        const row = canvas.height - 2;
        const columns = [];
        for (let x = 0; x < canvas.width; x += 1) if (alpha(x, row) > 0) columns.push(x);
        const [first, last] = [columns[0], columns[columns.length - 1]];
        const full = alpha(first + 2, row);
        const rows = [];
        for (let y = 0; y < canvas.height; y += 1) if (alpha(first + 2, y) > 0) rows.push(y);
        const bottomRow = rows[rows.length - 1];
        return {
          canvas: [area.left, area.right, area.top, area.height],
          left: area.left + (first + 1 - alpha(first, row) / full) / ratio - box.left,
          right: box.right - (area.left + (last + alpha(last, row) / full) / ratio),
          bottom: box.bottom - (area.top + (bottomRow + alpha(first + 2, bottomRow) / full) / ratio),
          height: (bottomRow + 1 - rows[0]) / ratio / box.height,
        };
      }), [A, B, C]);
      for (let i = 1; i < geometry.length; i += 1) {
        assert.ok(geometry[i].canvas[0] <= geometry[i - 1].canvas[1], `meter ${i} meets the one before it: ${JSON.stringify(geometry)}`);
        assert.deepEqual(geometry[i].canvas.slice(2), geometry[i - 1].canvas.slice(2), 'at the same height');
      }
      for (const { left, right, bottom, height } of geometry) {
        assert.ok(Math.abs(left - 8) < 0.25 && Math.abs(right - 8) < 0.25, `8 pixels in from the pad's sides: ${left}, ${right}`);
        assert.ok(Math.abs(bottom - 5) < 0.25, `5 pixels above its bottom: ${bottom}`);
        assert.ok(Math.abs(height - 0.36) < 0.02, `36 % of its height: ${height}`);
      }

      // Bars at full height, then quiet ones: the canvas is cleared from the
      // tallest bar it holds down, then only the band of the short bars.
      // What each playing pad's canvas clears for an event, in fractions of
      // its height: the first pad's, or every pad's.
      const clearedAll = (event) => page.evaluate(async (payload) => {
        const canvases = payload[1].map((id) => document.querySelector(`#cards .pad[data-sound="${id}"]`).nextElementSibling);
        const seen = canvases.map(() => []);
        canvases.forEach((canvas, i) => {
          const context = canvas.getContext('2d');
          const clear = context.clearRect;
          context.clearRect = function (x, y, w, h) { seen[i].push([x, y, w, h].map((v) => v / canvas.height)); return clear.call(this, x, y, w, h); };
        });
        try {
          window.__bridge.emit('playback', payload);
          // The pad meters are painted once the event has been taken in.
          await Promise.resolve();
        } finally {
          for (const canvas of canvases) delete canvas.getContext('2d').clearRect;
        }
        return seen;
      }, event);
      const cleared = async (event) => (await clearedAll(event))[0];
      const quiet = playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0]] });
      const [first] = await cleared(quiet);
      assert.ok(first[1] < 0.02 && first[1] + first[3] >= 0.99, `from the full bars down: ${first}`);
      for (let i = 0; i < 12; i += 1) await emit(page, 'playback', quiet);
      const [band] = await cleared(playbackEvent({ ids: [A], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, 0.01]] }));
      assert.ok(band[1] > 0.85 && band[1] < 0.9 && band[1] + band[3] >= 0.99, `only the band of the 10 % bar: ${band}`);

      // Bars between a quarter and full level (50 to 100 % high): the band
      // ends above the half every bar fills, and what the canvases show is
      // what drawing them whole shows, the sidebar's bars as well.
      // Without transitions, every event draws the sidebar's new bars.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const swing = (i) => playbackEvent({ ids: [A, B], cursor: { id: A, seconds: 0, length: 4 }, levels: [[A, i % 3 ? 1 : 0.25], [B, i % 2 ? 0.25 : 1]], mix: i % 2 ? 0.25 : 1 });
      for (let i = 0; i < 24; i += 1) await emit(page, 'playback', swing(i));
      const [[upper], [other]] = await clearedAll(swing(24));
      assert.ok(upper[1] < 0.02 && upper[1] + upper[3] < 0.65, `the upper half only: ${upper}`);
      assert.deepEqual(other, upper, 'the meters of one event clear one band');
      await settle(page);
      const differences = await page.evaluate((ids) => {
        const canvases = [...ids.map((id) => document.querySelector(`#cards .pad[data-sound="${id}"]`).nextElementSibling),
          byId('mix-wave').querySelector('canvas')];
        return canvases.map((canvas) => {
          const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          views.meters.paintWhole(canvas);
          const whole = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          let most = 0;
          for (let i = 0; i < whole.length; i += 1) most = Math.max(most, Math.abs(whole[i] - shown[i]));
          return most;
        });
      }, [A, B]);
      assert.ok(differences.every((most) => most <= 2), `drawn in bands as drawn whole: ${differences}`);
    });
  });
});

describe('look', () => {
  test('screenshots: the transport while playing with the meter moving, the Playlist view with a draft', picturesOnly, async () => {
    const names = ['Airhorn', 'Drum roll', 'Lo-fi intro', 'Applause', 'A very long track name that does not fit on one line at all'];
    const library = fixtureLibrary({
      playlist: { tracks: [A, B, C, D, 'gone', A], crossfade: 2.5, repeat: true, shuffle: false },
    });
    library.sounds[0].name = names[0];
    library.sounds.push(sound('55555555-5555-4555-8555-555555555555', names[4], null));
    library.playlist.tracks.push('55555555-5555-4555-8555-555555555555');
    for (const dark of [false, true]) {
      await withPage({ replies: { library: { ...library, dark } } }, async (page) => {
        for (let i = 0; i < 22; i += 1) {
          const peak = 0.2 + 0.7 * Math.abs(Math.sin(i * 0.7));
          await emit(page, 'playback', playbackEvent({ ids: [C], queue: { number: 2, count: 7, id: B }, cursor: { id: C, seconds: 42 + i * 0.1, length: 95 }, levels: [[C, peak]], mix: peak }));
        }
        await until(page, () => views.meters.shows(byId('mix-wave').querySelector('canvas')).heights.length, 22, 'the meter drawn');
        await settle(page);
        const theme = dark ? 'dark' : 'light';
        await picture(page, `playback-transport-${theme}.png`);
        await page.click('[data-view="playlist"]');
        await page.mouse.move(0, 0);
        await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
        await picture(page, `playback-playlist-${theme}.png`);
      });
    }
  });
});

describe('transport layout', () => {
  // Boxes that must not overlap, and the seek bar's length, for a cursor of
  // `length` seconds at `at`.
  const parts = (page) => page.evaluate(() => {
    const box = (el) => { const r = el.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom, w: r.width }; };
    const time = byId('seek-time');
    const transport = document.querySelector('.transport');
    const rows = new Set([...transport.querySelectorAll('.transport-group > *')]
      .map((el) => { const r = el.getBoundingClientRect(); return Math.round((r.top + r.bottom) / 2 / 8); }));
    return {
      track: box(byId('playing')), seek: box(byId('seek')), time: box(time),
      timeFits: time.scrollWidth <= time.clientWidth + 0.5,
      label: box(document.querySelector('.crossfade-field')),
      height: transport.getBoundingClientRect().height, rows: rows.size,
      // Every part of the bar, in both groups, and whether it lies over the next one.
      overlaps: [...transport.querySelectorAll('.transport-group > *')].map((el) => el.getBoundingClientRect())
        .filter((r, i, all) => i + 1 < all.length && Math.abs(all[i + 1].top - r.top) < r.height && all[i + 1].left < r.right - 0.5).length,
      board: byId('sounds').getBoundingClientRect().height,
    };
  });
  const apart = (a, b) => a.r <= b.l + 0.5 || b.r <= a.l + 0.5 || a.b <= b.t + 0.5 || b.b <= a.t + 0.5;

  test('the bar keeps its rows at every name length and language; time, label and seek bar stay apart', async () => {
    const long = sound(C, 'A very long sound name for the transport bar that goes on', null, { duration: 36000, end: 36000 });
    const short = sound(C, 'Horn', null, { duration: 4, end: 4 });
    // The bar's height and the board's at each width, as the first case had them.
    const first = new Map();
    for (const language of ['en', 'vi']) {
      for (const named of [short, long]) {
        await withPage({ replies: { library: fixtureLibrary({ language, sounds: [...fixtureLibrary().sounds.slice(0, 2), named] }) } }, async (page) => {
          for (const width of [1280, 1000, 820, 730]) {
            await page.setViewportSize({ width, height: 800 });
            for (const [at, length] of [[1.2, 4.2], [22.5, 300], [3599, 3600], [35999, 36000]]) {
              await emit(page, 'playback', playbackEvent({ ids: [C], cursor: { id: C, seconds: at, length: length }, levels: [[C, 0.3]], mix: 0.3 }));
              const p = await parts(page);
              const where = `${language}, "${named.name}", ${width} px, ${length} s`;
              assert.ok(p.timeFits, `the time shows whole (${where})`);
              assert.ok(apart(p.time, p.label), `the time keeps off the crossfade label (${where})`);
              assert.ok(apart(p.seek, p.label) && apart(p.seek, p.time) && apart(p.track, p.seek), `the seek bar keeps off its neighbours (${where})`);
              assert.ok(p.seek.w >= 56, `the seek bar keeps its length: ${p.seek.w} px (${where})`);
              assert.equal(p.overlaps, 0, `no part of the bar lies over the next (${where})`);
              if (!first.has(width)) first.set(width, [p.height, p.board, p.rows]);
              assert.deepEqual([p.height, p.board, p.rows], first.get(width), `the bar and the board as at first (${where})`);
            }
          }
          assert.equal(first.get(1280)[2], 1, 'one row in the default window');
          if (named === long) await picture(page, `transport-long-${language}-730.png`);
        });
      }
    }
  });
});

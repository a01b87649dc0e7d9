'use strict';
// Playback in the main window: the transport bar, its seek bar and the app
// actions the hotkeys send (`views.playback.appControl(action)`). Everything
// shown comes from the last "playback" event and the Library; every change is
// a command.
{
  // Controls read on every "playback" event, looked up once the page runs.
  let playbackControls = null;
  // Output device names from the last device lists.
  let outputDevices = [];
  // The user is dragging the seek bar.
  let scrubbing = false;
  // The last volume above 0, for unmuting.
  let lastAudibleVolume = 0.7;
  // The sound the bar names and plays while no voice is the cursor: the last
  // one the back end reported as the cursor, whichever window or hotkey
  // played it, or the pad this page asked to play since (`lastPlayedId` as
  // it was last seen here).
  let idleSoundId = null;
  let lastPlayedSeen = null;

  registerView({
    name: 'playback',
    bind: bindPlayback,
    render() {
      updateVolumeControl();
      if (document.activeElement !== byId('board-crossfade')) setField('board-crossfade', library.board_crossfade);
      fillOutputSelect();
    },
    status() {
      if (playStatus.cursor) idleSoundId = playStatus.cursor.id;
      if (!document.hidden) updateSeek();
    },
    shown: updateSeek,
    refresh: refreshTransport,
    devices(outputs) {
      outputDevices = outputs;
      fillOutputSelect();
    },
    appControl,
  });

  function playbackUi() {
    if (playbackControls) return playbackControls;
    playbackControls = {
      pause: byId('pause'),
      pauseIcon: byId('pause').querySelector('.transport-icon'),
      playingState: byId('playing-state'),
      playingTrack: byId('playing-track'),
      seek: byId('seek'),
      seekTime: byId('seek-time'),
    };
    return playbackControls;
  }

  // The transport's device select: the output devices, showing the monitor route.
  function fillOutputSelect() {
    selectDevice(byId('main-output'), outputDevices, (library.routing || {}).monitor, 'System default');
  }

  function bindPlayback() {
    byId('pause').addEventListener('click', pressPause);
    byId('stop').addEventListener('click', pressStop);
    byId('stop-all').addEventListener('click', () => transport('stop-all'));
    byId('transport-loop').addEventListener('change', changeLoop);
    byId('gain').addEventListener('input', changeVolume);
    byId('mute-volume').addEventListener('click', toggleMute);
    byId('main-output').addEventListener('change', changeOutput);
    byId('board-crossfade').addEventListener('change', changeBoardCrossfade);

    const seek = byId('seek');
    seek.addEventListener('input', scrub);
    seek.addEventListener('change', releaseSeek);
    seek.addEventListener('pointercancel', cancelScrub);
  }

  function queueRunning() {
    return playStatus.queue !== null;
  }

  // The current sound: the cursor's, else the one played last.
  function currentSoundId() {
    if (lastPlayedId !== lastPlayedSeen) {
      lastPlayedSeen = lastPlayedId;
      idleSoundId = lastPlayedId;
    }
    return playStatus.cursor ? playStatus.cursor.id : idleSoundId;
  }

  // The transport's pause button and its current sound or track.
  function refreshTransport() {
    const ui = playbackUi();
    const running = playStatus.voices.size > 0 || queueRunning();
    const showPause = !playStatus.paused && running;
    const pauseText = t(showPause ? 'Pause' : 'Play');
    changeAttribute(ui.pause, 'title', pauseText);
    changeAttribute(ui.pause, 'aria-label', pauseText);
    if (ui.pauseIcon) {
      ui.pauseIcon.classList.toggle('pause', showPause);
      ui.pauseIcon.classList.toggle('play', !showPause);
    }

    const current = soundById(currentSoundId());
    const queued = playStatus.queue ? soundById(playStatus.queue.trackId) : null;
    changeText(ui.playingState, t(running ? (playStatus.paused ? 'Paused' : 'Playing') : 'Ready'));
    const name = shownName(playStatus.queue ? (queued ? queued.name : '') : (current ? current.name : ''));
    changeText(ui.playingTrack, name);
    changeAttribute(ui.playingTrack, 'title', name);
  }

  // --------------------------------------------------------- transport bar

  function pressPause() {
    if (playStatus.paused) return transport('resume');
    if (playStatus.voices.size > 0 || queueRunning()) return transport('pause');
    const sound = soundById(currentSoundId()) || visibleSounds()[0];
    return sound ? play(sound, false) : undefined;
  }

  function pressStop() {
    if (queueRunning() && playStatus.cursor && playStatus.cursor.id === playStatus.queue.trackId) return transport('playlist-stop');
    const id = currentSoundId();
    return id ? transport('stop', { id }) : undefined;
  }

  async function changeLoop() {
    const loop = byId('transport-loop');
    const enabled = loop.checked;
    if (!(await transport('loop', { enabled }))) loop.checked = !enabled;
  }

  function changeVolume() {
    const gain = Number(byId('gain').value);
    if (gain > 0) lastAudibleVolume = gain;
    updateVolumeControl();
    return transport('gain', { gain });
  }

  function toggleMute() {
    const slider = byId('gain');
    slider.value = String(Number(slider.value) === 0 ? lastAudibleVolume : 0);
    return changeVolume();
  }

  function updateVolumeControl() {
    const volume = Number(byId('gain').value);
    const mute = byId('mute-volume');
    describeControl(mute, volume === 0 ? 'Unmute volume' : 'Mute volume');
    showIcon(mute, volume === 0 ? 'volume-muted' : volume < 0.5 ? 'volume-low' : 'volume-high');
  }

  async function changeOutput() {
    const select = byId('main-output');
    const config = { ...(library.routing || {}), monitor: select.value };
    if (!(await run('set_routing', { config }))) select.value = (library.routing || {}).monitor || '';
  }

  function changeBoardCrossfade() {
    const field = byId('board-crossfade');
    const seconds = field.valueAsNumber;
    if (!Number.isFinite(seconds) || !field.checkValidity()) {
      setField('board-crossfade', library.board_crossfade);
      return undefined;
    }
    return run('board_crossfade', { seconds });
  }

  // -------------------------------------------------------------- seek bar

  function cursorLength() {
    return playStatus.cursor ? finiteOr(playStatus.cursor.length) : 1;
  }

  function showSeekTime(seconds) {
    changeText(playbackUi().seekTime, playStatus.cursor ? `${formatDuration(seconds)} / ${formatDuration(cursorLength())}` : '');
  }

  function updateSeek() {
    const { seek } = playbackUi();
    changeDisabled(seek, playStatus.cursor === null);
    // A disabled bar can no longer be released, so a drag ends with its cursor.
    if (playStatus.cursor === null) scrubbing = false;
    if (scrubbing) return;
    const max = String(cursorLength());
    if (seek.max !== max) seek.max = max;
    const value = String(playStatus.cursor ? finiteOr(playStatus.cursor.seconds) : 0);
    if (seek.value !== value) seek.value = value;
    showSeekTime(playStatus.cursor ? finiteOr(playStatus.cursor.seconds) : 0);
  }

  function scrub() {
    scrubbing = true;
    showSeekTime(Number(playbackUi().seek.value));
  }

  function releaseSeek() {
    scrubbing = false;
    if (!playStatus.cursor) return undefined;
    return run('seek', { id: playStatus.cursor.id, seconds: Number(playbackUi().seek.value) });
  }

  function cancelScrub() {
    scrubbing = false;
    updateSeek();
  }

  // ------------------------------------------------------------ app actions

  // Without a queue, next and back walk the pads of the category from the
  // current sound, round at both ends.
  function stepSound(direction) {
    if (queueRunning()) return transport(direction > 0 ? 'playlist-next' : 'playlist-previous');
    const sounds = visibleSounds();
    if (sounds.length === 0) return undefined;
    const reference = currentSoundId();
    const index = sounds.findIndex((sound) => sound.id === reference);
    let next;
    if (index < 0) next = direction > 0 ? sounds[0] : sounds[sounds.length - 1];
    else next = sounds[(index + direction + sounds.length) % sounds.length];
    return play(next, false);
  }

  const APP_CONTROLS = {
    'play-pause': pressPause,
    stop: pressStop,
    'stop-all': () => transport('stop-all'),
    next: () => stepSound(1),
    back: () => stepSound(-1),
  };

  function appControl(action) {
    if (!Object.prototype.hasOwnProperty.call(APP_CONTROLS, action)) return undefined;
    return APP_CONTROLS[action]();
  }
}

'use strict';
// Playback in the main window: the transport bar, the app actions the hotkeys
// send, the seek bar, and the level meters (the sidebar's, and one inside
// each board pad). Everything shown comes from the last "playback" event and
// the Library; every change is a command.

const MIX_BARS = 22;
// Controls read on every "playback" event, looked up once the page runs.
let playbackControls = null;
// Level of each id in the event being taken in; kept to spare an allocation
// per event.
const loudestLevels = new Map();
// The bar elements of each pad meter, found once per meter element.
const padMeterBars = new WeakMap();
// The last 12 level values of each sound, and the last mix levels of the
// sidebar meter.
let peaksBySound = new Map();
let mixHistory = [];
// The user is dragging the seek bar.
let scrubbing = false;
// The last volume above 0, for unmuting.
let lastAudibleVolume = 0.7;

registerView({
  name: 'playback',
  bind: bindPlayback,
  render() {
    updateVolumeControl();
    if (document.activeElement !== byId('board-crossfade')) setField('board-crossfade', library.board_crossfade);
    fillOutputSelect();
  },
  status({ voices, levels, mixPeak }) {
    feedMixMeter(mixPeak, voices);
    updateLevelHistories(levels);
    updateSeek();
  },
  refresh: refreshTransport,
  refreshPad(el, id, active) {
    const meter = padMeterOf(el);
    if (meter) drawPadMeter(meter, id, active);
  },
  devices: fillOutputSelect,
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
    mixWave: byId('mix-wave'),
    mixBars: [...byId('mix-wave').children],
  };
  return playbackControls;
}

// The transport's device select: the output devices, showing the monitor route.
function fillOutputSelect() {
  selectDevice(byId('main-output'), outputDevices, (library.routing || {}).monitor, 'System default');
}

function finiteOr(value, fallback = 0) {
  return Number.isFinite(value) ? value : fallback;
}

function buildMixMeter() {
  const meter = byId('mix-wave');
  const bars = [];
  for (let i = 0; i < MIX_BARS; i += 1) {
    const bar = element('span', '', 'mix-bar');
    bar.style.setProperty('--slice', `${(i / (MIX_BARS - 1)) * 100}%`);
    bars.push(bar);
  }
  meter.replaceChildren(...bars);
}

function bindPlayback() {
  buildMixMeter();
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
  return playlistStatus !== null;
}

// The transport's pause button and its current sound or track.
function refreshTransport() {
  const ui = playbackUi();
  const running = playing.size > 0 || queueRunning();
  const showPause = !paused && running;
  const pauseText = t(showPause ? 'Pause' : 'Play');
  changeAttribute(ui.pause, 'title', pauseText);
  changeAttribute(ui.pause, 'aria-label', pauseText);
  if (ui.pauseIcon) {
    ui.pauseIcon.classList.toggle('pause', showPause);
    ui.pauseIcon.classList.toggle('play', !showPause);
  }

  const current = soundById(cursor ? cursor[0] : selected);
  const queued = playlistStatus ? soundById(playlistStatus[2]) : null;
  changeText(ui.playingState, t(running ? (paused ? 'Paused' : 'Playing') : 'Ready'));
  const name = playlistStatus ? (queued ? queued.name : '') : (current ? current.name : '');
  changeText(ui.playingTrack, name);
  changeAttribute(ui.playingTrack, 'title', name);
}

// --------------------------------------------------------- transport bar

function pressPause() {
  if (paused) return transport('resume');
  if (playing.size > 0 || queueRunning()) return transport('pause');
  const sound = soundById(selected) || visibleSounds()[0];
  return sound ? play(sound, false) : undefined;
}

function pressStop() {
  if (queueRunning() && cursor && cursor[0] === playlistStatus[2]) return transport('playlist-stop');
  const id = cursor ? cursor[0] : selected;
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
  return cursor ? finiteOr(cursor[2]) : 1;
}

function showSeekTime(seconds) {
  changeText(playbackUi().seekTime, cursor ? `${formatDuration(seconds)} / ${formatDuration(cursorLength())}` : '');
}

function updateSeek() {
  const { seek } = playbackUi();
  changeDisabled(seek, cursor === null);
  // A disabled bar can no longer be released, so a drag ends with its cursor.
  if (cursor === null) scrubbing = false;
  if (scrubbing) return;
  const max = String(cursorLength());
  if (seek.max !== max) seek.max = max;
  const value = String(cursor ? finiteOr(cursor[1]) : 0);
  if (seek.value !== value) seek.value = value;
  showSeekTime(cursor ? finiteOr(cursor[1]) : 0);
}

function scrub() {
  scrubbing = true;
  showSeekTime(Number(playbackUi().seek.value));
}

function releaseSeek() {
  scrubbing = false;
  if (!cursor) return undefined;
  return run('seek', { id: cursor[0], seconds: Number(playbackUi().seek.value) });
}

function cancelScrub() {
  scrubbing = false;
  updateSeek();
}

// ---------------------------------------------------------------- meters

function padMeterOf(pad) {
  let entry = padMeterBars.get(pad);
  if (entry === undefined || (entry !== null && !pad.contains(entry.meter))) {
    const meter = pad.querySelector('.pad-meter');
    entry = meter ? { meter, bars: [...meter.children] } : null;
    padMeterBars.set(pad, entry);
  }
  return entry;
}

// Heights in tenths of a percent, so that a repeated value is seen as one.
function barPercent(value) {
  return `${Math.round(value * 10) / 10}%`;
}

function drawPadMeter(entry, id, active) {
  const { meter, bars } = entry;
  const hidden = waveLevel === 0 || !active;
  changeHidden(meter, hidden);
  if (hidden) return;
  changeStyle(meter, 'transform', `scaleY(${waveLevel})`);
  const history = peaksBySound.get(id) || [];
  const offset = bars.length - history.length;
  for (let i = 0; i < bars.length; i += 1) {
    const level = i >= offset ? finiteOr(history[i - offset]) : 0;
    changeStyle(bars[i], 'height', barPercent(Math.max(8, Math.sqrt(Math.min(Math.max(level, 0), 1)) * 100)));
  }
}

function feedMixMeter(mixPeak, voices) {
  const { mixWave, mixBars } = playbackUi();
  if (waveLevel === 0 || ((!voices || voices.length === 0) && !queueRunning())) {
    mixHistory.length = 0;
    changeHidden(mixWave, true);
    return;
  }
  changeHidden(mixWave, false);
  changeStyle(mixWave, 'transform', `scaleY(${waveLevel})`);
  mixHistory.push(Math.sqrt(Math.min(Math.max(finiteOr(mixPeak), 0), 1)));
  if (mixHistory.length > MIX_BARS) mixHistory.splice(0, mixHistory.length - MIX_BARS);
  const offset = mixBars.length - mixHistory.length;
  for (let i = 0; i < mixBars.length; i += 1) {
    const value = i >= offset ? mixHistory[i - offset] : 0;
    changeStyle(mixBars[i], 'height', barPercent(Math.max(3, value * 100)));
  }
}

function updateLevelHistories(levels) {
  loudestLevels.clear();
  if (waveLevel > 0) {
    for (const pair of levels) {
      if (!Array.isArray(pair)) continue;
      const [id, peak] = pair;
      const level = finiteOr(peak);
      if (!loudestLevels.has(id) || level > loudestLevels.get(id)) loudestLevels.set(id, level);
    }
  }
  for (const id of peaksBySound.keys()) {
    if (!loudestLevels.has(id)) peaksBySound.delete(id);
  }
  for (const [id, level] of loudestLevels) {
    let history = peaksBySound.get(id);
    if (!history) {
      history = [];
      peaksBySound.set(id, history);
    }
    history.push(level);
    if (history.length > PAD_BARS) history.shift();
  }
}

// ------------------------------------------------------------ app actions

// Without a queue, next and back walk the pads of the category from the
// current sound, round at both ends.
function stepSound(direction) {
  if (queueRunning()) return transport(direction > 0 ? 'playlist-next' : 'playlist-previous');
  const sounds = visibleSounds();
  if (sounds.length === 0) return undefined;
  const reference = cursor ? cursor[0] : selected;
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

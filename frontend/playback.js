'use strict';
// Playback in the main window: the transport bar, the app actions the hotkeys
// send, the seek bar, and the level meters (the sidebar's, and one inside
// each board pad). Everything shown comes from the last "playback" event and
// the Library; every change is a command.

const MIX_BARS = 22;
// Bars of a pad's level meter.
const PAD_BARS = 12;
// Controls read on every "playback" event, looked up once the page runs.
let playbackControls = null;
// Level of each id in the event being taken in; kept to spare an allocation
// per event.
const loudestLevels = new Map();
// The meter canvas of each pad (the one right after it in its card), found
// once per pad element.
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
    if (!document.hidden) updateSeek();
  },
  shown() {
    redrawMixMeter();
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
    mixCanvas: byId('mix-wave').querySelector('canvas'),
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

// The 22 bars are drawn on one canvas (see the meters below).
function buildMixMeter() {
  byId('mix-wave').replaceChildren(element('canvas', '', 'mix-canvas'));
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

// The meters are drawn by script on canvases. Bars made of elements repaint
// far more than themselves on every change, and the sidebar's 90 ms
// transitions would run the whole page at the display's rate; a canvas
// repaints only its own box, and the sidebar's transitions are drawn here at
// about 30 frames a second, which looks the same. While the window is
// minimised or hidden nothing is drawn; the next showing draws the last state.

// What each canvas shows: its bar heights in percent and its vertical scale
// (what the page tests read).
const meterDrawn = new WeakMap();
// Canvas sizes in CSS pixels, and how far in from the canvas's sides the bars
// lie, kept up to date by an observer, so that drawing never waits for a
// layout.
const meterSizes = new WeakMap();
// Where the bars each canvas holds end (see barEnds), their colour, and the
// size they were drawn for.
const meterBands = new WeakMap();
// Pad meters to paint once the event has been taken in, all in one band.
const padPaints = new Set();
let padPaintsDue = false;
const meterResizes = typeof ResizeObserver === 'function'
  ? new ResizeObserver((entries) => {
    for (const entry of entries) {
      const box = entry.contentRect;
      meterSizes.set(entry.target, { width: box.width, height: box.height, inset: meterInset(entry.target) });
      const drawn = meterDrawn.get(entry.target);
      if (drawn && !document.hidden) paintMeter(entry.target, drawn);
    }
  })
  : null;
const MIX_METER_LOOK = { gap: 3, radius: 3, minimum: 3, cap: 0 };
const PAD_METER_LOOK = { gap: 2, radius: 2, minimum: 8, cap: 2, fill: 0.62 };
// A pad meter's bars lie this far in from the pad's sides, inside its border.
const PAD_METER_SIDE = 8;
// The sidebar bars' 90 ms linear transition, drawn at about 30 frames a second.
const MIX_TRANSITION_MS = 90;
const MIX_FRAME_MS = 33;
const MIX_GRADIENT = [[0, '#6447ea'], [0.34, '#477eeb'], [0.68, '#47e8eb'], [1, '#47ebba']];
let mixFrom = [];
let mixTo = [];
let mixStart = 0;
let mixTimer = null;

function padMeterOf(pad) {
  let entry = padMeterBars.get(pad);
  if (entry === undefined || (entry !== null && entry.meter.previousElementSibling !== pad)) {
    const next = pad.nextElementSibling;
    const meter = next && next.classList.contains('pad-meter') ? next : null;
    entry = meter ? { meter, colour: pad.style.getPropertyValue('--pad') || DEFAULT_COLOR } : null;
    padMeterBars.set(pad, entry);
  }
  return entry;
}

// Heights in tenths of a percent, so that a repeated value is seen as one.
function barPercent(value) {
  return Math.round(value * 10) / 10;
}

function drawPadMeter(entry, id, active) {
  const { meter, colour } = entry;
  const hidden = waveLevel === 0 || !active;
  changeHidden(meter, hidden);
  if (hidden) {
    meterDrawn.delete(meter);
    return;
  }
  const history = peaksBySound.get(id) || [];
  const offset = PAD_BARS - history.length;
  const heights = [];
  for (let i = 0; i < PAD_BARS; i += 1) {
    const level = i >= offset ? finiteOr(history[i - offset]) : 0;
    heights.push(barPercent(Math.max(8, Math.sqrt(Math.min(Math.max(level, 0), 1)) * 100)));
  }
  drawMeter(meter, heights, waveLevel, PAD_METER_LOOK, colour);
}

// A pad's meter reaches past its pad (see .pad-meter); the sidebar's bars
// fill their canvas.
function meterInset(canvas) {
  const pad = canvas.previousElementSibling;
  if (!canvas.classList.contains('pad-meter') || !pad) return 0;
  // Read to the fraction of a pixel: grid columns seldom fall on whole ones.
  const inside = pad.getBoundingClientRect().left + pad.clientLeft;
  return Math.max(0, inside - canvas.getBoundingClientRect().left + PAD_METER_SIDE);
}

function meterSize(canvas) {
  let size = meterSizes.get(canvas);
  if (!size) {
    size = { width: canvas.clientWidth, height: canvas.clientHeight, inset: meterInset(canvas) };
    if (meterResizes) meterResizes.observe(canvas);
    if (size.width > 0) meterSizes.set(canvas, size);
  }
  return size;
}

// Draws bars of `heights` percent, scaled by `scale` from the bottom, unless
// the canvas shows just that already.
function drawMeter(canvas, heights, scale, look, colour) {
  const drawn = meterDrawn.get(canvas);
  if (drawn && drawn.scale === scale && drawn.colour === colour && drawn.heights.length === heights.length
      && drawn.heights.every((height, i) => height === heights[i])) return;
  const next = { heights, scale, look, colour };
  meterDrawn.set(canvas, next);
  if (document.hidden) return;
  if (look !== PAD_METER_LOOK) {
    paintMeter(canvas, next);
    return;
  }
  padPaints.add(canvas);
  if (!padPaintsDue) {
    padPaintsDue = true;
    queueMicrotask(paintPadMeters);
  }
}

// Where a canvas's bars end, in fractions of its height from the top: the top
// of the tallest bar and of the shortest.
function barEnds({ heights, scale, look }) {
  let tallest = 1;
  let shortest = 0;
  for (const percent of heights) {
    const top = 1 - (Math.max(look.minimum, percent) * scale) / 100;
    tallest = Math.min(tallest, top);
    shortest = Math.max(shortest, top);
  }
  return { tallest, shortest };
}

// The band of a canvas to draw again: from the tallest to the shortest top of
// the bars it holds and the bars it is to show; the whole canvas when it holds
// nothing or another colour.
function redrawBand(canvas, drawn) {
  const before = meterBands.get(canvas);
  if (!before || before.colour !== drawn.colour) return { tallest: 0, shortest: 1 };
  const ends = barEnds(drawn);
  return { tallest: Math.min(ends.tallest, before.tallest), shortest: Math.max(ends.shortest, before.shortest) };
}

// The pad meters of one event all draw one band, the union of theirs: the
// meters of a row then repaint one area of one height, which WebKit unites
// (see .pad-meter), where bands of their own heights would be many.
function paintPadMeters() {
  padPaintsDue = false;
  const due = [...padPaints].filter((canvas) => meterDrawn.has(canvas));
  padPaints.clear();
  if (document.hidden || due.length === 0) return;
  let band = null;
  for (const canvas of due) {
    const own = redrawBand(canvas, meterDrawn.get(canvas));
    band = band ? { tallest: Math.min(band.tallest, own.tallest), shortest: Math.max(band.shortest, own.shortest) } : own;
  }
  for (const canvas of due) paintMeter(canvas, meterDrawn.get(canvas), band);
}

// A bar `height` tall, drawn down to `shown` below its top: cut above its
// bottom, it ends flat there.
function roundedTop(context, x, y, width, height, radius, bottomToo, shown = height) {
  const r = Math.min(radius, width / 2, height / 2);
  const low = bottomToo && shown >= height ? r : 0;
  const bottom = y + Math.min(shown, height);
  context.beginPath();
  context.moveTo(x, bottom - low);
  context.arcTo(x, y, x + width, y, r);
  context.arcTo(x + width, y, x + width, bottom, r);
  context.arcTo(x + width, bottom, x, bottom, low);
  context.arcTo(x, bottom, x, y, low);
  context.closePath();
}

// Draws the bars again in `band` (fractions of the height, see redrawBand).
function paintMeter(canvas, drawn, band = redrawBand(canvas, drawn)) {
  const { heights, scale, look, colour } = drawn;
  const { width: outer, height, inset } = meterSize(canvas);
  const width = outer - 2 * inset;
  const count = heights.length;
  if (!(width > 0 && height > 0) || count === 0) return;
  const ratio = window.devicePixelRatio || 1;
  const pixelsWide = Math.round(outer * ratio);
  const pixelsHigh = Math.round(height * ratio);
  // Pixels to a CSS pixel as the canvas is shown: its whole pixels stretched
  // over a box that seldom is a whole number of them.
  const across = pixelsWide / outer;
  const down = pixelsHigh / height;
  // A new size clears the canvas; bars drawn for another size, even by a
  // fraction of a pixel, are drawn again whole.
  const painted = meterBands.get(canvas);
  const resized = canvas.width !== pixelsWide || canvas.height !== pixelsHigh || !painted
    || painted.outer !== outer || painted.height !== height || painted.inset !== inset;
  if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
  if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
  const context = canvas.getContext('2d');
  // Only the band where the bars shown and the bars to show end is cleared
  // and drawn again: below it every bar fills the whole width it had, and the
  // canvas repaints just what is drawn on it. Bars that come and go between
  // half and full height repaint half of their meter.
  meterBands.set(canvas, { ...barEnds(drawn), colour, outer, height, inset });
  const from = resized ? 0 : band.tallest * height;
  let to = resized ? height : band.shortest * height + Math.max(look.radius, look.cap * scale) + 1;
  // The sidebar's bars round their bottoms too, less when they are shorter
  // than both roundings: with such a bar the band goes down to the bottom.
  if (!look.cap && band.shortest * height > height - 2 * look.radius - 1) to = height;
  const fromPixel = Math.max(0, Math.floor(from * down) - 1);
  const toPixel = Math.min(pixelsHigh, Math.ceil(to * down) + 1);
  // Bars are cut at a whole pixel, so that no seam shows where the band ends.
  const cut = toPixel / down;
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.clearRect(0, fromPixel, pixelsWide, toPixel - fromPixel);
  context.setTransform(across, 0, 0, down, inset * across, 0);
  const bar = (width - look.gap * (count - 1)) / count;
  let gradient = null;
  if (!look.cap) {
    // One gradient over the width of all the bars together: each bar shows
    // its own slice of it.
    gradient = context.createLinearGradient(0, 0, bar * count, 0);
    for (const [stop, stopColour] of MIX_GRADIENT) gradient.addColorStop(stop, stopColour);
  }
  for (let i = 0; i < count; i += 1) {
    const tall = (height * Math.max(look.minimum, heights[i]) * scale) / 100;
    if (tall <= 0) continue;
    const x = i * (bar + look.gap);
    const y = height - tall;
    const shown = Math.min(tall, cut - y);
    if (gradient) {
      context.save();
      context.translate(x - i * bar, 0);
      context.fillStyle = gradient;
      roundedTop(context, i * bar, y, bar, tall, look.radius, true, shown);
      context.fill();
      context.restore();
      continue;
    }
    // Each draw is kept to the band itself: a clip does not narrow what a
    // canvas repaints.
    context.save();
    roundedTop(context, x, y, bar, tall, look.radius, false, shown);
    context.clip();
    context.fillStyle = colour;
    context.globalAlpha = look.fill;
    context.fillRect(x, y, bar, shown);
    context.globalAlpha = 1;
    context.fillRect(x, y, bar, Math.min(look.cap * scale, shown));
    context.restore();
  }
}

function reducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// `starting`: the first step of a new transition, at its start.
function mixFrame(starting = false) {
  mixTimer = null;
  const { mixCanvas } = playbackUi();
  let progress = starting ? 0 : Math.min(1, (performance.now() - mixStart) / MIX_TRANSITION_MS);
  if (reducedMotion()) progress = 1;
  const shown = mixTo.map((to, i) => barPercent((mixFrom[i] ?? to) + (to - (mixFrom[i] ?? to)) * progress));
  // A transition's first step shows what is there already: painted, it would
  // only add the sidebar to the frame of the pads' meters, and WebKit then
  // repaints everything between the two.
  drawMeter(mixCanvas, shown, waveLevel, MIX_METER_LOOK);
  if (document.hidden) return;
  if (progress < 1) mixTimer = setTimeout(mixFrame, MIX_FRAME_MS);
}

function feedMixMeter(mixPeak, voices) {
  const { mixWave, mixCanvas } = playbackUi();
  if (waveLevel === 0 || ((!voices || voices.length === 0) && !queueRunning())) {
    mixHistory.length = 0;
    mixFrom = [];
    mixTo = [];
    if (mixTimer !== null) clearTimeout(mixTimer);
    mixTimer = null;
    changeHidden(mixWave, true);
    return;
  }
  const wasHidden = mixWave.hidden;
  changeHidden(mixWave, false);
  mixHistory.push(Math.sqrt(Math.min(Math.max(finiteOr(mixPeak), 0), 1)));
  if (mixHistory.length > MIX_BARS) mixHistory.splice(0, mixHistory.length - MIX_BARS);
  const offset = MIX_BARS - mixHistory.length;
  const targets = [];
  for (let i = 0; i < MIX_BARS; i += 1) targets.push(barPercent(Math.max(3, (i >= offset ? mixHistory[i - offset] : 0) * 100)));
  // The transition starts from what is shown now; a meter that was hidden
  // starts at its new heights.
  const drawn = meterDrawn.get(mixCanvas);
  mixFrom = wasHidden || !drawn ? targets : drawn.heights;
  mixTo = targets;
  mixStart = performance.now();
  if (mixTimer !== null) clearTimeout(mixTimer);
  mixFrame(true);
}

// Shown again after being minimised or hidden: the sidebar shows the last
// heights at once.
function redrawMixMeter() {
  mixFrom = mixTo;
  // Nothing was painted while hidden, whatever the meter holds.
  meterDrawn.delete(playbackUi().mixCanvas);
  mixFrame();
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

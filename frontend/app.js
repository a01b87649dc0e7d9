'use strict';
// The page of both windows: the main window loads index.html, the overlay
// window index.html?overlay. Everything persistent lives in the back end; the
// page keeps only what it needs to draw the last Library and playback state,
// and reaches the back end through the window shell's hostBridge:
//   hostBridge.invoke(command, args)  a promise of the command's JSON reply;
//                                     it rejects with the message string.
//   hostBridge.listen(event, handler) a promise that settles once the
//                                     subscription is in place; the handler
//                                     gets { payload } for every event.
//   hostBridge.version()              the application's version text (a
//                                     promise or the text itself).

// ---------------------------------------------------------------- page state

let library = {
  sounds: [],
  categories: [],
  category: null,
  settings: { enabled: true, key: 'Backquote', opacity: 0.9 },
  routing: {},
};
const overlayMode = new URLSearchParams(location.search).has('overlay');
let playing = new Map();
let selected = null;
let editing = null;
let peaks = [];
let editingCategory = null;
let page = 0;
let paused = false;
let waveLevel = 0;
let peaksBySound = new Map();
let marked = new Set();
let boardDrag = null;
let suppressBoardClick = false;
let recordingAction = null;
let outputDevices = [];
let cursor = null;
let scrubbing = false;
let playlistStatus = null;
let playlistDraft = null;
let playlistLoading = false;
let lastAudibleVolume = 0.7;
let mixHistory = [];
const appActions = [
  { action: 'play-pause', label: 'Play / Pause', description: 'Start, pause or resume playback.' },
  { action: 'stop', label: 'Stop current', description: 'Stop the current sound or playlist.' },
  { action: 'next', label: 'Next', description: 'Play the next playlist track or pad in this category.' },
  { action: 'back', label: 'Back', description: 'Play the previous playlist track or pad in this category.' },
  { action: 'stop-all', label: 'Stop all', description: 'Stop every sound and the playlist.' },
];

const EVENTS = [
  'playback', 'library', 'audio-error', 'playlist-skipped',
  'app-hotkey', 'captured-hotkey', 'confirm-close',
];
const MIX_BARS = 22;
const VIEWS = ['sounds', 'playlist', 'setup'];

// ----------------------------------------------------------- shared helpers

function byId(id) {
  return document.getElementById(id);
}

function element(tag, text, className) {
  const el = document.createElement(tag);
  if (text) el.textContent = text;
  if (className) el.className = className;
  return el;
}

function button(text, action, className) {
  const el = element('button', text, className);
  el.type = 'button';
  el.addEventListener('click', action);
  return el;
}

function describeControl(control, label, values) {
  const text = t(label, values);
  control.title = text;
  control.setAttribute('aria-label', text);
}

function showIcon(control, icon) {
  const use = control.querySelector('use');
  if (use) use.setAttribute('href', `#icon-${icon}`);
}

// Rejections from the bridge carry the back end's message string; anything
// else (a script error, a missing bridge) is shown by its own text.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error === null || error === undefined) return '';
  return typeof error === 'object' ? JSON.stringify(error) : String(error);
}

function report(message, target = 'error') {
  const line = typeof target === 'string' ? byId(target) : target;
  if (!line) return;
  const text = message === null || message === undefined ? '' : String(message);
  line.textContent = text;
  line.hidden = text === '';
}

async function run(command, args = {}, target = 'error') {
  try {
    await hostBridge.invoke(command, args);
    report('', target);
    return true;
  } catch (error) {
    report(errorText(error), target);
    return false;
  }
}

function visibleSounds() {
  const category = library.category ?? null;
  const sounds = library.sounds || [];
  if (category === null) return sounds.slice();
  return sounds.filter((sound) => sound.category === category);
}

function formatDuration(seconds) {
  const value = Number.isFinite(seconds) ? seconds : 0;
  if (value >= 60) {
    const minutes = Math.floor(value / 60);
    const rest = Math.floor(value - minutes * 60);
    return `${minutes}:${String(rest).padStart(2, '0')}`;
  }
  return `${value.toFixed(1)}s`;
}

// The error line of commands sent from this window's own controls.
function windowErrorLine() {
  return overlayMode ? overlayErrorLine() : byId('error');
}

// The overlay board draws its error line itself; before the first board a
// message goes into the overlay root.
function overlayErrorLine() {
  return byId('overlay-error');
}

function reportInOverlay(message) {
  const line = overlayErrorLine();
  if (line) {
    report(message, line);
    return;
  }
  const root = byId('overlay');
  if (message) root.replaceChildren(element('p', String(message), 'error-line'));
  else root.replaceChildren();
}

async function play(sound, layer) {
  selected = sound.id;
  const target = windowErrorLine();
  const played = await run('play', { id: sound.id, layer: Boolean(layer) }, target);
  if (played && overlayMode) await run('overlay', { show: false }, target);
  refreshPlaying();
}

function transport(action, args) {
  return run('transport', { action, ...args }, windowErrorLine());
}

function deepCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

function setField(id, value) {
  const field = byId(id);
  if (field) field.value = value === null || value === undefined ? '' : String(value);
}

// --------------------------------------------------------------- start-up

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

function bindFrame() {
  for (const viewButton of document.querySelectorAll('.view-button[data-view]')) {
    viewButton.addEventListener('click', () => showView(viewButton.dataset.view));
  }
  byId('close-to-tray').addEventListener('click', () => closeMain(false));
  byId('quit-app').addEventListener('click', () => closeMain(true));
  byId('close-dialog').addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    byId('close-dialog').close();
  });
  document.addEventListener('click', (event) => {
    const closer = event.target instanceof Element ? event.target.closest('[data-close]') : null;
    const dialog = closer ? closer.closest('dialog') : null;
    if (dialog) dialog.close();
  });
  // Forms are sent by their own handlers as commands; the page never navigates.
  document.addEventListener('submit', (event) => event.preventDefault());
}

function start() {
  buildMixMeter();
  bindFrame();
  bindBoard();
  bindEditor();
  bindPlayback();
  bindSetup();
  if (overlayMode) {
    document.documentElement.classList.add('overlay-mode');
    byId('overlay').hidden = false;
    installOverlayKeys();
  } else {
    byId('desktop').hidden = false;
  }
  initialize();
}

function listenTo(eventName, handler) {
  return hostBridge.listen(eventName, (event) => {
    try {
      handler(event ? event.payload : undefined);
    } catch (error) {
      console.error(`${eventName}:`, error);
    }
  });
}

async function appVersion() {
  const version = typeof hostBridge.version === 'function' ? hostBridge.version() : hostBridge.version;
  return String(await version);
}

async function initialize() {
  try {
    // Every subscription is in place before the library is asked for, so a
    // change committed in between still reaches the page as an event.
    const handlers = {
      playback: onPlayback,
      library: applyLibrary,
      'audio-error': onAudioError,
      'playlist-skipped': onPlaylistSkipped,
      'app-hotkey': onAppHotkey,
      'captured-hotkey': onCapturedHotkey,
      'confirm-close': onConfirmClose,
    };
    await Promise.all(EVENTS.map((name) => listenTo(name, handlers[name])));
    applyLibrary(await hostBridge.invoke('library', {}));
    if (overlayMode) return;
    byId('app-version').textContent = await appVersion();
    await loadDevices();
    const message = await hostBridge.invoke('startup_error', {});
    if (message) report(message);
  } catch (error) {
    if (overlayMode) reportInOverlay(errorText(error));
    else report(errorText(error));
  }
}

// ----------------------------------------------------------------- events

function onConfirmClose() {
  if (overlayMode) return;
  const dialog = byId('close-dialog');
  if (dialog.open) return;
  dialog.showModal();
  byId('close-to-tray').focus();
}

function onAppHotkey(action) {
  if (!overlayMode) appControl(action);
}

function onCapturedHotkey(chord) {
  if (!overlayMode) assignCaptured(chord);
}

function onAudioError(message) {
  if (overlayMode) reportInOverlay(message);
  else report(message);
}

function onPlaylistSkipped(names) {
  const files = Array.isArray(names) ? names.join(', ') : String(names ?? '');
  report(t('Skipped unavailable audio files: {files}', { files }), 'playlist-warning');
}

function onPlayback(status) {
  const [isPaused, ids, queue, current, levels, mixPeak, fadeLevel] = Array.isArray(status) ? status : [];
  paused = isPaused === true;
  waveLevel = Number.isFinite(fadeLevel) ? fadeLevel : 0;
  playlistStatus = Array.isArray(queue) ? queue : null;
  cursor = Array.isArray(current) ? current : null;
  const voices = Array.isArray(ids) ? ids : [];
  if (!overlayMode) feedMixMeter(mixPeak, voices);
  updateLevelHistories(Array.isArray(levels) ? levels : []);
  updateSeek();
  playing = new Map();
  for (const id of voices) playing.set(id, (playing.get(id) || 0) + 1);
  refreshPlaying();
}

// ------------------------------------------------------- taking a Library

function applyLibrary(next) {
  const incoming = typeof next === 'string' ? JSON.parse(next) : next;
  if (!incoming || typeof incoming !== 'object') return;
  if ((incoming.category ?? null) !== (library.category ?? null)) {
    page = 0;
    marked.clear();
  }
  library = incoming;
  setLanguage(library.language);
  document.documentElement.classList.toggle('dark', library.dark === true);
  renderOverlay();
  if (overlayMode) return;

  const fades = library.transport_fade || {};
  if (!byId('transport-fade-form').contains(document.activeElement)) {
    setField('play-fade', fades.play);
    setField('pause-fade', fades.pause);
  }
  const known = new Set((library.sounds || []).map((sound) => sound.id));
  for (const id of [...marked]) {
    if (!known.has(id)) marked.delete(id);
  }
  refillBulkCategories();
  if (playlistDraft === null) {
    const saved = library.playlist || {};
    playlistDraft = {
      tracks: Array.isArray(saved.tracks) ? deepCopy(saved.tracks) : [],
      crossfade: saved.crossfade,
      repeat: saved.repeat === true,
      shuffle: saved.shuffle === true,
    };
    setField('crossfade', playlistDraft.crossfade);
    byId('playlist-repeat').checked = playlistDraft.repeat;
    byId('playlist-shuffle').checked = playlistDraft.shuffle;
  }
  playlistDraft.tracks = playlistDraft.tracks.filter((id) => known.has(id));

  renderCategories();
  renderSounds();
  renderPlaylist();
  renderSetup();
  renderLayoutButton();
  updateVolumeControl();
  if (document.activeElement !== byId('board-crossfade')) setField('board-crossfade', library.board_crossfade);

  const settings = library.settings || {};
  setField('shortcut', displayOverlayKey(settings.key));
  byId('shortcut-enabled').checked = settings.enabled === true;
  byId('overlay-position').value = settings.bottom === true ? 'bottom' : 'top';
  setField('overlay-opacity', settings.opacity);
  byId('overlay-monitor').value = settings.monitor || '';
}

// ------------------------------------------------------ views and dialogs

function showView(name) {
  for (const viewButton of document.querySelectorAll('.view-button[data-view]')) {
    const current = viewButton.dataset.view === name;
    viewButton.classList.toggle('current', current);
    if (current) viewButton.setAttribute('aria-current', 'page');
    else viewButton.removeAttribute('aria-current');
  }
  for (const view of VIEWS) byId(view).hidden = view !== name;
  if (name === 'setup') loadDevices();
  else cancelCapture();
}

async function closeMain(quit) {
  if (await run('close_main', { quit })) byId('close-dialog').close();
}

// Replaces every whole word "Backquote" of a hotkey text by the key's own
// character, the way the overlay key is shown to the user.
function displayOverlayKey(key) {
  return String(key ?? '').replace(/\bBackquote\b/gi, '`');
}

// --------------------------------------------------------------- devices

function selectDevice(select, choices, saved, fallback) {
  const options = [element('option', t(fallback))];
  options[0].value = '';
  for (const name of choices) {
    const option = element('option', name);
    option.value = name;
    options.push(option);
  }
  if (saved && !choices.includes(saved)) {
    const option = element('option', t('{name} (unavailable)', { name: saved }));
    option.value = saved;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = saved || '';
}

async function loadDevices() {
  try {
    const reply = await hostBridge.invoke('audio_devices', {});
    const outputs = Array.isArray(reply) && Array.isArray(reply[0]) ? reply[0] : [];
    const inputs = Array.isArray(reply) && Array.isArray(reply[1]) ? reply[1] : [];
    outputDevices = outputs;
    const routing = library.routing || {};
    selectDevice(byId('main-output'), outputs, routing.monitor, 'Windows default');
    selectDevice(byId('route-monitor'), outputs, routing.monitor, 'Windows default');
    selectDevice(byId('route-voice'), outputs, routing.voice, 'Disabled');
    selectDevice(byId('route-obs'), outputs, routing.obs, 'Disabled');
    selectDevice(byId('route-mic'), inputs, routing.mic, 'Disabled');
    report('');
  } catch (error) {
    report(errorText(error));
  }
}

// ---------------------------------------------------------- key capture

function cancelCapture() {
  if (recordingAction === null) return;
  recordingAction = null;
  Promise.resolve(hostBridge.invoke('capture_hotkey', { enabled: false })).catch(() => {});
  refreshCaptureLabels();
}

// ------------------------------------------------------------------ views
// The views draw themselves from `library` and the playback state. One
// section per view, in the order of the document; each keeps its own state
// and handlers together. Every element that stands for a sound (board pads,
// overlay pads) carries the sound's id in `data-sound`; a board pad holds its
// meter as `.pad-meter` with 12 bars.

// ================================================================ Sound board

function bindBoard() {}
function renderCategories() {}
function renderSounds() {}
function renderSelection() {}
function refillBulkCategories() {}
function renderLayoutButton() {}

// =============================================================== Sound editor

function bindEditor() {}

// ================================== Playlist view, transport bar and meters

const PAD_BARS = 12;
const PLAYLIST_LIMIT = 100;

function bindPlayback() {}
function renderPlaylist() {}

function soundById(id) {
  return (library.sounds || []).find((sound) => sound.id === id) || null;
}

// Labels, button states and pad marks from the last "playback" event.
function refreshPlaying() {
  const track = playlistStatus ? playlistStatus[2] : null;
  for (const el of document.querySelectorAll('[data-sound]')) {
    const id = el.dataset.sound;
    const active = playing.has(id) || (track !== null && track === id);
    el.classList.toggle('selected', id === selected);
    el.classList.toggle('active', active);
    const meter = el.querySelector('.pad-meter');
    if (meter) drawPadMeter(meter, id, active);
  }
  const pauseLabel = t(paused ? 'Resume' : 'Pause');
  for (const control of document.querySelectorAll('.overlay-pause')) control.textContent = pauseLabel;
  if (overlayMode) return;

  const running = playing.size > 0 || playlistStatus !== null;
  const pauseButton = byId('pause');
  const showPause = !paused && running;
  describeControl(pauseButton, showPause ? 'Pause' : 'Play');
  const icon = pauseButton.querySelector('.transport-icon');
  if (icon) {
    icon.classList.toggle('pause', showPause);
    icon.classList.toggle('play', !showPause);
  }

  const current = soundById(cursor ? cursor[0] : selected);
  const queued = playlistStatus ? soundById(track) : null;
  let status = t('Playlist stopped');
  if (playlistLoading) status = t('Preparing tracks…');
  else if (playlistStatus) {
    status = t('{state} {index} of {total}', {
      state: t(paused ? 'Paused' : 'Playing'), index: playlistStatus[0], total: playlistStatus[1],
    });
    if (queued) status += ` · ${queued.name}`;
  }
  byId('playlist-status').textContent = status;
  byId('playlist-stop').disabled = playlistStatus === null && !playlistLoading;
  byId('playlist-previous').disabled = playlistStatus === null;
  byId('playlist-next').disabled = playlistStatus === null;
  byId('playlist-play').disabled = playlistLoading || !playlistDraft || playlistDraft.tracks.length === 0;

  byId('playing-state').textContent = t(running ? (paused ? 'Paused' : 'Playing') : 'Ready');
  const name = playlistStatus ? (queued ? queued.name : '') : (current ? current.name : '');
  const trackLine = byId('playing-track');
  trackLine.textContent = name;
  trackLine.title = name;
}

function drawPadMeter(meter, id, active) {
  meter.hidden = waveLevel === 0 || !active;
  if (meter.hidden) return;
  meter.style.transform = `scaleY(${waveLevel})`;
  const history = peaksBySound.get(id) || [];
  const bars = meter.children;
  const offset = bars.length - history.length;
  for (let i = 0; i < bars.length; i += 1) {
    const level = i >= offset ? history[i - offset] : 0;
    bars[i].style.height = `${Math.max(8, Math.sqrt(Math.min(level, 1)) * 100)}%`;
  }
}

// Appends ids to the play-queue draft; the draft never grows past the limit,
// and a batch that would pass it adds nothing.
function addPlaylistSounds(ids) {
  if (!playlistDraft || !Array.isArray(ids) || ids.length === 0) return false;
  if (playlistDraft.tracks.length + ids.length > PLAYLIST_LIMIT) {
    report(t('A playlist can contain up to 100 tracks.'));
    return false;
  }
  playlistDraft.tracks.push(...ids);
  report('');
  renderPlaylist();
  refreshPlaying();
  return true;
}

function updateSeek() {}
function updateVolumeControl() {}
function feedMixMeter() {}
function updateLevelHistories() {}
function appControl() {}

// ============================================================= Settings view

function bindSetup() {}
function renderSetup() {}
function beginCapture() {}
function refreshCaptureLabels() {}
function assignCaptured() {}

// ============================================================= Overlay board

function renderOverlay() {}
function installOverlayKeys() {}

start();

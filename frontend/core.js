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
//
// The page is classic scripts sharing one global scope, run in the order of
// manifest.txt: i18n.js, this core (the state the views share, the helpers,
// the back end's events, the key capture and the table of views), one script
// per view, each with its own state and handlers, and main.js, which starts
// the page once all of them are in place.

// ---------------------------------------------------------- shared state

let library = {
  sounds: [],
  categories: [],
  category: null,
  settings: { enabled: true, key: 'Backquote', opacity: 0.9 },
  routing: {},
};
const overlayMode = new URLSearchParams(location.search).has('overlay');
// From the last "playback" event: sound id to its number of voices, the
// paused flag, the transport fade level, the queue element ([index from 1,
// track count, track id] or null) and the cursor ([id, seconds, length] or
// null).
let playing = new Map();
let paused = false;
let waveLevel = 0;
let playlistStatus = null;
let cursor = null;
// The id of the last pad the page asked to play.
let selected = null;
// Output device names from the last "audio_devices" reply.
let outputDevices = [];
// What key capture records for: an app action name, "sound" or "overlay".
let recordingAction = null;
// Every beginning and end of a capture moves this on, so that a chord the
// page's handler still holds back never lands in a later capture.
let captureTurn = 0;

// The back end's events and what takes each (the handlers are declared below).
const EVENT_HANDLERS = {
  playback: onPlayback,
  library: applyLibrary,
  'audio-error': onAudioError,
  'playlist-skipped': onPlaylistSkipped,
  'app-hotkey': onAppHotkey,
  'captured-hotkey': onCapturedHotkey,
  'confirm-close': onConfirmClose,
};

// ----------------------------------------------------------- the views

// Each view registers itself, in load order, with what it does at each turn
// of the page; applyLibrary, the "playback" event, refreshPlaying, the device
// lists and the key capture walk this table instead of naming the views. A
// view has a name and any of:
//   overlay                 true: drawn in the overlay window too (the others
//                           exist only in the main window)
//   bind()                  once at start-up: its own handlers
//   render(change)          after every Library, `library` being the new one;
//                           change.categoryChanged: the selected category is
//                           another one than before
//   status(update)          after every "playback" event, before the display
//                           is refreshed: { voices, levels, mixPeak }
//   refresh()               its part of refreshPlaying
//   refreshPad(el, id, active)  the same for each element that stands for a
//                           sound (board pads, overlay pads)
//   devices(outputs, inputs)    after the device lists were read
//   captures                { action: put(chord, action) }: where a captured
//                           chord goes, by what was recording
//   renderCapture()         after a key capture began or ended
//   shown()                 the window is shown again after being minimised
//                           or hidden
const views = [];

function registerView(view) {
  if (overlayMode && !view.overlay) return;
  views.push(view);
}

function eachView(step, ...args) {
  for (const view of views) {
    if (view[step]) view[step](...args);
  }
}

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

// Writes only what changed: most playback events repeat the labels of the
// last one, and every needless write costs a style or layout pass. A text
// that is already right also stays the node its translation was captured
// from.
function changeText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function changeAttribute(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

function changeHidden(el, hidden) {
  if (el.hidden !== hidden) el.hidden = hidden;
}

function changeDisabled(el, disabled) {
  if (el.disabled !== disabled) el.disabled = disabled;
}

function closestIn(target, selector) {
  return target instanceof Element ? target.closest(selector) : null;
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

function soundById(id) {
  return (library.sounds || []).find((sound) => sound.id === id) || null;
}

// The ids of the library's sounds, gathered once per Library: every view
// asks for them on every Library, and a thousand of them take a while.
let knownIds = { sounds: null, ids: new Set() };

function knownSoundIds() {
  const sounds = library.sounds || [];
  if (knownIds.sounds !== sounds) knownIds = { sounds, ids: new Set(sounds.map((sound) => sound.id)) };
  return knownIds.ids;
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

// The options of a select of names: the empty value under its own label,
// then one option per name.
function nameOptions(emptyLabel, names) {
  const options = [element('option', emptyLabel)];
  options[0].value = '';
  for (const name of names) {
    const option = element('option', name);
    option.value = name;
    options.push(option);
  }
  return options;
}

// Puts in the options unless the select holds the same already: selects are
// filled again after every Library, and new options cost a style and layout
// pass in that frame.
function replaceOptions(select, options) {
  const held = select.options;
  const same = held.length === options.length && options.every((option, i) => held[i].value === option.value
    && held[i].textContent === option.textContent && held[i].dataset.unavailable === option.dataset.unavailable);
  if (!same) select.replaceChildren(...options);
}

// A category select: "Uncategorized" (the empty value), then every category.
function fillCategorySelect(select, value) {
  replaceOptions(select, nameOptions(t('Uncategorized'), library.categories || []));
  select.value = value;
}

// A device select: the fallback (the empty value), the devices, and a saved
// device that is not among them, so that it stays chosen and visible. With
// `keepChoice` a choice the user made in the list drawn before stays chosen
// while it is still there: a new device list may arrive while they choose.
function selectDevice(select, choices, saved, fallback, keepChoice = false) {
  const chosen = keepChoice && select.options.length > 0 ? select.value : null;
  const options = nameOptions(t(fallback), choices);
  if (saved && !choices.includes(saved)) {
    const option = element('option', t('{name} (unavailable)', { name: saved }));
    option.value = saved;
    // Marked so that a language change can translate it in place.
    option.dataset.unavailable = '';
    options.push(option);
  }
  replaceOptions(select, options);
  select.value = saved || '';
  if (chosen !== null && choices.includes(chosen)) select.value = chosen;
}

function deepCopy(value) {
  return JSON.parse(JSON.stringify(value));
}

function setField(id, value) {
  const field = byId(id);
  if (field) field.value = value === null || value === undefined ? '' : String(value);
}

// The current mark (class and aria-current) on the one button of a set that
// stands for what is shown.
function markCurrent(buttons, isCurrent) {
  for (const control of buttons) {
    const current = isCurrent(control);
    control.classList.toggle('current', current);
    if (current) control.setAttribute('aria-current', 'page');
    else control.removeAttribute('aria-current');
  }
}

// --------------------------------------------------------------- start-up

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
    const closer = closestIn(event.target, '[data-close]');
    const dialog = closer ? closer.closest('dialog') : null;
    if (dialog) dialog.close();
  });
  // Forms are sent by their own handlers as commands; the page never navigates.
  document.addEventListener('submit', (event) => event.preventDefault());
  // The window shell hides and shows the windows; the page sees its
  // document's visibility change.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    eachView('shown');
    refreshPlaying();
  });
  if (!overlayMode) bindHotkeys();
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
    await Promise.all(Object.entries(EVENT_HANDLERS).map(([name, handler]) => listenTo(name, handler)));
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
  eachView('status', { voices, levels: Array.isArray(levels) ? levels : [], mixPeak });
  playing = new Map();
  for (const id of voices) playing.set(id, (playing.get(id) || 0) + 1);
  // Minimised or hidden, the page keeps the state and draws it when shown.
  if (document.hidden) return;
  refreshPlaying({ lit: true });
}

// The elements that carry a sound id, by id, as the last full refresh found
// them, and those of them last drawn active or selected: a "playback" event
// then touches only these and the pads that light up, not every pad of a
// board of a thousand.
let padIndex = new Map();
let litPads = new Set();

function markPad(el, track, padViews) {
  const id = el.getAttribute('data-sound');
  const active = playing.has(id) || (track !== null && track === id);
  el.classList.toggle('selected', id === selected);
  el.classList.toggle('active', active);
  for (const view of padViews) view.refreshPad(el, id, active);
  if (active || id === selected) litPads.add(el);
  else litPads.delete(el);
}

// Labels, button states and pad marks from the last "playback" event: every
// element that stands for a sound is marked selected and active here, and
// each view refreshes its own part. A full refresh looks at every element
// with a sound id (after a render); `lit` only at the pads lit before and
// those to light now.
function refreshPlaying({ lit = false } = {}) {
  const track = playlistStatus ? playlistStatus[2] : null;
  const padViews = views.filter((view) => view.refreshPad);
  if (lit) {
    const touch = new Set(litPads);
    for (const id of [...playing.keys(), track, selected]) {
      for (const el of padIndex.get(id) || []) touch.add(el);
    }
    for (const el of touch) markPad(el, track, padViews);
  } else {
    padIndex = new Map();
    litPads = new Set();
    for (const el of document.querySelectorAll('[data-sound]')) {
      const id = el.getAttribute('data-sound');
      const same = padIndex.get(id);
      if (same) same.push(el);
      else padIndex.set(id, [el]);
      markPad(el, track, padViews);
    }
  }
  eachView('refresh');
}

// ------------------------------------------------------- taking a Library

function applyLibrary(next) {
  const incoming = typeof next === 'string' ? JSON.parse(next) : next;
  if (!incoming || typeof incoming !== 'object') return;
  const categoryChanged = (incoming.category ?? null) !== (library.category ?? null);
  library = incoming;
  setLanguage(library.language);
  document.documentElement.classList.toggle('dark', library.dark === true);
  eachView('render', { categoryChanged });
}

// ------------------------------------------------------ views and dialogs

function showView(name) {
  const viewButtons = document.querySelectorAll('.view-button[data-view]');
  markCurrent(viewButtons, (viewButton) => viewButton.dataset.view === name);
  for (const viewButton of viewButtons) byId(viewButton.dataset.view).hidden = viewButton.dataset.view !== name;
  if (name === 'setup') loadDevices();
  else cancelCapture();
}

async function closeMain(quit) {
  if (await run('close_main', { quit })) byId('close-dialog').close();
}

// --------------------------------------------------------------- devices

async function loadDevices() {
  try {
    const reply = await hostBridge.invoke('audio_devices', {});
    const outputs = Array.isArray(reply) && Array.isArray(reply[0]) ? reply[0] : [];
    const inputs = Array.isArray(reply) && Array.isArray(reply[1]) ? reply[1] : [];
    outputDevices = outputs;
    eachView('devices', outputs, inputs);
    report('');
  } catch (error) {
    report(errorText(error));
  }
}

// ------------------------------------------------------------ key capture
// One capture at a time, for the sound editor's hotkey, the overlay key or an
// app action; the views say where a chord goes (their `captures`).

// Physical key codes whose hotkey name differs from the code itself.
const CAPTURE_KEY_ALIASES = {
  NumpadEnter: 'Enter',
  MediaTrackNext: 'MediaNext',
  MediaTrackPrevious: 'MediaPrevious',
  AudioVolumeMute: 'VolumeMute',
  AudioVolumeDown: 'VolumeDown',
  AudioVolumeUp: 'VolumeUp',
  IntlBackslash: 'VK-E2',
  IntlRo: 'VK-C1',
  IntlYen: 'VK-DC',
};
const CAPTURE_MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
// Modifier flags of a key event in the order of the hotkey text.
const CAPTURE_MODIFIERS = [['ctrlKey', 'Ctrl'], ['altKey', 'Alt'], ['shiftKey', 'Shift'], ['metaKey', 'Win']];
// The keyboard hook usually reports a press first; the page's own chord
// waits this long so that the hook's report wins and the press counts once.
const CAPTURE_HANDOVER_MS = 45;
// A capture ends when the page stays without focus this long.
const CAPTURE_BLUR_MS = 250;

function bindHotkeys() {
  // Registered on the window in the capturing phase: a key pressed while
  // recording reaches nothing else (no shortcut, no dialog, no field).
  window.addEventListener('keydown', captureKeyDown, true);
  window.addEventListener('blur', cancelCaptureWhenAway);
  document.addEventListener('focusin', () => syncHotkeyEditing());
  // During focusout the focus has not moved yet.
  document.addEventListener('focusout', () => setTimeout(syncHotkeyEditing, 0));
  window.addEventListener('focus', () => syncHotkeyEditing());
}

async function beginCapture(action) {
  if (recordingAction === action) {
    cancelCapture();
    return;
  }
  recordingAction = action;
  captureTurn += 1;
  const turn = captureTurn;
  const started = await run('capture_hotkey', { enabled: true }, action === 'sound' ? 'edit-error' : 'error');
  if (!started && captureTurn === turn) recordingAction = null;
  refreshCaptureLabels();
}

function cancelCapture() {
  if (recordingAction === null) return;
  recordingAction = null;
  Promise.resolve(hostBridge.invoke('capture_hotkey', { enabled: false })).catch(() => {});
  refreshCaptureLabels();
}

function refreshCaptureLabels() {
  eachView('renderCapture');
}

// A "Capture key" button, reading what it does now.
function showCaptureButton(control, action) {
  const recording = recordingAction === action;
  changeText(control, t(recording ? 'Press a key… (cancel)' : 'Capture key'));
  control.classList.toggle('recording', recording);
  control.setAttribute('aria-pressed', String(recording));
}

function assignCaptured(chord) {
  if (recordingAction === null) return;
  const action = recordingAction;
  cancelCapture();
  const text = String(chord ?? '');
  const taker = views.find((view) => view.captures && Object.prototype.hasOwnProperty.call(view.captures, action));
  if (taker) taker.captures[action](text, action);
}

// The hotkey name of a physical key code; empty for keys that have none.
function captureKeyName(code) {
  if (!code || code === 'Unidentified') return '';
  if (Object.prototype.hasOwnProperty.call(CAPTURE_KEY_ALIASES, code)) return CAPTURE_KEY_ALIASES[code];
  if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code)) return code.slice(-1);
  return code;
}

function captureKeyDown(event) {
  if (recordingAction === null) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.repeat || CAPTURE_MODIFIER_KEYS.has(event.key)) return;
  const key = captureKeyName(event.code);
  if (!key) return;
  const held = CAPTURE_MODIFIERS.filter(([flag]) => event[flag]).map(([, name]) => name);
  const chord = [...held, key].join('+');
  const action = recordingAction;
  const turn = captureTurn;
  setTimeout(() => {
    if (recordingAction === action && captureTurn === turn) assignCaptured(chord);
  }, CAPTURE_HANDOVER_MS);
}

function cancelCaptureWhenAway() {
  if (recordingAction === null) return;
  const action = recordingAction;
  const turn = captureTurn;
  setTimeout(() => {
    if (recordingAction === action && captureTurn === turn && !document.hasFocus()) cancelCapture();
  }, CAPTURE_BLUR_MS);
}

// ------------------------------------------------------ text-field focus

const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'color']);

function isTextField(el) {
  if (!el) return false;
  if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(el.type);
  return el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || el.isContentEditable === true;
}

// Tells the hook thread whether typing goes into a field, so that hotkeys
// do not fire while the user writes into the page.
function syncHotkeyEditing() {
  const enabled = document.hasFocus() && isTextField(document.activeElement);
  Promise.resolve()
    .then(() => hostBridge.invoke('hotkey_editing', { enabled }))
    .catch(() => {});
}

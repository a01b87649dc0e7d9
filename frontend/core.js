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
//   hostBridge.version()              a promise of the application's version.
//
// The page is classic scripts sharing one global scope, run in the order of
// manifest.txt: i18n.js (the texts), this core, one script per view and
// main.js (the frame: start-up and the back end's events). This core holds
// the only names the scripts share: the state the views draw from, the
// helpers they all use and the table of views. Every other script keeps its
// names to itself in a block, and the views reach each other only through
// the table (`views.editor.edit(sound)`).

// ---------------------------------------------------------- shared state

let library = {
  sounds: [],
  categories: [],
  category: null,
  settings: { enabled: true, key: 'Backquote', opacity: 0.9 },
  routing: {},
};
const overlayMode = new URLSearchParams(location.search).has('overlay');
// The colour of a pad or category that has none of its own.
const DEFAULT_COLOR = '#6946f3';
// The last "playback" event (main.js takes it in):
//   paused     the mixer is paused
//   voices     sound id to its number of voices
//   fadeLevel  the transport's fade level, 0 to 1 (0: silent, meters hidden)
//   queue      the play queue: { index (from 1), total, trackId }, or null
//   cursor     the sound the transport shows: { id, seconds, length }, or null
const playStatus = { paused: false, voices: new Map(), fadeLevel: 0, queue: null, cursor: null };
// The id of the last pad the page asked to play (the pad marked "selected").
let lastPlayedId = null;

// ----------------------------------------------------------- the views

// Each view registers itself, in load order, under its name, with what it
// does at each turn of the page; the frame and the views walk this table
// instead of naming each other. A view has a name and any of:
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
// and the entry points the other views call, which each view names.
const views = {};

function registerView(view) {
  if (overlayMode && !view.overlay) return;
  views[view.name] = view;
}

function eachView(step, ...args) {
  for (const view of Object.values(views)) {
    if (view[step]) view[step](...args);
  }
}

// ----------------------------------------------------------- shared helpers

function byId(id) {
  return document.getElementById(id);
}

// The back end keeps the names of sounds and categories to 200 characters,
// but a library from an older version may hold one of megabytes, whose
// layout would freeze the window. boundedName() is the name cut to the
// bound, never inside a character; shownName() is what the page lays out,
// with an ellipsis where it was cut.
const NAME_SHOWN = 200;

function boundedName(name) {
  const text = String(name);
  if (text.length <= NAME_SHOWN) return text;
  return text.slice(0, /[\uD800-\uDBFF]/.test(text[NAME_SHOWN - 1]) ? NAME_SHOWN - 1 : NAME_SHOWN);
}

function shownName(name) {
  const kept = boundedName(name);
  return kept.length < String(name).length ? `${kept}…` : kept;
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

function finiteOr(value, fallback = 0) {
  return Number.isFinite(value) ? value : fallback;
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
const knownSoundIds = (() => {
  let known = { sounds: null, ids: new Set() };
  return function knownSoundIds() {
    const sounds = library.sounds || [];
    if (known.sounds !== sounds) known = { sounds, ids: new Set(sounds.map((sound) => sound.id)) };
    return known.ids;
  };
})();

function formatDuration(seconds) {
  const value = finiteOr(seconds);
  if (value >= 60) {
    const minutes = Math.floor(value / 60);
    const rest = Math.floor(value - minutes * 60);
    return `${minutes}:${String(rest).padStart(2, '0')}`;
  }
  return `${value.toFixed(1)}s`;
}

// The error line of commands sent from this window's own controls: the
// overlay board draws its line itself.
function windowErrorLine() {
  return overlayMode ? byId('overlay-error') : byId('error');
}

// Before the first board a message for the overlay goes into its root.
function reportInOverlay(message) {
  const line = byId('overlay-error');
  if (line) {
    report(message, line);
    return;
  }
  const root = byId('overlay');
  if (message) root.replaceChildren(element('p', String(message), 'error-line'));
  else root.replaceChildren();
}

async function play(sound, layer) {
  lastPlayedId = sound.id;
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
    const option = element('option', shownName(name));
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

// A field's value, and a number field's as a person reads it: with no more
// decimals than its step has (three for any step), so that a sound's exact
// trim ("1.4078958333333333") shows as 1.408. The value itself is kept: read
// back through fieldNumber while the field still shows it, it is the value
// given, not its rounding.
const { setField, fieldNumber } = (() => {
  const given = new WeakMap();

  function stepDecimals(field) {
    const step = field.getAttribute('step') || '1';
    if (step === 'any') return 3;
    const dot = step.indexOf('.');
    return dot < 0 ? 0 : step.length - dot - 1;
  }

  function setField(id, value) {
    const field = byId(id);
    if (!field) return;
    if (field.type === 'number' && Number.isFinite(value)) {
      const text = String(Number(value.toFixed(stepDecimals(field))));
      field.value = text;
      given.set(field, { text, value });
      return;
    }
    field.value = value === null || value === undefined ? '' : String(value);
  }

  function fieldNumber(id) {
    const field = byId(id);
    const kept = given.get(field);
    return kept && kept.text === field.value ? kept.value : Number(field.value);
  }

  return { setField, fieldNumber };
})();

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

// ------------------------------------------------------- playback display

// Labels, button states and pad marks from the last "playback" event: every
// element that stands for a sound (it carries `data-sound`) is marked
// "selected" (the last played) and "active" here, and each view refreshes
// its own part. A full refresh looks at every such element (after a render);
// `lit` only at the pads lit before and those to light now, so that a
// "playback" event touches a few pads, not every pad of a board of a
// thousand.
const refreshPlaying = (() => {
  // The elements that carry a sound id, by id, as the last full refresh found
  // them, and those of them last drawn active or selected.
  let padIndex = new Map();
  let litPads = new Set();

  function markPad(el, trackId, padViews) {
    const id = el.getAttribute('data-sound');
    const active = playStatus.voices.has(id) || (trackId !== null && trackId === id);
    el.classList.toggle('selected', id === lastPlayedId);
    el.classList.toggle('active', active);
    for (const view of padViews) view.refreshPad(el, id, active);
    if (active || id === lastPlayedId) litPads.add(el);
    else litPads.delete(el);
  }

  return function refreshPlaying({ lit = false } = {}) {
    const trackId = playStatus.queue ? playStatus.queue.trackId : null;
    const padViews = Object.values(views).filter((view) => view.refreshPad);
    if (lit) {
      const touch = new Set(litPads);
      for (const id of [...playStatus.voices.keys(), trackId, lastPlayedId]) {
        for (const el of padIndex.get(id) || []) touch.add(el);
      }
      for (const el of touch) markPad(el, trackId, padViews);
    } else {
      padIndex = new Map();
      litPads = new Set();
      for (const el of document.querySelectorAll('[data-sound]')) {
        const id = el.getAttribute('data-sound');
        const same = padIndex.get(id);
        if (same) same.push(el);
        else padIndex.set(id, [el]);
        markPad(el, trackId, padViews);
      }
    }
    eachView('refresh');
  };
})();

// ------------------------------------------------------ views and devices

function showView(name) {
  const viewButtons = document.querySelectorAll('.view-button[data-view]');
  markCurrent(viewButtons, (viewButton) => viewButton.dataset.view === name);
  for (const viewButton of viewButtons) byId(viewButton.dataset.view).hidden = viewButton.dataset.view !== name;
  if (name === 'setup') loadDevices();
  else views.capture.cancel();
}

// The device lists, for every view that shows them.
async function loadDevices() {
  try {
    const reply = await hostBridge.invoke('audio_devices', {});
    const outputs = Array.isArray(reply) && Array.isArray(reply[0]) ? reply[0] : [];
    const inputs = Array.isArray(reply) && Array.isArray(reply[1]) ? reply[1] : [];
    eachView('devices', outputs, inputs);
    report('');
  } catch (error) {
    report(errorText(error));
  }
}

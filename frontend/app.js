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

function changeStyle(el, property, value) {
  if (el.style[property] !== value) el.style[property] = value;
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

// A category select: "Uncategorized" (the empty value), then every category.
function fillCategorySelect(select, value) {
  select.replaceChildren(...nameOptions(t('Uncategorized'), library.categories || []));
  select.value = value;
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
    const closer = closestIn(event.target, '[data-close]');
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

function showView(name) {
  markCurrent(document.querySelectorAll('.view-button[data-view]'), (viewButton) => viewButton.dataset.view === name);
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
  // The list arrives while the user may already be choosing: a choice made
  // in a list drawn before stays chosen when it is still there.
  const chosen = select.options.length > 0 ? select.value : null;
  const options = nameOptions(t(fallback), choices);
  if (saved && !choices.includes(saved)) {
    const option = element('option', t('{name} (unavailable)', { name: saved }));
    option.value = saved;
    // Marked so that a language change can translate it in place.
    option.dataset.unavailable = '';
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = saved || '';
  if (chosen !== null && choices.includes(chosen)) select.value = chosen;
}

async function loadDevices() {
  try {
    const reply = await hostBridge.invoke('audio_devices', {});
    const outputs = Array.isArray(reply) && Array.isArray(reply[0]) ? reply[0] : [];
    const inputs = Array.isArray(reply) && Array.isArray(reply[1]) ? reply[1] : [];
    outputDevices = outputs;
    const routing = library.routing || {};
    selectDevice(byId('main-output'), outputs, routing.monitor, 'Windows default');
    for (const [id, route, fallback] of ROUTE_SELECTS) {
      selectDevice(byId(id), route === 'mic' ? inputs : outputs, routing[route], fallback);
    }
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

const DEFAULT_COLOR = '#6946f3';
// Straight-line pointer travel (pixels) at which a press becomes a drag; less
// is still a click.
const DRAG_THRESHOLD = 7;
// Orders of the board; a comparator of null keeps library order. The sort is
// stable, so ties keep library order too.
const BOARD_SORTS = {
  added: null,
  name: (a, b) => a.name.localeCompare(b.name),
  duration: (a, b) => (a.end - a.start) - (b.end - b.start),
};
// The sounds in the order shown, and each shown pad by id: keyboard moves go
// to the shown neighbour, and a pad is found again after a re-render.
let shownSounds = [];
let padsById = new Map();
let cardTemplate = null;
let cardCache = new Map();
// Counts board renders: a drag does not outlive the board it started on.
let boardRenders = 0;

function boardSort() {
  return Object.prototype.hasOwnProperty.call(BOARD_SORTS, byId('sort').value) ? byId('sort').value : 'added';
}

function bindBoard() {
  byId('add').addEventListener('click', () => run('choose_files'));
  byId('dropzone').addEventListener('click', () => run('choose_files'));
  byId('search').addEventListener('input', renderSounds);
  byId('sort').addEventListener('change', renderSounds);
  byId('layout').addEventListener('click', () => {
    byId('cards').classList.toggle('list');
    renderLayoutButton();
  });
  byId('size').addEventListener('input', () => {
    byId('cards').style.setProperty('--card-size', `${Number(byId('size').value)}px`);
  });

  byId('bulk-assign').addEventListener('click', () => bulkCommand('category', byId('bulk-category').value || null));
  byId('bulk-apply-color').addEventListener('click', () => bulkCommand('color', byId('bulk-color').value));
  byId('bulk-delete').addEventListener('click', () => {
    if (marked.size === 0) return;
    if (!confirm(t('Delete {count} selected sounds?', { count: marked.size }))) return;
    bulkCommand('delete', null);
  });
  byId('bulk-playlist').addEventListener('click', () => {
    const ids = (library.sounds || []).filter((sound) => marked.has(sound.id)).map((sound) => sound.id);
    if (addPlaylistSounds(ids)) showView('playlist');
  });
  byId('bulk-clear').addEventListener('click', () => {
    marked.clear();
    renderSelection();
  });

  const cards = byId('cards');
  cards.addEventListener('click', onCardsClick);
  cards.addEventListener('contextmenu', (event) => {
    const pad = closestIn(event.target, '.pad');
    if (!pad) return;
    event.preventDefault();
    const sound = soundById(pad.dataset.sound);
    if (sound) editSound(sound);
  });
  cards.addEventListener('keydown', onPadKey);
  cards.addEventListener('pointerdown', (event) => beginBoardDrag(event, closestIn(event.target, '.pad')));

  const tabs = byId('categories');
  tabs.addEventListener('click', (event) => {
    const tab = closestIn(event.target, '.tab');
    if (!tab || suppressBoardClick) return;
    run('select_category', { name: tabName(tab) });
  });
  tabs.addEventListener('contextmenu', (event) => {
    const tab = closestIn(event.target, '.tab[data-category]');
    if (!tab) return;
    event.preventDefault();
    editCategory(tab.dataset.category);
  });
  tabs.addEventListener('pointerdown', (event) => beginBoardDrag(event, closestIn(event.target, '.tab[data-category]')));

  document.addEventListener('pointermove', moveBoardDrag);
  document.addEventListener('pointerup', (event) => endBoardDrag(event, false));
  document.addEventListener('pointercancel', (event) => endBoardDrag(event, true));

  byId('category-form').addEventListener('submit', async () => {
    const args = { previous: editingCategory, name: byId('category-name').value, color: byId('category-color').value };
    if (await run('edit_category', args, 'category-error')) byId('category-editor').close();
  });
  byId('remove-category').addEventListener('click', async () => {
    if (editingCategory === null) return;
    if (!confirm(t('Delete category “{name}”? Its sounds will stay in All.', { name: editingCategory }))) return;
    if (await run('edit_category', { previous: editingCategory, name: null }, 'category-error')) {
      byId('category-editor').close();
    }
  });
}

// The name a tab selects: null for "All".
function tabName(tab) {
  return tab.dataset.category === undefined ? null : tab.dataset.category;
}

function categoryColor(name) {
  const colors = library.category_colors || {};
  return Object.prototype.hasOwnProperty.call(colors, name) ? colors[name] : DEFAULT_COLOR;
}

function renderCategories() {
  boardRenders += 1;
  const selectedCategory = library.category ?? null;
  const tab = (name, label) => {
    const el = element('button', '', 'tab');
    el.type = 'button';
    el.setAttribute('role', 'tab');
    el.setAttribute('aria-selected', String(name === selectedCategory));
    if (name !== null) {
      el.dataset.category = name;
      el.title = t('Right-click to edit category');
      const dot = element('span', '', 'dot');
      dot.style.background = categoryColor(name);
      el.append(dot);
    }
    el.append(element('span', label, 'tab-name'));
    return el;
  };
  const items = [tab(null, t('All'))];
  for (const name of library.categories || []) items.push(tab(name, name));
  const add = button('+', () => editCategory(null), 'tab-action add-category');
  describeControl(add, 'Add category');
  items.push(add);
  if (selectedCategory !== null) {
    items.push(button(t('Edit category'), () => editCategory(selectedCategory), 'tab-action edit-category'));
  }
  byId('categories').replaceChildren(...items);
}

// One card as a template: cloning it is much cheaper than building its
// elements one by one, which matters on a board of a thousand pads.
function blankCard() {
  if (cardTemplate) return cardTemplate.cloneNode(true);
  const card = element('div', '', 'card');
  const pad = element('button', '', 'pad');
  pad.type = 'button';
  const meter = element('span', '', 'pad-meter');
  meter.hidden = true;
  meter.setAttribute('aria-hidden', 'true');
  for (let i = 0; i < PAD_BARS; i += 1) meter.append(element('span'));
  pad.append(element('span', '', 'pad-key'), element('span', '', 'pad-name'), element('span', '', 'pad-duration'), meter);
  const edit = element('button', '…', 'edit-sound');
  edit.type = 'button';
  card.append(pad, edit);
  cardTemplate = card;
  return card.cloneNode(true);
}

function soundCard(sound, hint) {
  const card = blankCard();
  const [pad, edit] = card.children;
  const [key, name, duration] = pad.children;
  pad.dataset.sound = sound.id;
  pad.style.setProperty('--pad', sound.color);
  pad.title = `${sound.name} · ${hint}`;
  // The slot stays when empty so that every name sits at the same height.
  if (sound.hotkey) {
    key.classList.add('keycap');
    key.textContent = sound.hotkey;
  }
  name.textContent = sound.name;
  duration.textContent = formatDuration(sound.end - sound.start);
  edit.dataset.edit = sound.id;
  describeControl(edit, 'Edit {name}', { name: sound.name });
  return card;
}

// A card is kept while what it shows stays the same, so that a keystroke in
// the search field only takes cards out and puts them back.
function cachedCard(sound, hint) {
  const shows = [sound.name, sound.color, sound.hotkey, sound.end - sound.start, hint].join('\u0000');
  const kept = cardCache.get(sound.id);
  if (kept && kept.shows === shows) return kept.card;
  const card = soundCard(sound, hint);
  cardCache.set(sound.id, { shows, card });
  return card;
}

// Puts the cards into the grid in order, moving only what has to move.
function placeCards(container, wanted) {
  const keep = new Set(wanted);
  for (const child of [...container.children]) {
    if (!keep.has(child)) child.remove();
  }
  let next = container.firstElementChild;
  for (const card of wanted) {
    if (card === next) next = next.nextElementSibling;
    else container.insertBefore(card, next);
  }
}

function renderSounds() {
  boardRenders += 1;
  const cards = byId('cards');
  const focused = closestIn(document.activeElement, '#cards .pad');
  const focusedId = focused ? focused.dataset.sound : null;
  const filter = byId('search').value.trim().toLocaleLowerCase();
  let sounds = visibleSounds();
  if (filter) sounds = sounds.filter((sound) => String(sound.name).toLocaleLowerCase().includes(filter));
  const compare = BOARD_SORTS[boardSort()];
  if (compare) sounds.sort(compare);
  shownSounds = sounds;
  padsById = new Map();
  const known = new Set((library.sounds || []).map((sound) => sound.id));
  for (const id of cardCache.keys()) {
    if (!known.has(id)) cardCache.delete(id);
  }
  const hint = t('Ctrl+click to select · Shift+click to layer');
  const wanted = sounds.map((sound) => {
    const card = cachedCard(sound, hint);
    padsById.set(sound.id, card.firstElementChild);
    return card;
  });
  if (sounds.length === 0 && filter) wanted.push(element('p', t('No sounds match your search.'), 'empty-note'));
  placeCards(cards, wanted);
  // A re-render keeps the keyboard on the pad it was on.
  if (focusedId !== null && padsById.has(focusedId) && document.activeElement !== padsById.get(focusedId)) {
    padsById.get(focusedId).focus();
  }
  refreshPlaying();
  renderSelection();
}

function onCardsClick(event) {
  const edit = closestIn(event.target, '.edit-sound');
  if (edit) {
    const sound = soundById(edit.dataset.edit);
    if (sound) editSound(sound);
    return;
  }
  const pad = closestIn(event.target, '.pad');
  if (!pad || suppressBoardClick) return;
  const sound = soundById(pad.dataset.sound);
  if (!sound) return;
  if (event.ctrlKey) {
    if (marked.has(sound.id)) marked.delete(sound.id);
    else marked.add(sound.id);
    renderSelection();
    return;
  }
  play(sound, event.shiftKey);
}

async function onPadKey(event) {
  const pad = closestIn(event.target, '.pad');
  if (!pad || !event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
  const after = { ArrowLeft: false, ArrowRight: true }[event.key];
  if (after === undefined || boardSort() !== 'added') return;
  event.preventDefault();
  const id = pad.dataset.sound;
  const index = shownSounds.findIndex((sound) => sound.id === id);
  const neighbour = index < 0 ? undefined : shownSounds[after ? index + 1 : index - 1];
  if (!neighbour) return;
  await run('move_sound', { id, target: neighbour.id, after });
  const moved = padsById.get(id);
  if (moved && moved.isConnected) moved.focus();
}

function renderSelection() {
  for (const [id, pad] of padsById) {
    const isMarked = marked.has(id);
    pad.classList.toggle('marked', isMarked);
    pad.setAttribute('aria-pressed', String(isMarked));
  }
  byId('bulk').hidden = marked.size === 0;
  byId('bulk-count').textContent = t('{count} selected', { count: marked.size });
  if (byId('bulk-category').options.length === 0) refillBulkCategories();
}

function refillBulkCategories() {
  const select = byId('bulk-category');
  const previous = select.value;
  fillCategorySelect(select, (library.categories || []).includes(previous) ? previous : '');
}

function renderLayoutButton() {
  const list = byId('cards').classList.contains('list');
  const layout = byId('layout');
  showIcon(layout, list ? 'grid' : 'list');
  describeControl(layout, list ? 'Grid' : 'List');
  layout.setAttribute('aria-pressed', String(list));
}

// Every bulk action sends the marks in marking order; the marks go once the
// action went through, except after a colour, which is often tried again.
async function bulkCommand(action, value) {
  if (marked.size === 0) return;
  const ok = await run('bulk_sounds', { ids: [...marked], action, value });
  if (ok && action !== 'color') {
    marked.clear();
    renderSelection();
  }
}

function editCategory(name) {
  editingCategory = name;
  byId('category-name').value = name ?? '';
  byId('category-color').value = name === null ? DEFAULT_COLOR : categoryColor(name);
  byId('remove-category').hidden = name === null;
  report('', 'category-error');
  const dialog = byId('category-editor');
  if (!dialog.open) dialog.showModal();
}

// Drag and drop of pads and named tabs. A press records the drag; it starts
// only past the threshold, so a short wobble is still a click.
function beginBoardDrag(event, source) {
  if (!source || !event.isPrimary || event.button !== 0 || event.ctrlKey || event.shiftKey) return;
  boardDrag = {
    source, x: event.clientX, y: event.clientY, pointerId: event.pointerId, started: false, target: null, render: boardRenders,
  };
}

function setDropTarget(target) {
  if (boardDrag.target === target) return;
  if (boardDrag.target) boardDrag.target.classList.remove('drop-target');
  boardDrag.target = target;
  if (target) target.classList.add('drop-target');
}

function findDropTarget(x, y) {
  const { source } = boardDrag;
  const under = document.elementFromPoint(x, y);
  if (!under) return null;
  const padSource = source.classList.contains('pad');
  let target = under.closest('.tab[data-category]');
  if (!target && padSource) target = under.closest('.view-button[data-view="playlist"]');
  if (!target && padSource && boardSort() === 'added') target = under.closest('#cards .pad');
  return target === source ? null : target;
}

function moveBoardDrag(event) {
  const drag = boardDrag;
  if (!drag || event.pointerId !== drag.pointerId) return;
  if (!drag.source.isConnected || drag.render !== boardRenders) {
    clearBoardDrag(drag);
    boardDrag = null;
    return;
  }
  if (!drag.started) {
    if (Math.hypot(event.clientX - drag.x, event.clientY - drag.y) < DRAG_THRESHOLD) return;
    drag.started = true;
    try {
      drag.source.setPointerCapture(drag.pointerId);
    } catch {
      // The pointer is gone already; its pointer-up or cancel ends the drag.
    }
    drag.source.classList.add('dragging');
  }
  setDropTarget(findDropTarget(event.clientX, event.clientY));
}

function clearBoardDrag(drag) {
  drag.source.classList.remove('dragging');
  if (drag.target) drag.target.classList.remove('drop-target');
}

function endBoardDrag(event, cancelled) {
  const drag = boardDrag;
  if (!drag || event.pointerId !== drag.pointerId) return;
  boardDrag = null;
  if (!drag.started) return;
  suppressBoardClick = true;
  setTimeout(() => { suppressBoardClick = false; }, 0);
  clearBoardDrag(drag);
  const { source, target } = drag;
  if (cancelled || !target || !source.isConnected || !target.isConnected || drag.render !== boardRenders) return;
  dropOn(source, target);
}

function dropOn(source, target) {
  const categories = library.categories || [];
  if (source.classList.contains('tab')) {
    const name = source.dataset.category;
    const to = target.dataset.category;
    run('move_category', { name, target: to, after: categories.indexOf(name) < categories.indexOf(to) });
    return;
  }
  const id = source.dataset.sound;
  if (target.classList.contains('tab')) {
    const ids = marked.has(id) ? [...marked] : [id];
    run('bulk_sounds', { ids, action: 'category', value: target.dataset.category });
  } else if (target.classList.contains('view-button')) {
    if (addPlaylistSounds([id])) showView('playlist');
  } else {
    const order = (library.sounds || []).map((sound) => sound.id);
    run('move_sound', { id, target: target.dataset.sound, after: order.indexOf(id) < order.indexOf(target.dataset.sound) });
  }
}

// =============================================================== Sound editor

const WAVE_WIDTH = 390;
const WAVE_HEIGHT = 64;
// The canvas colours are the same in both themes.
const WAVE_COLORS = { ground: '#f4f2f8', band: '#e7ddfc', inside: '#6946f3', outside: '#a7a0b6', marker: '#6946f3' };
const EDIT_NUMBERS = { start: 'edit-start', end: 'edit-end', fade_in: 'edit-fade-in', fade_out: 'edit-fade-out', gain: 'edit-gain' };

function bindEditor() {
  const dialog = byId('editor');
  byId('edit-form').addEventListener('submit', saveEditedSound);
  byId('remove').addEventListener('click', removeEditedSound);
  byId('capture-sound').addEventListener('click', () => beginCapture('sound'));
  byId('edit-start').addEventListener('input', drawWaveform);
  byId('edit-end').addEventListener('input', drawWaveform);
  // While a key is recorded for the editor, Escape is a key to record, not a
  // way out of the dialog.
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && recordingAction === 'sound') event.preventDefault();
  });
  dialog.addEventListener('cancel', (event) => {
    if (recordingAction === 'sound') event.preventDefault();
  });
  dialog.addEventListener('close', () => {
    if (recordingAction === 'sound') cancelCapture();
  });
}

function editSound(sound) {
  editing = sound;
  fillCategorySelect(byId('edit-category'), sound.category ?? '');
  setField('edit-name', sound.name);
  byId('edit-color').value = sound.color;
  for (const [member, id] of Object.entries(EDIT_NUMBERS)) setField(id, sound[member]);
  byId('edit-start').max = String(sound.duration);
  byId('edit-end').max = String(sound.duration);
  byId('edit-looping').checked = sound.looping === true;
  setField('edit-hotkey', sound.hotkey);
  byId('edit-hotkey-enabled').checked = sound.hotkey_enabled === true;
  report('', 'edit-error');
  const dialog = byId('editor');
  if (!dialog.open) dialog.showModal();
  peaks = [];
  drawWaveform();
  const { id } = sound;
  // Not through run: the error line is the editor's, and only while the
  // reply still belongs to the sound on show.
  Promise.resolve(hostBridge.invoke('waveform', { id })).then((reply) => {
    if (!editing || editing.id !== id) return;
    peaks = Array.isArray(reply) ? reply : [];
    drawWaveform();
  }, (error) => {
    if (editing && editing.id === id && dialog.open) report(errorText(error), 'edit-error');
  });
}

function fieldNumber(id) {
  const value = Number(byId(id).value);
  return Number.isFinite(value) ? value : 0;
}

function drawWaveform() {
  const canvas = byId('waveform');
  const context = canvas.getContext('2d');
  const w = WAVE_WIDTH;
  const h = WAVE_HEIGHT;
  const duration = editing ? editing.duration : 0;
  const s = (fieldNumber('edit-start') / duration) * w;
  const e = (fieldNumber('edit-end') / duration) * w;
  context.clearRect(0, 0, canvas.width, canvas.height);
  context.fillStyle = WAVE_COLORS.ground;
  context.fillRect(0, 0, w, h);
  context.fillStyle = WAVE_COLORS.band;
  context.fillRect(s, 0, Math.max(0, e - s), h);
  if (peaks.length > 0) {
    const step = w / peaks.length;
    const width = Math.max(1, step - 1);
    for (let i = 0; i < peaks.length; i += 1) {
      const x = i * step;
      const a = Math.max(1, (Number(peaks[i]) || 0) * h * 0.45);
      context.fillStyle = s <= x && x < e ? WAVE_COLORS.inside : WAVE_COLORS.outside;
      context.fillRect(x, h / 2 - a, width, 2 * a);
    }
  }
  context.fillStyle = WAVE_COLORS.marker;
  context.fillRect(s, 0, 2, h);
  context.fillRect(Math.min(w - 2, e), 0, 2, h);
}

// The whole record goes back: members the form does not show keep the values
// the sound had when the dialog opened.
async function saveEditedSound() {
  if (!editing) return;
  const sound = deepCopy(editing);
  sound.name = byId('edit-name').value.trim();
  sound.category = byId('edit-category').value || null;
  sound.color = byId('edit-color').value;
  sound.looping = byId('edit-looping').checked;
  sound.hotkey = byId('edit-hotkey').value.trim();
  sound.hotkey_enabled = byId('edit-hotkey-enabled').checked;
  for (const [member, id] of Object.entries(EDIT_NUMBERS)) sound[member] = Number(byId(id).value);
  if (await run('save_sound', { sound }, 'edit-error')) byId('editor').close();
}

async function removeEditedSound() {
  if (!editing) return;
  if (!confirm(t('Delete “{name}” from your library?', { name: editing.name }))) return;
  if (await run('remove_sound', { id: editing.id }, 'edit-error')) byId('editor').close();
}

// ================================== Playlist view, transport bar and meters

const PAD_BARS = 12;
const PLAYLIST_LIMIT = 100;
// Controls read on every "playback" event, looked up once the page runs.
let playbackControls = null;
// Level of each id in the event being taken in; kept to spare an allocation
// per event.
const loudestLevels = new Map();
// The bar elements of each pad meter, found once per meter element.
const padMeterBars = new WeakMap();

function playbackUi() {
  if (playbackControls) return playbackControls;
  playbackControls = {
    pause: byId('pause'),
    pauseIcon: byId('pause').querySelector('.transport-icon'),
    playlistStatus: byId('playlist-status'),
    playlistPlay: byId('playlist-play'),
    playlistPrevious: byId('playlist-previous'),
    playlistNext: byId('playlist-next'),
    playlistStop: byId('playlist-stop'),
    playingState: byId('playing-state'),
    playingTrack: byId('playing-track'),
    seek: byId('seek'),
    seekTime: byId('seek-time'),
    mixWave: byId('mix-wave'),
    mixBars: [...byId('mix-wave').children],
  };
  return playbackControls;
}

function finiteOr(value, fallback = 0) {
  return Number.isFinite(value) ? value : fallback;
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

  byId('playlist-play').addEventListener('click', playQueue);
  byId('playlist-save').addEventListener('click', savePlaylist);
  byId('playlist-previous').addEventListener('click', () => transport('playlist-previous'));
  byId('playlist-next').addEventListener('click', () => transport('playlist-next'));
  byId('playlist-stop').addEventListener('click', () => transport('playlist-stop'));
}

function soundById(id) {
  return (library.sounds || []).find((sound) => sound.id === id) || null;
}

function queueRunning() {
  return playlistStatus !== null;
}

// Labels, button states and pad marks from the last "playback" event.
function refreshPlaying() {
  const track = playlistStatus ? playlistStatus[2] : null;
  for (const el of document.querySelectorAll('[data-sound]')) {
    const id = el.getAttribute('data-sound');
    const active = playing.has(id) || (track !== null && track === id);
    el.classList.toggle('selected', id === selected);
    el.classList.toggle('active', active);
    const meter = padMeterOf(el);
    if (meter) drawPadMeter(meter, id, active);
  }
  const pauseLabel = t(paused ? 'Resume' : 'Pause');
  for (const control of document.querySelectorAll('.overlay-pause')) {
    changeText(control.querySelector('.overlay-pause-label') || control, pauseLabel);
  }
  if (overlayMode) return;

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
  const queued = playlistStatus ? soundById(track) : null;
  let status = t('Playlist stopped');
  if (playlistLoading) status = t('Preparing tracks…');
  else if (playlistStatus) {
    status = t('{state} {index} of {total}', {
      state: t(paused ? 'Paused' : 'Playing'), index: playlistStatus[0], total: playlistStatus[1],
    });
    if (queued) status += ` · ${queued.name}`;
  }
  changeText(ui.playlistStatus, status);
  changeDisabled(ui.playlistStop, playlistStatus === null && !playlistLoading);
  changeDisabled(ui.playlistPrevious, playlistStatus === null);
  changeDisabled(ui.playlistNext, playlistStatus === null);
  changeDisabled(ui.playlistPlay, playlistLoading || !playlistDraft || playlistDraft.tracks.length === 0);

  changeText(ui.playingState, t(running ? (paused ? 'Paused' : 'Playing') : 'Ready'));
  const name = playlistStatus ? (queued ? queued.name : '') : (current ? current.name : '');
  changeText(ui.playingTrack, name);
  changeAttribute(ui.playingTrack, 'title', name);
}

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

// ------------------------------------------------------------ play queue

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
  return true;
}

function renderPlaylist() {
  const list = byId('playlist-queue');
  const tracks = playlistDraft ? playlistDraft.tracks : [];
  if (tracks.length === 0) {
    list.replaceChildren(element('li', t('Drag pads onto Playlist in the sidebar, or select pads and choose Add to playlist.'), 'muted'));
    refreshPlaying();
    return;
  }
  const rows = tracks.map((id, index) => {
    const sound = soundById(id);
    const row = element('li', '', 'playlist-row');
    const name = element('span', sound ? sound.name : t('Missing sound'), sound ? 'track-name' : 'track-name missing');
    name.title = name.textContent;
    const up = button(t('Move up'), () => moveTrack(index, -1), 'small');
    up.disabled = index === 0;
    up.dataset.move = 'up';
    const down = button(t('Move down'), () => moveTrack(index, 1), 'small');
    down.disabled = index === tracks.length - 1;
    down.dataset.move = 'down';
    const remove = button(t('Remove'), () => removeTrack(index), 'small');
    row.append(element('span', String(index + 1), 'track-number'), name, up, down, remove);
    return row;
  });
  list.replaceChildren(...rows);
  refreshPlaying();
}

// Moving keeps the keyboard on the moved track's button while it can still
// move that way.
function moveTrack(index, direction) {
  const tracks = playlistDraft.tracks;
  const target = index + direction;
  if (target < 0 || target >= tracks.length) return;
  [tracks[index], tracks[target]] = [tracks[target], tracks[index]];
  renderPlaylist();
  const row = byId('playlist-queue').children[target];
  const again = row && row.querySelector(`[data-move="${direction < 0 ? 'up' : 'down'}"]`);
  if (again && !again.disabled) again.focus();
}

function removeTrack(index) {
  playlistDraft.tracks.splice(index, 1);
  renderPlaylist();
}

async function savePlaylist() {
  if (!playlistDraft) return false;
  const field = byId('crossfade');
  if (!field.checkValidity()) {
    field.reportValidity();
    return false;
  }
  playlistDraft.crossfade = field.valueAsNumber;
  playlistDraft.repeat = byId('playlist-repeat').checked;
  playlistDraft.shuffle = byId('playlist-shuffle').checked;
  return run('save_playlist', { playlist: playlistDraft });
}

async function playQueue() {
  if (playlistLoading) return;
  if (!(await savePlaylist()) || playlistLoading) return;
  playlistLoading = true;
  report('', 'playlist-warning');
  refreshPlaying();
  try {
    await run('start_playlist');
  } finally {
    playlistLoading = false;
    refreshPlaying();
  }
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

// ============================================================= Settings view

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
// The route selects with the text of their empty choice.
const ROUTE_SELECTS = [
  ['route-monitor', 'monitor', 'Windows default'],
  ['route-voice', 'voice', 'Disabled'],
  ['route-mic', 'mic', 'Disabled'],
  ['route-obs', 'obs', 'Disabled'],
];
const LANGUAGE_FLAGS = { en: 'flag-en', vi: 'flag-vi' };
// Where a captured chord goes, by what was recording; app actions otherwise.
const CAPTURE_TARGETS = {
  sound: putSoundHotkey,
  overlay: putOverlayKey,
};

// Every beginning and end of a capture moves this on, so that a chord the
// page's handler still holds back never lands in a later capture.
let captureTurn = 0;
// The last route status, kept as its key so a language change translates it.
let routeStatus = '';

function bindSetup() {
  if (overlayMode) return;
  for (const sectionButton of document.querySelectorAll('.setup-nav [data-setting]')) {
    sectionButton.addEventListener('click', () => showSettingsPanel(sectionButton.dataset.setting));
  }
  byId('reload-devices').addEventListener('click', () => loadDevices());
  byId('routing-form').addEventListener('submit', applyRouting);
  byId('transport-fade-form').addEventListener('submit', saveTransportFades);
  byId('dark-theme').addEventListener('change', () => run('appearance', { dark: byId('dark-theme').checked }));
  byId('language').addEventListener('change', changeLanguage);
  byId('shortcut-form').addEventListener('submit', saveOverlaySettings);
  byId('capture-overlay').addEventListener('click', () => beginCapture('overlay'));
  byId('show-overlay').addEventListener('click', () => run('overlay', { show: true }));

  // Registered on the window in the capturing phase: a key pressed while
  // recording reaches nothing else (no shortcut, no dialog, no field).
  window.addEventListener('keydown', captureKeyDown, true);
  window.addEventListener('blur', cancelCaptureWhenAway);
  document.addEventListener('focusin', () => syncHotkeyEditing());
  // During focusout the focus has not moved yet.
  document.addEventListener('focusout', () => setTimeout(syncHotkeyEditing, 0));
  window.addEventListener('focus', () => syncHotkeyEditing());
}

function showSettingsPanel(name) {
  markCurrent(document.querySelectorAll('.setup-nav [data-setting]'), (sectionButton) => sectionButton.dataset.setting === name);
  for (const panel of document.querySelectorAll('#setup [data-panel]')) panel.hidden = panel.dataset.panel !== name;
  if (name !== 'hotkeys') cancelCapture();
  if (name === 'overlay') loadMonitors();
  if (name === 'audio') loadDevices();
}

function renderSetup() {
  const language = document.documentElement.lang === 'vi' ? 'vi' : 'en';
  byId('language').value = language;
  showLanguageFlag(language);
  byId('dark-theme').checked = library.dark === true;
  selectDevice(byId('main-output'), outputDevices, (library.routing || {}).monitor, 'Windows default');
  // The other selects keep what the user chose; only their own texts follow the language.
  for (const [id, , fallback] of ROUTE_SELECTS) translateDeviceChoices(byId(id), fallback);
  const followCursor = byId('overlay-monitor').options[0];
  if (followCursor && followCursor.value === '') changeText(followCursor, t('Follow cursor'));
  changeText(byId('route-status'), routeStatus ? t(routeStatus) : '');
  refreshCaptureLabels();
}

function translateDeviceChoices(select, fallback) {
  for (const option of select.options) {
    if (option.value === '') changeText(option, t(fallback));
    else if (option.dataset.unavailable !== undefined) changeText(option, t('{name} (unavailable)', { name: option.value }));
  }
}

function appBinding(action) {
  const entry = (library.app_hotkeys || {})[action];
  return {
    key: entry && typeof entry.key === 'string' ? entry.key : '',
    enabled: Boolean(entry && entry.enabled === true),
  };
}

function renderHotkeyRows() {
  const rows = appActions.map(({ action, label, description }) => {
    const binding = appBinding(action);
    const name = t(label);
    const row = element('div', '', 'hotkey-row');
    row.dataset.action = action;

    const text = element('div', '', 'hotkey-label');
    text.append(element('strong', name), element('span', t(description), 'hotkey-description'));

    const global = element('input', '', 'switch');
    global.type = 'checkbox';
    global.checked = binding.enabled;
    global.disabled = binding.key === '';
    describeControl(global, 'Use {name} globally', { name });
    global.addEventListener('change', async () => {
      const ok = await run('app_hotkey', { action, binding: { key: binding.key, enabled: global.checked } });
      if (!ok) global.checked = !global.checked;
    });
    const globalCell = element('div', '', 'hotkey-global');
    globalCell.append(global);

    const recording = recordingAction === action;
    const shortcut = button(
      recording ? t('Press a key… (cancel)') : binding.key || t('Click to set'),
      () => beginCapture(action),
      `hotkey-button${recording ? ' recording' : ''}${binding.key ? '' : ' unset'}`,
    );
    describeControl(shortcut, 'Set {name} shortcut', { name });
    shortcut.setAttribute('aria-pressed', String(recording));
    const clear = button('×', () => {
      cancelCapture();
      run('app_hotkey', { action, binding: { key: '', enabled: false } });
    }, 'hotkey-clear icon-button');
    clear.disabled = binding.key === '';
    describeControl(clear, 'Clear {name} shortcut', { name });
    const keys = element('div', '', 'hotkey-keys');
    keys.append(shortcut, clear);

    row.append(text, globalCell, keys);
    return row;
  });
  // The rows are drawn anew; a control that had the focus hands it to its successor.
  const rowsElement = byId('setup-hotkeys');
  const focused = rowsElement.contains(document.activeElement) ? document.activeElement : null;
  const focusedAction = focused ? focused.closest('.hotkey-row').dataset.action : null;
  const focusedIndex = focused ? [...focused.closest('.hotkey-row').querySelectorAll('input, button')].indexOf(focused) : -1;
  rowsElement.replaceChildren(...rows);
  if (focusedAction === null) return;
  const successor = rowsElement.querySelector(`.hotkey-row[data-action="${focusedAction}"]`);
  const control = successor ? successor.querySelectorAll('input, button')[focusedIndex] : null;
  if (control) control.focus();
}

// ------------------------------------------------------------ audio panel

async function applyRouting() {
  const config = {};
  for (const [id, route] of ROUTE_SELECTS) config[route] = byId(id).value;
  const applied = await run('set_routing', { config });
  routeStatus = applied ? 'Routing applied' : 'Routing could not be changed';
  byId('route-status').textContent = t(routeStatus);
}

function saveTransportFades() {
  return run('set_transport_fade', { settings: {
    play: Number(byId('play-fade').value),
    pause: Number(byId('pause-fade').value),
  } });
}

// ------------------------------------------------------- appearance panel

function showLanguageFlag(language) {
  byId('language-flag').setAttribute('href', `#${LANGUAGE_FLAGS[language] || LANGUAGE_FLAGS.en}`);
}

async function changeLanguage() {
  const select = byId('language');
  const language = select.value === 'vi' ? 'vi' : 'en';
  showLanguageFlag(language);
  if (await run('appearance', { language })) return;
  const shown = document.documentElement.lang === 'vi' ? 'vi' : 'en';
  select.value = shown;
  showLanguageFlag(shown);
}

// ---------------------------------------------------------- overlay panel

async function loadMonitors() {
  try {
    const reply = await hostBridge.invoke('overlay_monitors', {});
    const names = Array.isArray(reply) ? reply.map(String) : [];
    const saved = (library.settings || {}).monitor || '';
    if (saved && !names.includes(saved)) names.push(saved);
    const select = byId('overlay-monitor');
    select.replaceChildren(...nameOptions(t('Follow cursor'), names));
    select.value = saved;
  } catch (error) {
    report(errorText(error));
  }
}

function saveOverlaySettings() {
  return run('set_shortcut', { settings: {
    enabled: byId('shortcut-enabled').checked,
    key: byId('shortcut').value.trim().replace(/`/g, 'Backquote'),
    monitor: byId('overlay-monitor').value,
    bottom: byId('overlay-position').value === 'bottom',
    opacity: Number(byId('overlay-opacity').value),
  } });
}

// ------------------------------------------------------------ key capture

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

function refreshCaptureLabels() {
  for (const [id, action] of [['capture-sound', 'sound'], ['capture-overlay', 'overlay']]) {
    const control = byId(id);
    const recording = recordingAction === action;
    changeText(control, t(recording ? 'Press a key… (cancel)' : 'Capture key'));
    control.classList.toggle('recording', recording);
    control.setAttribute('aria-pressed', String(recording));
  }
  renderHotkeyRows();
}

function assignCaptured(chord) {
  if (recordingAction === null) return;
  const action = recordingAction;
  cancelCapture();
  const text = String(chord ?? '');
  (CAPTURE_TARGETS[action] || putAppHotkey)(text, action);
}

function putSoundHotkey(chord) {
  const dialog = byId('editor');
  if (!dialog.open) return;
  const fields = byId('edit-form').elements;
  fields.namedItem('hotkey').value = chord;
  fields.namedItem('hotkey_enabled').checked = true;
}

function putOverlayKey(chord) {
  byId('shortcut').value = displayOverlayKey(chord);
  byId('shortcut-enabled').checked = true;
}

function putAppHotkey(chord, action) {
  const previous = appBinding(action);
  return run('app_hotkey', { action, binding: { key: chord, enabled: previous.key ? previous.enabled : true } });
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

// ============================================================= Overlay board

const OVERLAY_PAD_COUNT = 9;

// The board goes into the overlay window's root, or into the preview at the
// end of the Overlay settings of the main window.
function overlayRoot() {
  return overlayMode ? byId('overlay') : byId('preview');
}

function overlayPages() {
  return Math.max(1, Math.ceil(visibleSounds().length / OVERLAY_PAD_COUNT));
}

// Commands of the overlay window report in its own line; those of the
// preview in the main error line, so the preview's line stays empty.
function overlayCommand(command, args) {
  return run(command, args, windowErrorLine());
}

function overlayButton(text, action, className) {
  const control = button(text, action, className);
  control.classList.add('overlay-button');
  return control;
}

function renderOverlay() {
  const root = overlayRoot();
  if (!root) return;
  const sounds = visibleSounds();
  const total = overlayPages();
  page = Math.min(Math.max(0, page), total - 1);
  const shown = sounds.slice(page * OVERLAY_PAD_COUNT, (page + 1) * OVERLAY_PAD_COUNT);

  const panel = element('section', '', 'overlay-panel');
  panel.setAttribute('aria-label', t('Soundboard overlay'));
  const opacity = Number((library.settings || {}).opacity);
  panel.style.setProperty('--overlay-opacity', String(Number.isFinite(opacity) ? opacity : 0.9));

  const previous = overlayButton('Q ‹', () => turnPage(-1), 'overlay-turn');
  describeControl(previous, 'Previous page (Q)');
  const next = overlayButton('› E', () => turnPage(1), 'overlay-turn');
  describeControl(next, 'Next page (E)');
  const title = element('div', '', 'overlay-title');
  const category = library.category ?? null;
  title.append(
    element('strong', category === null ? t('All') : category, 'overlay-category'),
    element('span', t('Page {page} of {total}', { page: page + 1, total }), 'overlay-page'),
  );
  const head = element('div', '', 'overlay-head');
  head.append(previous, title, next);

  let body;
  if (shown.length === 0) {
    body = element('p', t('No sounds in this category.'), 'overlay-empty');
  } else {
    body = element('div', '', 'overlay-grid');
    shown.forEach((sound, index) => {
      const pad = button('', () => play(sound, false), 'overlay-pad');
      pad.dataset.sound = sound.id;
      pad.style.setProperty('--pad', sound.color);
      pad.title = sound.name;
      pad.append(element('span', String(index + 1), 'keycap'), element('span', sound.name, 'overlay-name'));
      body.append(pad);
    });
  }

  const pause = overlayButton('', toggleOverlayPause, 'overlay-pause');
  pause.append(element('span', t(paused ? 'Resume' : 'Pause'), 'overlay-pause-label'), element('span', '.', 'keycap'));
  const foot = element('div', '', 'overlay-foot');
  foot.append(pause, overlayButton(t('Stop all  0'), () => transport('stop-all')),
    overlayButton(t('R  Category'), nextCategory));
  if (overlayMode) foot.append(overlayButton(t('Esc  Close'), closeOverlay));

  // A message already shown survives the redraw that a new Library brings.
  const lineId = overlayMode ? 'overlay-error' : 'preview-error';
  const old = byId(lineId);
  const line = element('p', old ? old.textContent : '', 'error-line overlay-error');
  line.id = lineId;
  line.setAttribute('role', 'alert');
  line.hidden = line.textContent === '';

  panel.append(head, body, foot, line);
  root.replaceChildren(panel);
  refreshPlaying();
}

function turnPage(direction) {
  const total = overlayPages();
  page = (((page + direction) % total) + total) % total;
  renderOverlay();
}

function nextCategory() {
  const choices = [null, ...(library.categories || [])];
  const index = choices.indexOf(library.category ?? null);
  return overlayCommand('select_category', { name: choices[(index + 1) % choices.length] });
}

function toggleOverlayPause() {
  return transport('pause');
}

function closeOverlay() {
  return overlayCommand('overlay', { show: false });
}

function playOverlayPad(position) {
  const sound = visibleSounds()[page * OVERLAY_PAD_COUNT + position - 1];
  return sound ? play(sound, false) : undefined;
}

// By the key's character: the digits of the main row and of the keypad act
// alike, and letters in either case.
const OVERLAY_KEYS = {
  q: () => turnPage(-1),
  e: () => turnPage(1),
  r: nextCategory,
  '.': toggleOverlayPause,
  0: () => transport('stop-all'),
  Escape: closeOverlay,
};
for (let position = 1; position <= OVERLAY_PAD_COUNT; position += 1) {
  OVERLAY_KEYS[String(position)] = () => playOverlayPad(position);
}

function installOverlayKeys() {
  document.addEventListener('keydown', (event) => {
    if (event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (!Object.prototype.hasOwnProperty.call(OVERLAY_KEYS, key)) return;
    event.preventDefault();
    OVERLAY_KEYS[key]();
  });
}

start();

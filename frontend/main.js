'use strict';
// The frame, run last, once every view is in the table: it binds the view
// buttons and the close dialog, takes in the back end's events and every
// Library, and starts the page.
{
  // The back end's events and what takes each.
  const EVENT_HANDLERS = {
    playback: onPlayback,
    library: applyLibrary,
    'audio-error': onAudioError,
    'playlist-skipped': onPlaylistSkipped,
    'app-hotkey': onAppHotkey,
    'captured-hotkey': onCapturedHotkey,
    'confirm-close': onConfirmClose,
  };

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

  async function initialize() {
    try {
      // Every subscription is in place before the library is asked for, so a
      // change committed in between still reaches the page as an event.
      await Promise.all(Object.entries(EVENT_HANDLERS).map(([name, handler]) => listenTo(name, handler)));
      applyLibrary(await hostBridge.invoke('library', {}));
      if (overlayMode) return;
      byId('app-version').textContent = await hostBridge.version();
      await loadDevices();
      const message = await hostBridge.invoke('startup_error', {});
      if (message) report(message);
    } catch (error) {
      if (overlayMode) reportInOverlay(errorText(error));
      else report(errorText(error));
    }
  }

  // --------------------------------------------------------------- events

  function onConfirmClose() {
    if (overlayMode) return;
    const dialog = byId('close-dialog');
    if (dialog.open) return;
    dialog.showModal();
    byId('close-to-tray').focus();
  }

  function onAppHotkey(action) {
    if (!overlayMode) views.playback.appControl(action);
  }

  function onCapturedHotkey(chord) {
    if (!overlayMode) views.capture.assign(chord);
  }

  function onAudioError(message) {
    if (overlayMode) reportInOverlay(message);
    else report(message);
  }

  function onPlaylistSkipped(names) {
    const files = Array.isArray(names) ? names.join(', ') : String(names ?? '');
    report(t('Skipped unavailable audio files: {files}', { files }), 'playlist-warning');
  }

  // The event is the mixer's PlaybackStatus: [paused, ids of the voices, the
  // queue ([index from 1, track count, track id] or null), the cursor ([id,
  // seconds, length] or null), the voices' levels ([id, peak] pairs), the
  // mix's peak, the fade level].
  function onPlayback(status) {
    const [isPaused, ids, queue, current, levels, mixPeak, fadeLevel] = Array.isArray(status) ? status : [];
    playStatus.paused = isPaused === true;
    playStatus.fadeLevel = finiteOr(fadeLevel);
    playStatus.queue = Array.isArray(queue) ? { index: queue[0], total: queue[1], trackId: queue[2] } : null;
    playStatus.cursor = Array.isArray(current) ? { id: current[0], seconds: current[1], length: current[2] } : null;
    const voiceIds = Array.isArray(ids) ? ids : [];
    eachView('status', { voices: voiceIds, levels: Array.isArray(levels) ? levels : [], mixPeak });
    const voices = new Map();
    for (const id of voiceIds) voices.set(id, (voices.get(id) || 0) + 1);
    playStatus.voices = voices;
    // Minimised or hidden, the page keeps the state and draws it when shown.
    if (document.hidden) return;
    refreshPlaying({ lit: true });
  }

  // Takes over a Library: the "library" reply and every "library" event.
  function applyLibrary(next) {
    if (!next || typeof next !== 'object') return;
    const categoryChanged = (next.category ?? null) !== (library.category ?? null);
    library = next;
    setLanguage(library.language);
    document.documentElement.classList.toggle('dark', library.dark === true);
    eachView('render', { categoryChanged });
  }

  async function closeMain(quit) {
    if (await run('close_main', { quit })) byId('close-dialog').close();
  }

  bindFrame();
  eachView('bind');
  if (overlayMode) {
    document.documentElement.classList.add('overlay-mode');
    byId('overlay').hidden = false;
  } else {
    byId('desktop').hidden = false;
  }
  initialize();
}

'use strict';
// The overlay board: the selected category as a 3 x 3 board of pads, nine a
// page, played from the keyboard over another program. It fills the overlay
// window, and the main window shows it as the preview of the Overlay
// settings; one function draws both.
{
  const OVERLAY_PAD_COUNT = 9;
  // The page of the board shown, counted from 0.
  let overlayPage = 0;

  registerView({
    name: 'overlay',
    overlay: true,
    bind() {
      if (overlayMode) installOverlayKeys();
    },
    // Each showing of the overlay starts clean: a message belongs to the
    // showing in which its command failed, not to the next one, hours later.
    shown() {
      if (overlayMode) reportInOverlay('');
    },
    render({ categoryChanged }) {
      if (categoryChanged) overlayPage = 0;
      renderOverlay();
    },
    refresh() {
      const pauseLabel = t(playStatus.paused ? 'Resume' : 'Pause');
      for (const control of document.querySelectorAll('.overlay-pause')) {
        changeText(control.querySelector('.overlay-pause-label') || control, pauseLabel);
      }
    },
  });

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
    overlayPage = Math.min(Math.max(0, overlayPage), total - 1);
    const shown = sounds.slice(overlayPage * OVERLAY_PAD_COUNT, (overlayPage + 1) * OVERLAY_PAD_COUNT);

    const panel = element('section', '', 'overlay-panel');
    panel.setAttribute('aria-label', t('Soundboard overlay'));
    const opacity = Number((library.settings || {}).opacity);
    // A hand-edited library may hold any number: held to the settings' range.
    const held = Number.isFinite(opacity) ? Math.min(1, Math.max(0.55, opacity)) : 0.9;
    panel.style.setProperty('--overlay-opacity', String(held));

    const previous = overlayButton('Q ‹', () => turnPage(-1), 'overlay-turn');
    describeControl(previous, 'Previous page (Q)');
    const next = overlayButton('› E', () => turnPage(1), 'overlay-turn');
    describeControl(next, 'Next page (E)');
    const title = element('div', '', 'overlay-title');
    const category = library.category ?? null;
    title.append(
      element('strong', category === null ? t('All') : shownName(category), 'overlay-category'),
      element('span', t('Page {page} of {total}', { page: overlayPage + 1, total }), 'overlay-page'),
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
        pad.title = shownName(sound.name);
        pad.append(element('span', String(index + 1), 'keycap'), element('span', pad.title, 'overlay-name'));
        body.append(pad);
      });
    }

    const pause = overlayButton('', toggleOverlayPause, 'overlay-pause');
    pause.append(element('span', t(playStatus.paused ? 'Resume' : 'Pause'), 'overlay-pause-label'), element('span', '.', 'keycap'));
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
    overlayPage = (((overlayPage + direction) % total) + total) % total;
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
    const sound = visibleSounds()[overlayPage * OVERLAY_PAD_COUNT + position - 1];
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
}

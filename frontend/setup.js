'use strict';
// The view "setup" ("Settings"): its panels About, Appearance, Hotkeys, Audio and
// Overlay, the app actions' hotkey rows, the routing and fade forms and the
// overlay's settings. Devices, monitors and captured keys reach the fields
// here; nothing is saved until the user sends a form or flips a switch.
{
  // The app actions, in the order of their rows.
  const appActions = [
    { action: 'play-pause', label: 'Play / Pause', description: 'Start, pause or resume playback.' },
    { action: 'stop', label: 'Stop current', description: 'Stop the current sound or playlist.' },
    { action: 'next', label: 'Next', description: 'Play the next playlist track or pad in this category.' },
    { action: 'back', label: 'Back', description: 'Play the previous playlist track or pad in this category.' },
    { action: 'stop-all', label: 'Stop all', description: 'Stop every sound and the playlist.' },
  ];
  // The route selects with the text of their empty choice.
  const ROUTE_SELECTS = [
    ['route-monitor', 'monitor', 'System default'],
    ['route-voice', 'voice', 'Disabled'],
    ['route-mic', 'mic', 'Disabled'],
    ['route-obs', 'obs', 'Disabled'],
  ];
  const LANGUAGE_FLAGS = { en: 'flag-en', vi: 'flag-vi' };
  // The last route status, kept as its key so a language change translates it.
  let routeStatus = '';

  registerView({
    name: 'setup',
    bind: bindSetup,
    render: renderSetup,
    devices(outputs, inputs) {
      const routing = library.routing || {};
      for (const [id, route, fallback] of ROUTE_SELECTS) {
        selectDevice(byId(id), route === 'mic' ? inputs : outputs, routing[route], fallback, true);
      }
    },
    // A chord for the overlay key or an app action.
    captures: Object.fromEntries([['overlay', putOverlayKey], ...appActions.map(({ action }) => [action, putAppHotkey])]),
    renderCapture() {
      views.capture.showButton(byId('capture-overlay'), 'overlay');
      renderHotkeyRows();
    },
  });

  function bindSetup() {
    for (const sectionButton of document.querySelectorAll('.setup-nav [data-setting]')) {
      sectionButton.addEventListener('click', () => showSettingsPanel(sectionButton.dataset.setting));
    }
    byId('reload-devices').addEventListener('click', () => loadDevices());
    byId('routing-form').addEventListener('submit', applyRouting);
    byId('transport-fade-form').addEventListener('submit', saveTransportFades);
    byId('dark-theme').addEventListener('change', () => run('appearance', { dark: byId('dark-theme').checked }));
    byId('language').addEventListener('change', changeLanguage);
    byId('shortcut-form').addEventListener('submit', saveOverlaySettings);
    byId('capture-overlay').addEventListener('click', () => views.capture.begin('overlay'));
    byId('show-overlay').addEventListener('click', () => run('overlay', { show: true }));
  }

  function showSettingsPanel(name) {
    markCurrent(document.querySelectorAll('.setup-nav [data-setting]'), (sectionButton) => sectionButton.dataset.setting === name);
    for (const panel of document.querySelectorAll('#setup [data-panel]')) panel.hidden = panel.dataset.panel !== name;
    if (name !== 'hotkeys') views.capture.cancel();
    if (name === 'overlay') loadMonitors();
    if (name === 'audio') loadDevices();
  }

  function renderSetup() {
    const fades = library.transport_fade || {};
    if (!byId('transport-fade-form').contains(document.activeElement)) {
      setField('play-fade', fades.play);
      setField('pause-fade', fades.pause);
    }
    // The overlay's settings and key: the library's `settings`, sent back
    // with "set_shortcut".
    const overlaySettings = library.settings || {};
    setField('shortcut', displayOverlayKey(overlaySettings.key));
    byId('shortcut-enabled').checked = overlaySettings.enabled === true;
    byId('overlay-position').value = overlaySettings.bottom === true ? 'bottom' : 'top';
    setField('overlay-opacity', overlaySettings.opacity);
    byId('overlay-monitor').value = overlaySettings.monitor || '';
    const language = currentLanguage();
    byId('language').value = language;
    showLanguageFlag(language);
    byId('dark-theme').checked = library.dark === true;
    // The route selects keep what the user chose; only their own texts follow the language.
    for (const [id, , fallback] of ROUTE_SELECTS) translateDeviceChoices(byId(id), fallback);
    const followCursor = byId('overlay-monitor').options[0];
    if (followCursor && followCursor.value === '') changeText(followCursor, t('Follow cursor'));
    changeText(byId('route-status'), routeStatus ? t(routeStatus) : '');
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

      const recording = views.capture.recording() === action;
      const shortcut = button(
        recording ? t('Press a key… (cancel)') : binding.key || t('Click to set'),
        () => views.capture.begin(action),
        `hotkey-button${recording ? ' recording' : ''}${binding.key ? '' : ' unset'}`,
      );
      describeControl(shortcut, 'Set {name} shortcut', { name });
      shortcut.setAttribute('aria-pressed', String(recording));
      const clear = button('×', () => {
        views.capture.cancel();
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
      play: fieldNumber('play-fade'),
      pause: fieldNumber('pause-fade'),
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
    const shown = currentLanguage();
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
      replaceOptions(select, nameOptions(t('Follow cursor'), names));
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

  // Replaces every whole word "Backquote" of a hotkey text by the key's own
  // character, the way the overlay key is shown to the user.
  function displayOverlayKey(key) {
    return String(key ?? '').replace(/\bBackquote\b/gi, '`');
  }

  // ------------------------------------------------------- captured keys

  function putOverlayKey(chord) {
    byId('shortcut').value = displayOverlayKey(chord);
    byId('shortcut-enabled').checked = true;
  }

  function putAppHotkey(chord, action) {
    const previous = appBinding(action);
    return run('app_hotkey', { action, binding: { key: chord, enabled: previous.key ? previous.enabled : true } });
  }
}

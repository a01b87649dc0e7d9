'use strict';
// Key capture in the main window: one capture at a time, for the sound
// editor's hotkey ("sound"), the overlay key ("overlay") or an app action;
// the views say where a chord goes (their `captures`). Also tells the back
// end whether typing goes into a text field, so that hotkeys stay quiet
// while the user writes. Its entry points, through the view table:
//   views.capture.begin(action)   starts a capture, or cancels it when that
//                                 action records already
//   views.capture.cancel()        ends a capture
//   views.capture.assign(chord)   a chord from the keyboard hook
//   views.capture.recording()     what records now, or null
//   views.capture.showButton(control, action)  a "Capture key" button as it
//                                 reads now
{
  // Physical key codes whose hotkey name differs from the code itself.
  const KEY_ALIASES = {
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
  const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
  // Modifier flags of a key event in the order of the hotkey text.
  const MODIFIERS = [['ctrlKey', 'Ctrl'], ['altKey', 'Alt'], ['shiftKey', 'Shift'], ['metaKey', 'Win']];
  // The keyboard hook usually reports a press first; the page's own chord
  // waits this long so that the hook's report wins and the press counts once.
  const HANDOVER_MS = 45;
  // A capture ends when the page stays without focus this long.
  const BLUR_MS = 250;
  const NON_TEXT_INPUTS = new Set(['range', 'checkbox', 'color']);
  // What records: an app action name, "sound" or "overlay"; null for nothing.
  let recordingAction = null;
  // Every beginning and end of a capture moves this on, so that a chord the
  // page's handler still holds back never lands in a later capture.
  let captureTurn = 0;

  registerView({
    name: 'capture',
    bind: bindCapture,
    // The capture buttons read in the Library's language.
    render: showCaptureLabels,
    begin: beginCapture,
    cancel: cancelCapture,
    assign: assignCaptured,
    recording: () => recordingAction,
    showButton: showCaptureButton,
  });

  function bindCapture() {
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
    showCaptureLabels();
  }

  function cancelCapture() {
    if (recordingAction === null) return;
    recordingAction = null;
    Promise.resolve(hostBridge.invoke('capture_hotkey', { enabled: false })).catch(() => {});
    showCaptureLabels();
  }

  function showCaptureLabels() {
    eachView('renderCapture');
  }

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
    const taker = Object.values(views).find((view) => view.captures && Object.hasOwn(view.captures, action));
    if (taker) taker.captures[action](text, action);
  }

  // The hotkey name of a physical key code; empty for keys that have none.
  function keyName(code) {
    if (!code || code === 'Unidentified') return '';
    if (Object.hasOwn(KEY_ALIASES, code)) return KEY_ALIASES[code];
    if (/^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code)) return code.slice(-1);
    return code;
  }

  function captureKeyDown(event) {
    if (recordingAction === null) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (event.repeat || MODIFIER_KEYS.has(event.key)) return;
    const key = keyName(event.code);
    if (!key) return;
    const held = MODIFIERS.filter(([flag]) => event[flag]).map(([, name]) => name);
    const chord = [...held, key].join('+');
    const action = recordingAction;
    const turn = captureTurn;
    setTimeout(() => {
      if (recordingAction === action && captureTurn === turn) assignCaptured(chord);
    }, HANDOVER_MS);
  }

  function cancelCaptureWhenAway() {
    if (recordingAction === null) return;
    const action = recordingAction;
    const turn = captureTurn;
    setTimeout(() => {
      if (recordingAction === action && captureTurn === turn && !document.hasFocus()) cancelCapture();
    }, BLUR_MS);
  }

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
}

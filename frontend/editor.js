'use strict';
// The sound editor, the dialog "editor": one sound's name, category, colour,
// trim range, fades, gain, loop and hotkey, with its waveform drawn under the
// trim range. Saving sends the whole record; the back end checks it.
{
  const WAVE_WIDTH = 390;
  const WAVE_HEIGHT = 64;
  const EDIT_NUMBERS = { start: 'edit-start', end: 'edit-end', fade_in: 'edit-fade-in', fade_out: 'edit-fade-out', gain: 'edit-gain' };
  // The sound as it was when the dialog opened, and its waveform's peaks (empty
  // until the reply arrives).
  let editing = null;
  let peaks = [];

  registerView({
    name: 'editor',
    bind: bindEditor,
    // A theme change while the dialog is open draws the waveform in the new colours.
    render() {
      if (byId('editor').open) drawWaveform();
    },
    edit: editSound,
    // The peaks the waveform shows (a copy): none until the reply.
    peaks: () => [...peaks],
    captures: { sound: putSoundHotkey },
    renderCapture() {
      views.capture.showButton(byId('capture-sound'), 'sound');
    },
  });

  function bindEditor() {
    const dialog = byId('editor');
    byId('edit-form').addEventListener('submit', saveEditedSound);
    byId('remove').addEventListener('click', removeEditedSound);
    byId('capture-sound').addEventListener('click', () => views.capture.begin('sound'));
    byId('edit-start').addEventListener('input', drawWaveform);
    byId('edit-end').addEventListener('input', drawWaveform);
    // While a key is recorded for the editor, Escape is a key to record, not a
    // way out of the dialog.
    dialog.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && views.capture.recording() === 'sound') event.preventDefault();
    });
    dialog.addEventListener('cancel', (event) => {
      if (views.capture.recording() === 'sound') event.preventDefault();
    });
    dialog.addEventListener('close', () => {
      if (views.capture.recording() === 'sound') views.capture.cancel();
    });
  }

  function editSound(sound) {
    editing = sound;
    fillCategorySelect(byId('edit-category'), sound.category ?? '');
    // Past the bound the name could not be saved; the field holds what can be.
    setField('edit-name', boundedName(sound.name));
    byId('edit-color').value = sound.color;
    for (const [member, id] of Object.entries(EDIT_NUMBERS)) setField(id, sound[member]);
    // The fields show the trim to the millisecond: the duration rounded up
    // is as far as they go (a value past the duration is sent as the
    // duration).
    const last = String(Math.ceil(sound.duration * 1000) / 1000);
    byId('edit-start').max = last;
    byId('edit-end').max = last;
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

  // The canvas colours of the theme shown (see .waveform).
  function waveColors(canvas) {
    const style = getComputedStyle(canvas);
    const color = (part) => style.getPropertyValue(`--wave-${part}`).trim();
    return { ground: color('ground'), band: color('band'), inside: color('inside'), outside: color('outside'), marker: color('marker') };
  }

  function drawWaveform() {
    const canvas = byId('waveform');
    const context = canvas.getContext('2d');
    const colors = waveColors(canvas);
    const w = WAVE_WIDTH;
    const h = WAVE_HEIGHT;
    const duration = editing ? editing.duration : 0;
    const s = (finiteOr(fieldNumber('edit-start')) / duration) * w;
    const e = (finiteOr(fieldNumber('edit-end')) / duration) * w;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = colors.ground;
    context.fillRect(0, 0, w, h);
    context.fillStyle = colors.band;
    context.fillRect(s, 0, Math.max(0, e - s), h);
    if (peaks.length > 0) {
      const step = w / peaks.length;
      const width = Math.max(1, step - 1);
      for (let i = 0; i < peaks.length; i += 1) {
        const x = i * step;
        const a = Math.max(1, (Number(peaks[i]) || 0) * h * 0.45);
        context.fillStyle = s <= x && x < e ? colors.inside : colors.outside;
        context.fillRect(x, h / 2 - a, width, 2 * a);
      }
    }
    context.fillStyle = colors.marker;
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
    for (const [member, id] of Object.entries(EDIT_NUMBERS)) sound[member] = fieldNumber(id);
    sound.start = Math.min(sound.start, editing.duration);
    sound.end = Math.min(sound.end, editing.duration);
    if (await run('save_sound', { sound }, 'edit-error')) byId('editor').close();
  }

  async function removeEditedSound() {
    if (!editing) return;
    if (!confirm(t('Delete “{name}” from your library?', { name: shownName(editing.name) }))) return;
    if (await run('remove_sound', { id: editing.id }, 'edit-error')) byId('editor').close();
  }

  // A captured chord goes into the form while the dialog is open; it is saved
  // with the sound.
  function putSoundHotkey(chord) {
    const dialog = byId('editor');
    if (!dialog.open) return;
    const fields = byId('edit-form').elements;
    fields.namedItem('hotkey').value = chord;
    fields.namedItem('hotkey_enabled').checked = true;
  }
}

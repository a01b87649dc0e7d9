'use strict';
// The sound editor, the dialog "editor": one sound's name, category, colour,
// trim range, fades, gain, loop and hotkey, with its waveform drawn under the
// trim range. Saving sends the whole record; the back end checks it.
{
  const WAVE_WIDTH = 390;
  const WAVE_HEIGHT = 64;
  // The canvas colours are the same in both themes.
  const WAVE_COLORS = { ground: '#f4f2f8', band: '#e7ddfc', inside: '#6946f3', outside: '#a7a0b6', marker: '#6946f3' };
  const EDIT_NUMBERS = { start: 'edit-start', end: 'edit-end', fade_in: 'edit-fade-in', fade_out: 'edit-fade-out', gain: 'edit-gain' };
  // The sound as it was when the dialog opened, and its waveform's peaks (empty
  // until the reply arrives).
  let editing = null;
  let peaks = [];

  registerView({
    name: 'editor',
    bind: bindEditor,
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

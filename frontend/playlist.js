'use strict';
// The Playlist view: the play-queue draft, an editable copy of the saved play
// queue made from the first Library, and its buttons and status line. The
// draft reaches the back end only through "Save queue" and "Play queue".
{
  const PLAYLIST_LIMIT = 100;
  // The draft ({ tracks, crossfade, repeat, shuffle }), null until the first
  // Library; and whether a "start_playlist" request is outstanding.
  let playlistDraft = null;
  let playlistLoading = false;
  // The view's controls read on every "playback" event, looked up once.
  let playlistControls = null;

  registerView({
    name: 'playlist',
    bind: bindPlaylist,
    add: addPlaylistSounds,
    // The draft's tracks (a copy); none before the first Library.
    tracks: () => (playlistDraft ? [...playlistDraft.tracks] : []),
    render() {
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
      const known = knownSoundIds();
      playlistDraft.tracks = playlistDraft.tracks.filter((id) => known.has(id));
      renderPlaylist();
    },
    refresh: refreshPlaylistStatus,
  });

  function bindPlaylist() {
    byId('playlist-play').addEventListener('click', playQueue);
    byId('playlist-save').addEventListener('click', savePlaylist);
    byId('playlist-previous').addEventListener('click', () => transport('playlist-previous'));
    byId('playlist-next').addEventListener('click', () => transport('playlist-next'));
    byId('playlist-stop').addEventListener('click', () => transport('playlist-stop'));
  }

  function playlistUi() {
    if (playlistControls) return playlistControls;
    playlistControls = {
      status: byId('playlist-status'),
      play: byId('playlist-play'),
      previous: byId('playlist-previous'),
      next: byId('playlist-next'),
      stop: byId('playlist-stop'),
    };
    return playlistControls;
  }

  // The status line and the buttons, from the last "playback" event and the draft.
  function refreshPlaylistStatus() {
    const ui = playlistUi();
    const queued = playStatus.queue ? soundById(playStatus.queue.trackId) : null;
    let status = t('Playlist stopped');
    if (playlistLoading) status = t('Preparing tracks…');
    else if (playStatus.queue) {
      status = t('{state} {index} of {total}', {
        state: t(playStatus.paused ? 'Paused' : 'Playing'), index: playStatus.queue.index, total: playStatus.queue.total,
      });
      if (queued) status += ` · ${shownName(queued.name)}`;
    }
    changeText(ui.status, status);
    changeDisabled(ui.stop, playStatus.queue === null && !playlistLoading);
    changeDisabled(ui.previous, playStatus.queue === null);
    changeDisabled(ui.next, playStatus.queue === null);
    changeDisabled(ui.play, playlistLoading || !playlistDraft || playlistDraft.tracks.length === 0);
  }

  // ------------------------------------------------------------- the draft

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
      const name = element('span', sound ? shownName(sound.name) : t('Missing sound'), sound ? 'track-name' : 'track-name missing');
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
}

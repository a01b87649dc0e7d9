'use strict';
// The sound board, the view "sounds" of the main window: the toolbar, the
// category tabs and their dialog, the bulk bar, the pads and the drag and drop
// of pads and tabs. Every change is a command; the board is drawn again from
// the Library the back end sends after it. Every pad carries its sound's id
// in `data-sound`; its card holds the pad's meter, `.pad-meter`, a canvas the
// meters draw on, right after the pad.
{
  // Straight-line pointer travel (pixels) at which a press becomes a drag; less
  // is still a click.
  const DRAG_THRESHOLD = 7;
  // Orders of the board; a comparator of null keeps library order. The sort is
  // stable, so ties keep library order too. Names compare by the rules of the
  // page's language: Vietnamese puts "Đ" after "D" and "Ă" after "A".
  const BOARD_SORTS = {
    added: null,
    name: (a, b) => nameCollator().compare(a.name, b.name),
    duration: (a, b) => (a.end - a.start) - (b.end - b.start),
  };
  const collators = new Map();
  // The sounds in the order shown, and each shown pad by id: keyboard moves go
  // to the shown neighbour, and a pad is found again after a re-render.
  let shownSounds = [];
  let padsById = new Map();
  let cardTemplate = null;
  let cardCache = new Map();
  // The grid holds the first `boardLimit` of the pads shown and takes another
  // batch as the user scrolls towards its end: putting a thousand pads in at
  // once takes WebKitGTK far longer than a frame, a screenful does not. The
  // limit starts again for another search, category or order.
  let boardLimit = 0;
  let boardShows = null;
  // Watches the last pads of the grid, and which those are.
  let boardReach = null;
  let boardWatched = [];
  // Each sound's name in lower case, for the search; a keystroke compares them all.
  const lowerNames = new WeakMap();
  // Counts board renders: a drag does not outlive the board it started on.
  let boardRenders = 0;
  // The selection: ids of the pads marked with Ctrl, in the order they were
  // marked (each pad of it carries the class "marked").
  let selection = new Set();
  // The drag in progress, and the one-turn click suppression after a drag.
  let boardDrag = null;
  let suppressBoardClick = false;
  // The category open in the category dialog; null for a new one.
  let editingCategory = null;

  registerView({
    name: 'board',
    bind: bindBoard,
    // The ids of the selection, in the order they were marked.
    selection: () => [...selection],
    render({ categoryChanged }) {
      if (categoryChanged) selection.clear();
      const known = knownSoundIds();
      for (const id of [...selection]) {
        if (!known.has(id)) selection.delete(id);
      }
      refillBulkCategories();
      renderCategories();
      renderSounds();
      renderLayoutButton();
    },
  });

  function nameCollator() {
    const language = currentLanguage();
    if (!collators.has(language)) collators.set(language, new Intl.Collator(language));
    return collators.get(language);
  }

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
      if (selection.size === 0) return;
      if (!confirm(t('Delete {count} selected sounds?', { count: selection.size }))) return;
      bulkCommand('delete', null);
    });
    byId('bulk-playlist').addEventListener('click', () => {
      const ids = (library.sounds || []).filter((sound) => selection.has(sound.id)).map((sound) => sound.id);
      if (views.playlist.add(ids)) showView('playlist');
    });
    byId('bulk-clear').addEventListener('click', () => {
      selection.clear();
      renderSelection();
    });

    const cards = byId('cards');
    cards.addEventListener('click', onCardsClick);
    cards.addEventListener('contextmenu', (event) => {
      const pad = closestIn(event.target, '.pad');
      if (!pad) return;
      event.preventDefault();
      const sound = soundById(pad.dataset.sound);
      if (sound) views.editor.edit(sound);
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

  // What the tab row was built for, and its edit button: a category switch
  // only moves the selection and the edit button, where a row built again
  // costs its style and layout in the frame of the switch.
  let tabsShown = null;
  let editTab = null;

  function renderCategories() {
    boardRenders += 1;
    const selectedCategory = library.category ?? null;
    const names = library.categories || [];
    const row = byId('categories');
    const shows = JSON.stringify([document.documentElement.lang, names, names.map(categoryColor)]);
    if (shows !== tabsShown) {
      tabsShown = shows;
      const tab = (name, label) => {
        const el = element('button', '', 'tab');
        el.type = 'button';
        el.setAttribute('role', 'tab');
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
      for (const name of names) items.push(tab(name, shownName(name)));
      const add = button('+', () => editCategory(null), 'tab-action add-category');
      describeControl(add, 'Add category');
      items.push(add);
      editTab = button(t('Edit category'), () => editCategory(library.category ?? null), 'tab-action edit-category');
      row.replaceChildren(...items);
    }
    for (const el of row.querySelectorAll('.tab')) changeAttribute(el, 'aria-selected', String(tabName(el) === selectedCategory));
    if (selectedCategory === null) editTab.remove();
    else if (!editTab.isConnected) row.append(editTab);
  }

  // One card as a template: cloning it is much cheaper than building its
  // elements one by one, which matters on a board of a thousand pads.
  function blankCard() {
    if (cardTemplate) return cardTemplate.cloneNode(true);
    const card = element('div', '', 'card');
    const pad = element('button', '', 'pad');
    pad.type = 'button';
    const meter = element('canvas', '', 'pad-meter');
    meter.hidden = true;
    meter.setAttribute('aria-hidden', 'true');
    pad.append(element('span', '', 'pad-key'), element('span', '', 'pad-name'), element('span', '', 'pad-duration'));
    const edit = element('button', '…', 'edit-sound');
    edit.type = 'button';
    // The meter belongs to the card, right after its pad (see .pad-meter).
    card.append(pad, meter, edit);
    cardTemplate = card;
    return card.cloneNode(true);
  }

  function soundCard(sound, hint) {
    const card = blankCard();
    const [pad, , edit] = card.children;
    const [key, name, duration] = pad.children;
    pad.dataset.sound = sound.id;
    pad.style.setProperty('--pad', sound.color);
    pad.title = `${shownName(sound.name)} · ${hint}`;
    // The slot stays when empty so that every name sits at the same height.
    if (sound.hotkey) {
      key.classList.add('keycap');
      key.textContent = sound.hotkey;
    }
    name.textContent = shownName(sound.name);
    duration.textContent = formatDuration(sound.end - sound.start);
    edit.dataset.edit = sound.id;
    describeControl(edit, 'Edit {name}', { name: shownName(sound.name) });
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

  function lowerName(sound) {
    let name = lowerNames.get(sound);
    if (name === undefined) {
      name = String(sound.name).toLocaleLowerCase();
      lowerNames.set(sound, name);
    }
    return name;
  }

  function renderSounds() {
    boardRenders += 1;
    const focused = closestIn(document.activeElement, '#cards .pad');
    const focusedId = focused ? focused.dataset.sound : null;
    const filter = byId('search').value.trim().toLocaleLowerCase();
    let sounds = visibleSounds();
    if (filter) sounds = sounds.filter((sound) => lowerName(sound).includes(filter));
    const compare = BOARD_SORTS[boardSort()];
    if (compare) sounds.sort(compare);
    shownSounds = sounds;
    const shows = [filter, library.category ?? null, boardSort()].join('\u0000');
    if (shows !== boardShows) {
      boardShows = shows;
      boardLimit = boardBatch();
    }
    // A re-render keeps the keyboard on the pad it was on, however far down.
    const focusedAt = focusedId === null ? -1 : sounds.findIndex((sound) => sound.id === focusedId);
    if (focusedAt >= boardLimit) boardLimit = focusedAt + 1;
    const known = knownSoundIds();
    for (const id of cardCache.keys()) {
      if (!known.has(id)) cardCache.delete(id);
    }
    drawCards(filter !== '');
    if (focusedId !== null && padsById.has(focusedId) && document.activeElement !== padsById.get(focusedId)) {
      padsById.get(focusedId).focus();
    }
  }

  // Puts the first `boardLimit` shown pads into the grid and watches for the
  // end of it coming into view.
  function drawCards(filtered) {
    const hint = t('Ctrl+click to select · Shift+click to layer');
    padsById = new Map();
    const wanted = shownSounds.slice(0, boardLimit).map((sound) => {
      const card = cachedCard(sound, hint);
      padsById.set(sound.id, card.firstElementChild);
      return card;
    });
    if (shownSounds.length === 0 && filtered) wanted.push(element('p', t('No sounds match your search.'), 'empty-note'));
    placeCards(byId('cards'), wanted);
    watchBoardEnd(wanted);
    refreshPlaying();
    renderSelection();
  }

  // As many pads as would fill the whole window at the chosen card size, a
  // little more than the board shows: read from no layout.
  function boardBatch() {
    const size = Number(byId('size').value) || 150;
    const gap = 13;
    return Math.max(1, Math.floor(innerWidth / (size + gap))) * Math.ceil(innerHeight / (size * 0.75 + gap));
  }

  // Half a batch at a time as the end nears, so that a frame of scrolling
  // puts in no more than a screenful.
  function halfBatch() {
    return Math.ceil(boardBatch() / 2);
  }

  function drawMorePads() {
    if (boardLimit >= shownSounds.length) return;
    boardLimit += halfBatch();
    drawCards(false);
  }

  function watchBoardEnd(wanted) {
    if (!boardReach) {
      boardReach = new IntersectionObserver((entries) => {
        if (entries.some((entry) => entry.isIntersecting)) drawMorePads();
      });
    }
    // Every pad of the last half batch: a jump (the scroll bar, a key) may pass
    // over any one of them.
    const watch = boardLimit < shownSounds.length ? wanted.slice(-halfBatch()) : [];
    if (watch.length === boardWatched.length && watch.every((card, i) => card === boardWatched[i])) return;
    boardReach.disconnect();
    for (const card of watch) boardReach.observe(card);
    boardWatched = watch;
  }

  function onCardsClick(event) {
    const edit = closestIn(event.target, '.edit-sound');
    if (edit) {
      const sound = soundById(edit.dataset.edit);
      if (sound) views.editor.edit(sound);
      return;
    }
    const pad = closestIn(event.target, '.pad');
    if (!pad || suppressBoardClick) return;
    const sound = soundById(pad.dataset.sound);
    if (!sound) return;
    if (event.ctrlKey) {
      if (selection.has(sound.id)) selection.delete(sound.id);
      else selection.add(sound.id);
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
      const isMarked = selection.has(id);
      pad.classList.toggle('marked', isMarked);
      changeAttribute(pad, 'aria-pressed', String(isMarked));
    }
    byId('bulk').hidden = selection.size === 0;
    byId('bulk-count').textContent = t('{count} selected', { count: selection.size });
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
    if (selection.size === 0) return;
    const ok = await run('bulk_sounds', { ids: [...selection], action, value });
    if (ok && action !== 'color') {
      selection.clear();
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
      const ids = selection.has(id) ? [...selection] : [id];
      run('bulk_sounds', { ids, action: 'category', value: target.dataset.category });
    } else if (target.classList.contains('view-button')) {
      if (views.playlist.add([id])) showView('playlist');
    } else {
      const order = (library.sounds || []).map((sound) => sound.id);
      run('move_sound', { id, target: target.dataset.sound, after: order.indexOf(id) < order.indexOf(target.dataset.sound) });
    }
  }
}

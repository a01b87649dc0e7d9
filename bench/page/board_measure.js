// Measured inside the page (Chromium or the program's WebKitGTK view), on a
// board that shows every sound of the library: the re-render for one search
// keystroke, and the refresh for one "playback" event with 16 voices. Each
// figure is taken three times: the script alone, the script with the style
// recalculation it causes, and with style and layout (each forced before its
// clock stops), so that a slow case shows which of them takes the time. Also
// a "library" event and a category switch, each taken in whole. Returns
// milliseconds.
async ({ iterations = 40, voices = 16 } = {}) => {
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };
  const figures = (values) => ({ median: Number(median(values).toFixed(2)), max: Number(Math.max(...values).toFixed(2)) });
  // A computed colour needs the style of the whole document, not its layout.
  const style = () => getComputedStyle(byId('cards')).color;
  const layout = () => byId('cards').getBoundingClientRect().height + document.body.offsetHeight;
  // `prepare` runs before the frame, outside the clock.
  const timed = async (step, prepare = () => {}) => {
    const script = [];
    const withStyle = [];
    const withLayout = [];
    for (let i = 0; i < iterations; i += 1) {
      prepare(i);
      await frame();
      const start = performance.now();
      step(i);
      const ran = performance.now();
      style();
      const styled = performance.now();
      layout();
      const laidOut = performance.now();
      script.push(ran - start);
      withStyle.push(styled - start);
      withLayout.push(laidOut - start);
    }
    return { script: figures(script), withStyle: figures(withStyle), withLayout: figures(withLayout) };
  };

  const search = byId('search');
  const type = (texts) => timed((i) => {
    search.value = texts[i % 2];
    search.dispatchEvent(new Event('input', { bubbles: true }));
  });
  // Keystrokes that keep every pad shown ("s", "so": every name matches);
  // then keystrokes that take 999 of the 1,000 pads out and put them back
  // ("sound 1" and its backspace "sound ").
  const keystroke = await type(['s', 'so']);
  const narrowWiden = await type(['sound 1', 'sound ']);
  const pads = shownSounds.length;
  const drawn = document.querySelectorAll('#cards .pad').length;
  // A first render builds every pad afresh (a new library, or the language).
  const fresh = await timed(() => {
    cardCache.clear();
    renderSounds();
  });

  // A "library" event as the back end sends one after a change elsewhere
  // (the bridge parses its text), then a category switch back and forth
  // over a library whose every other sound is in the category.
  search.value = '';
  search.dispatchEvent(new Event('input', { bubbles: true }));
  const text = JSON.stringify(library);
  const libraryEvent = await timed(() => applyLibrary(JSON.parse(text)));
  // The bridge's share of both: parsing the Library's text alone.
  const parse = await timed(() => JSON.parse(text));
  const split = JSON.parse(text);
  split.categories = [...(split.categories || []), 'Bench half'];
  split.sounds.forEach((sound, i) => { if (i % 2) sound.category = 'Bench half'; });
  const splitTexts = [null, 'Bench half'].map((category) => JSON.stringify({ ...split, category }));
  const categorySwitch = await timed((i) => applyLibrary(JSON.parse(splitTexts[(i + 1) % 2])));
  applyLibrary(JSON.parse(text));

  // The next pads put in as the end of the grid comes into view.
  const batch = await timed(drawMorePads, () => {
    boardLimit = boardBatch();
    drawCards(false);
  });
  renderSounds();

  const ids = (library.sounds || []).slice(0, voices).map((sound) => sound.id);
  const playback = await timed((i) => {
    const levels = ids.map((id, k) => [id, ((i * 7 + k * 13) % 100) / 100]);
    onPlayback([false, ids, null, [ids[0], 0.5 + i * 0.01, 2], levels, 0.8, 1]);
  });
  const active = document.querySelectorAll('#cards .pad.active').length;
  return { pads, drawn, active, batch, parse, keystroke, narrowWiden, fresh, libraryEvent, categorySwitch, playback };
}

'use strict';
// The level meters of the main window: the sidebar's, of the mix, and one
// inside each board pad that plays, of its sound. Both are fed from every
// "playback" event (their level histories) and drawn by script on canvases.
// Bars made of elements repaint far more than themselves on every change,
// and the sidebar's 90 ms transitions would run the whole page at the
// display's rate; a canvas repaints only its own box, and the sidebar's
// transitions are drawn here at about 30 frames a second, which looks the
// same. While the window is minimised or hidden nothing is drawn; the next
// showing draws the last state.
{
  const MIX_BARS = 22;
  // Bars of a pad's level meter.
  const PAD_BARS = 12;
  // Level of each id in the event being taken in; kept to spare an allocation
  // per event.
  const loudestLevels = new Map();
  // The meter canvas of each pad (the one right after it in its card), found
  // once per pad element.
  const padMeters = new WeakMap();
  // The last 12 levels of each playing sound, and the last mix levels of the
  // sidebar meter.
  const soundLevels = new Map();
  const mixHistory = [];
  // The sidebar meter's canvas, made at start-up.
  let mixCanvas = null;

  registerView({
    name: 'meters',
    bind() {
      mixCanvas = element('canvas', '', 'mix-canvas');
      byId('mix-wave').replaceChildren(mixCanvas);
    },
    status({ voices, levels, mixPeak }) {
      feedMixMeter(mixPeak, voices);
      updateLevelHistories(levels);
    },
    shown: redrawMixMeter,
    refreshPad(el, id, active) {
      const meter = padMeterOf(el);
      if (meter) drawPadMeter(meter, id, active);
    },
    // What a meter's canvas shows (for the page tests): its bar heights in
    // percent and its vertical scale; none while hidden.
    shows(canvas) {
      const drawn = meterDrawn.get(canvas);
      return drawn ? { heights: drawn.heights, scale: drawn.scale } : null;
    },
    // Draws a meter's canvas again whole (for the page tests: a canvas drawn
    // band by band shows what it shows drawn whole).
    paintWhole(canvas) {
      meterBands.delete(canvas);
      paintMeter(canvas, meterDrawn.get(canvas));
    },
  });

  // What each canvas shows: its bar heights in percent and its vertical scale.
  const meterDrawn = new WeakMap();
  // Canvas sizes in CSS pixels, and how far in from the canvas's sides the bars
  // lie, kept up to date by an observer, so that drawing never waits for a
  // layout.
  const meterSizes = new WeakMap();
  // Where the bars each canvas holds end (see barEnds), their colour, and the
  // size they were drawn for.
  const meterBands = new WeakMap();
  // Pad meters to paint once the event has been taken in, all in one band.
  const padPaints = new Set();
  let padPaintsDue = false;
  const meterResizes = typeof ResizeObserver === 'function'
    ? new ResizeObserver((entries) => {
      for (const entry of entries) {
        const box = entry.contentRect;
        meterSizes.set(entry.target, { width: box.width, height: box.height, inset: meterInset(entry.target) });
        const drawn = meterDrawn.get(entry.target);
        if (drawn && !document.hidden) paintMeter(entry.target, drawn);
      }
    })
    : null;
  const MIX_METER_LOOK = { gap: 3, radius: 3, minimum: 3, cap: 0 };
  const PAD_METER_LOOK = { gap: 2, radius: 2, minimum: 8, cap: 2, fill: 0.62 };
  // A pad meter's bars lie this far in from the pad's sides, inside its border.
  const PAD_METER_SIDE = 8;
  // The sidebar bars' 90 ms linear transition, drawn at about 30 frames a
  // second.
  const MIX_TRANSITION_MS = 90;
  const MIX_FRAME_MS = 33;
  const MIX_GRADIENT = [[0, '#6447ea'], [0.34, '#477eeb'], [0.68, '#47e8eb'], [1, '#47ebba']];
  let mixFrom = [];
  let mixTo = [];
  let mixStart = 0;
  let mixTimer = null;

  function padMeterOf(pad) {
    let entry = padMeters.get(pad);
    if (entry === undefined || (entry !== null && entry.meter.previousElementSibling !== pad)) {
      const next = pad.nextElementSibling;
      const meter = next && next.classList.contains('pad-meter') ? next : null;
      entry = meter ? { meter, colour: pad.style.getPropertyValue('--pad') || DEFAULT_COLOR } : null;
      padMeters.set(pad, entry);
    }
    return entry;
  }

  // Heights in tenths of a percent, so that a repeated value is seen as one.
  function barPercent(value) {
    return Math.round(value * 10) / 10;
  }

  // The bars of a level history, `count` of them, right-aligned (the newest
  // level in the last bar, bars without a level at 0): each the square root of
  // its level (at most 1) in percent, at least `minimum` percent.
  function historyBars(history, count, minimum) {
    const offset = count - history.length;
    const heights = [];
    for (let i = 0; i < count; i += 1) {
      const level = i >= offset ? Math.min(Math.max(finiteOr(history[i - offset]), 0), 1) : 0;
      heights.push(barPercent(Math.max(minimum, Math.sqrt(level) * 100)));
    }
    return heights;
  }

  function drawPadMeter(entry, id, active) {
    const { meter, colour } = entry;
    const hidden = playStatus.fadeLevel === 0 || !active;
    changeHidden(meter, hidden);
    if (hidden) {
      meterDrawn.delete(meter);
      return;
    }
    const heights = historyBars(soundLevels.get(id) || [], PAD_BARS, PAD_METER_LOOK.minimum);
    drawMeter(meter, heights, playStatus.fadeLevel, PAD_METER_LOOK, colour);
  }

  // A pad's meter reaches past its pad (see .pad-meter); the sidebar's bars
  // fill their canvas.
  function meterInset(canvas) {
    const pad = canvas.previousElementSibling;
    if (!canvas.classList.contains('pad-meter') || !pad) return 0;
    // Read to the fraction of a pixel: grid columns seldom fall on whole ones.
    const inside = pad.getBoundingClientRect().left + pad.clientLeft;
    return Math.max(0, inside - canvas.getBoundingClientRect().left + PAD_METER_SIDE);
  }

  function meterSize(canvas) {
    let size = meterSizes.get(canvas);
    if (!size) {
      size = { width: canvas.clientWidth, height: canvas.clientHeight, inset: meterInset(canvas) };
      if (meterResizes) meterResizes.observe(canvas);
      if (size.width > 0) meterSizes.set(canvas, size);
    }
    return size;
  }

  // Draws bars of `heights` percent, scaled by `scale` from the bottom, unless
  // the canvas shows just that already.
  function drawMeter(canvas, heights, scale, look, colour) {
    const drawn = meterDrawn.get(canvas);
    if (drawn && drawn.scale === scale && drawn.colour === colour && drawn.heights.length === heights.length
        && drawn.heights.every((height, i) => height === heights[i])) return;
    const next = { heights, scale, look, colour };
    meterDrawn.set(canvas, next);
    if (document.hidden) return;
    if (look !== PAD_METER_LOOK) {
      paintMeter(canvas, next);
      return;
    }
    padPaints.add(canvas);
    if (!padPaintsDue) {
      padPaintsDue = true;
      queueMicrotask(paintPadMeters);
    }
  }

  // Where a canvas's bars end, in fractions of its height from the top: the top
  // of the tallest bar and of the shortest.
  function barEnds({ heights, scale, look }) {
    let tallest = 1;
    let shortest = 0;
    for (const percent of heights) {
      const top = 1 - (Math.max(look.minimum, percent) * scale) / 100;
      tallest = Math.min(tallest, top);
      shortest = Math.max(shortest, top);
    }
    return { tallest, shortest };
  }

  // The band of a canvas to draw again: from the tallest to the shortest top of
  // the bars it holds and the bars it is to show; the whole canvas when it holds
  // nothing or another colour.
  function redrawBand(canvas, drawn) {
    const before = meterBands.get(canvas);
    if (!before || before.colour !== drawn.colour) return { tallest: 0, shortest: 1 };
    const ends = barEnds(drawn);
    return { tallest: Math.min(ends.tallest, before.tallest), shortest: Math.max(ends.shortest, before.shortest) };
  }

  // The pad meters of one event all draw one band, the union of theirs: the
  // meters of a row then repaint one area of one height, which WebKit unites
  // (see .pad-meter), where bands of their own heights would be many.
  function paintPadMeters() {
    padPaintsDue = false;
    const due = [...padPaints].filter((canvas) => meterDrawn.has(canvas));
    padPaints.clear();
    if (document.hidden || due.length === 0) return;
    let band = null;
    for (const canvas of due) {
      const own = redrawBand(canvas, meterDrawn.get(canvas));
      band = band ? { tallest: Math.min(band.tallest, own.tallest), shortest: Math.max(band.shortest, own.shortest) } : own;
    }
    for (const canvas of due) paintMeter(canvas, meterDrawn.get(canvas), band);
  }

  // A bar `height` tall, drawn down to `shown` below its top: cut above its
  // bottom, it ends flat there.
  function roundedTop(context, x, y, width, height, radius, bottomToo, shown = height) {
    const r = Math.min(radius, width / 2, height / 2);
    const low = bottomToo && shown >= height ? r : 0;
    const bottom = y + Math.min(shown, height);
    context.beginPath();
    context.moveTo(x, bottom - low);
    context.arcTo(x, y, x + width, y, r);
    context.arcTo(x + width, y, x + width, bottom, r);
    context.arcTo(x + width, bottom, x, bottom, low);
    context.arcTo(x, bottom, x, y, low);
    context.closePath();
  }

  // Draws the bars again in `band` (fractions of the height, see redrawBand).
  function paintMeter(canvas, drawn, band = redrawBand(canvas, drawn)) {
    const { heights, scale, look, colour } = drawn;
    const { width: outer, height, inset } = meterSize(canvas);
    const width = outer - 2 * inset;
    const count = heights.length;
    if (!(width > 0 && height > 0) || count === 0) return;
    const ratio = window.devicePixelRatio || 1;
    const pixelsWide = Math.round(outer * ratio);
    const pixelsHigh = Math.round(height * ratio);
    // Pixels to a CSS pixel as the canvas is shown: its whole pixels stretched
    // over a box that seldom is a whole number of them.
    const across = pixelsWide / outer;
    const down = pixelsHigh / height;
    // A new size clears the canvas; bars drawn for another size, even by a
    // fraction of a pixel, are drawn again whole.
    const painted = meterBands.get(canvas);
    const resized = canvas.width !== pixelsWide || canvas.height !== pixelsHigh || !painted
      || painted.outer !== outer || painted.height !== height || painted.inset !== inset;
    if (canvas.width !== pixelsWide) canvas.width = pixelsWide;
    if (canvas.height !== pixelsHigh) canvas.height = pixelsHigh;
    const context = canvas.getContext('2d');
    // Only the band where the bars shown and the bars to show end is cleared
    // and drawn again: below it every bar fills the whole width it had, and the
    // canvas repaints just what is drawn on it. Bars that come and go between
    // half and full height repaint half of their meter.
    meterBands.set(canvas, { ...barEnds(drawn), colour, outer, height, inset });
    const from = resized ? 0 : band.tallest * height;
    let to = resized ? height : band.shortest * height + Math.max(look.radius, look.cap * scale) + 1;
    // The sidebar's bars round their bottoms too, less when they are shorter
    // than both roundings: with such a bar the band goes down to the bottom.
    if (!look.cap && band.shortest * height > height - 2 * look.radius - 1) to = height;
    const fromPixel = Math.max(0, Math.floor(from * down) - 1);
    const toPixel = Math.min(pixelsHigh, Math.ceil(to * down) + 1);
    // Bars are cut at a whole pixel, so that no seam shows where the band ends.
    const cut = toPixel / down;
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, fromPixel, pixelsWide, toPixel - fromPixel);
    context.setTransform(across, 0, 0, down, inset * across, 0);
    const bar = (width - look.gap * (count - 1)) / count;
    context.fillStyle = colour || '#000';
    let gradient = null;
    if (!look.cap) {
      // One gradient over the width of all the bars together: each bar shows
      // its own slice of it.
      gradient = context.createLinearGradient(0, 0, bar * count, 0);
      for (const [stop, stopColour] of MIX_GRADIENT) gradient.addColorStop(stop, stopColour);
    }
    for (let i = 0; i < count; i += 1) {
      const tall = (height * Math.max(look.minimum, heights[i]) * scale) / 100;
      if (tall <= 0) continue;
      const x = i * (bar + look.gap);
      const y = height - tall;
      const shown = Math.min(tall, cut - y);
      if (gradient) {
        context.save();
        context.translate(x - i * bar, 0);
        context.fillStyle = gradient;
        roundedTop(context, i * bar, y, bar, tall, look.radius, true, shown);
        context.fill();
        context.restore();
        continue;
      }
      // The bar and its cap line are each filled as the part of the bar's
      // shape they cover, down to the band's end: a clip to the shape would
      // draw the same, at the cost of a mask for every bar of every event.
      roundedTop(context, x, y, bar, tall, look.radius, false, shown);
      context.globalAlpha = look.fill;
      context.fill();
      roundedTop(context, x, y, bar, tall, look.radius, false, Math.min(look.cap * scale, shown));
      context.globalAlpha = 1;
      context.fill();
    }
  }

  function reducedMotion() {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  }

  // One step of the sidebar's move, about 33 ms after the last; `starting`:
  // the first, at its start. A move's first step shows what is there
  // already: painted, it would add the sidebar to the frame of the pads'
  // meters, and the repaint of the two together covers everything between
  // them (a frame of the sidebar alone costs less).
  function mixFrame(starting = false) {
    mixTimer = null;
    let progress = starting ? 0 : Math.min(1, (performance.now() - mixStart) / MIX_TRANSITION_MS);
    if (reducedMotion()) progress = 1;
    const shown = mixTo.map((to, i) => barPercent((mixFrom[i] ?? to) + (to - (mixFrom[i] ?? to)) * progress));
    drawMeter(mixCanvas, shown, playStatus.fadeLevel, MIX_METER_LOOK);
    if (document.hidden) return;
    if (progress < 1) mixTimer = setTimeout(mixFrame, MIX_FRAME_MS);
  }

  function feedMixMeter(mixPeak, voices) {
    const mixWave = byId('mix-wave');
    if (playStatus.fadeLevel === 0 || (voices.length === 0 && playStatus.queue === null)) {
      mixHistory.length = 0;
      mixFrom = [];
      mixTo = [];
      if (mixTimer !== null) clearTimeout(mixTimer);
      mixTimer = null;
      changeHidden(mixWave, true);
      return;
    }
    const wasHidden = mixWave.hidden;
    changeHidden(mixWave, false);
    mixHistory.push(finiteOr(mixPeak));
    if (mixHistory.length > MIX_BARS) mixHistory.splice(0, mixHistory.length - MIX_BARS);
    const targets = historyBars(mixHistory, MIX_BARS, MIX_METER_LOOK.minimum);
    // The move starts from what is shown now; a meter that was hidden starts
    // at its new heights.
    const drawn = meterDrawn.get(mixCanvas);
    mixFrom = wasHidden || !drawn ? targets : drawn.heights;
    mixTo = targets;
    mixStart = performance.now();
    if (mixTimer !== null) clearTimeout(mixTimer);
    mixFrame(true);
  }

  // Shown again after being minimised or hidden: the sidebar shows the last
  // heights at once.
  function redrawMixMeter() {
    mixFrom = mixTo;
    // Nothing was painted while hidden, whatever the meter holds.
    meterDrawn.delete(mixCanvas);
    mixFrame();
  }

  function updateLevelHistories(levels) {
    loudestLevels.clear();
    if (playStatus.fadeLevel > 0) {
      for (const pair of levels) {
        if (!Array.isArray(pair)) continue;
        const [id, peak] = pair;
        const level = finiteOr(peak);
        if (!loudestLevels.has(id) || level > loudestLevels.get(id)) loudestLevels.set(id, level);
      }
    }
    for (const id of soundLevels.keys()) {
      if (!loudestLevels.has(id)) soundLevels.delete(id);
    }
    for (const [id, level] of loudestLevels) {
      let history = soundLevels.get(id);
      if (!history) {
        history = [];
        soundLevels.set(id, history);
      }
      history.push(level);
      if (history.length > PAD_BARS) history.shift();
    }
  }
}

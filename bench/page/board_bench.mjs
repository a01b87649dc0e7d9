// The board with 1,000 sounds in Debian's Chromium (the page tests' server and
// scripted bridge): one search keystroke's re-render and one "playback"
// event's refresh with 16 voices. Prints medians and maxima in milliseconds.
//   node bench/page/board_bench.mjs [iterations]
import { readFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fixtureLibrary, launchBrowser, openPage, sound, startServer } from '../../tests/page/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const measure = readFileSync(join(here, 'board_measure.js'), 'utf8');
const iterations = Number(process.argv[2]) || 40;

export function benchSounds(count) {
  const colors = ['#e0457b', '#f29d38', '#2f9e8f', '#4f7bf0', '#8b5cf6', '#16a34a'];
  return Array.from({ length: count }, (_, i) => {
    const tail = String(i).padStart(12, '0');
    return sound(`0000${String(i).padStart(4, '0')}-0000-4000-8000-${tail}`, `Sound ${String(i + 1).padStart(4, '0')}`, null, {
      color: colors[i % colors.length], duration: 2 + (i % 50), end: 2 + (i % 50), hotkey: i % 10 === 0 ? `Ctrl+${i % 9 + 1}` : '',
    });
  });
}

const server = await startServer();
const browser = await launchBrowser();
try {
  const page = await openPage(browser, server.origin, {
    replies: { library: fixtureLibrary({ sounds: benchSounds(1000), categories: [], category_colors: {}, playlist: { tracks: [], crossfade: 1, repeat: false, shuffle: false } }) },
  });
  const result = await page.evaluate(`(${measure})(${JSON.stringify({ iterations })})`);
  console.log(`Chromium ${browser.context.browser()?.version() ?? ''}: ${result.pads} pads (${result.drawn} in the grid), ${result.active} active,`
  + ` ${iterations} runs each (ms); load average ${loadavg()[0].toFixed(1)}`);
  const row = (name, figures) => console.log(`  ${name.padEnd(38)} script median ${figures.script.median} max ${figures.script.max}`
    + ` | +style median ${figures.withStyle.median} max ${figures.withStyle.max}`
    + ` | +layout median ${figures.withLayout.median} max ${figures.withLayout.max}`);
  row('search keystroke, all 1,000 match', result.keystroke);
  row('search keystroke, 1,000 <-> 1 shown', result.narrowWiden);
  row('board built afresh (no kept pads)', result.fresh);
  row("next pads as the grid's end nears", result.batch);
  row('library event, 1,000 pads', result.libraryEvent);
  row('category switch, 1,000 <-> 500 shown', result.categorySwitch);
  row("  of these, parsing the Library's text", result.parse);
  row('playback refresh, 16 voices', result.playback);
  await page.close();
} finally {
  await browser.close();
  await server.close();
}

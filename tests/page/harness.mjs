// Serves frontend/ over loopback HTTP with the program's content policy and
// opens it in Debian's Chromium with a scripted stand-in for hostBridge.
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { frontend, manifest, withScriptTags } from './manifest.mjs';

export { frontend, manifest };
const here = dirname(fileURLToPath(import.meta.url));
// Pictures of the page for a person to look at: scripts/screenshots.sh sets
// PLUMORA_PICTURES to their folder. Without it no picture is made, and the
// tests that only make pictures are skipped (they check nothing).
const pictures = process.env.PLUMORA_PICTURES ? resolve(process.env.PLUMORA_PICTURES) : null;
export const picturesOnly = { skip: pictures ? false : 'it only makes pictures (scripts/screenshots.sh)' };

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};
const PAGE_FILES = [...manifest.files, ...manifest.scripts].map((name) => `/${name}`);

// A page file as the program serves it.
function pageFile(name) {
  const raw = readFileSync(join(frontend, name));
  return name === 'index.html' ? withScriptTags(raw.toString('utf8')) : raw;
}

// A page file's digest as the content policy names it.
export function digest(file) {
  return `'sha256-${createHash('sha256').update(readFileSync(join(frontend, file))).digest('base64')}'`;
}

// The same policy the program sends with every page: the one text both read,
// with the scripts' digests in it as the program's build puts them.
const POLICY_FILE = resolve(here, '../../src/platform/gtk/content_policy.txt');
export function contentPolicy() {
  return readFileSync(POLICY_FILE, 'utf8')
    .trim()
    .replace('SCRIPT_DIGESTS', manifest.scripts.map(digest).join(' '));
}

export function startServer() {
  const policy = contentPolicy();
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const file = path === '/' ? '/index.html' : path;
    if (!PAGE_FILES.includes(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': TYPES[extname(file)],
      'Content-Security-Policy': policy,
      'Cache-Control': 'no-store',
    });
    response.end(pageFile(file.slice(1)));
  });
  return new Promise((resolveServer) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveServer({ origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'plumora-page-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PLUMORA_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
    viewport: { width: 1280, height: 800 },
    offline: false,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A picture of the page as it is now, named `name`, when pictures are asked for.
export async function picture(page, name, options = {}) {
  if (!pictures) return;
  mkdirSync(pictures, { recursive: true });
  await page.screenshot({ ...options, path: join(pictures, name) });
}

// Runs in the page before its scripts: records every call and lets the test
// script replies, failures and events.
function installBridge(config) {
  const { events } = config;
  const replies = { ...config.replies };
  const failures = { ...config.failures };
  // pending: the requests sent to this stand-in that it has yet to answer.
  const state = { log: [], handlers: {}, violations: [], errors: [], pending: 0 };
  const copy = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  state.emit = (event, payload) => {
    for (const handler of state.handlers[event] || []) handler({ event, id: 0, payload: copy(payload) });
  };
  state.setReply = (command, value) => { replies[command] = value; delete failures[command]; };
  state.setFailure = (command, message) => { failures[command] = message; };
  state.invokes = (command) => state.log.filter((e) => e.type === 'invoke' && (!command || e.command === command));
  // The requests of start-up, once it is done; `sent` leaves them out.
  state.startUp = new Set();
  state.markStartUp = () => { state.startUp = new Set(state.log); };
  state.sent = (except = []) => state.invokes()
    .filter((e) => !state.startUp.has(e) && !except.includes(e.command))
    .map((e) => [e.command, e.args]);
  window.__bridge = state;
  document.addEventListener('securitypolicyviolation', (e) => state.violations.push(`${e.violatedDirective} ${e.blockedURI}`));
  window.addEventListener('error', (e) => state.errors.push(String(e.message)));
  window.addEventListener('unhandledrejection', (e) => state.errors.push(String(e.reason)));
  // Every request must be one the back end takes (frontend/manifest.txt):
  // a command of the manifest, with no argument it does not name and every
  // one it does not mark as one to leave out.
  const contract = (command, args) => {
    const known = config.commands[command];
    if (!known) return `${command}: not a command of the manifest`;
    const given = Object.keys(args ?? {});
    const unknown = given.filter((name) => !known.args.includes(name));
    const missing = known.args.filter((name) => !known.optional.includes(name) && !given.includes(name));
    if (unknown.length) return `${command}: no argument ${unknown.join(', ')} in the manifest`;
    if (missing.length) return `${command}: ${missing.join(', ')} left out`;
    return null;
  };
  window.hostBridge = {
    invoke(command, args) {
      state.log.push({ type: 'invoke', command, args: copy(args) });
      const broken = contract(command, args);
      if (broken) state.errors.push(`request outside the contract: ${broken}`);
      // A change committed while the request is on its way arrives as an event first.
      const meanwhile = (config.eventsBefore || {})[command];
      if (meanwhile) state.emit(meanwhile[0], meanwhile[1]);
      state.pending += 1;
      return new Promise((resolve, reject) => {
        setTimeout(() => {
          state.pending -= 1;
          state.log.push({ type: 'replied', command });
          if (Object.prototype.hasOwnProperty.call(failures, command)) reject(failures[command]);
          else resolve(copy(replies[command]));
        }, config.replyDelay || 0);
      });
    },
    listen(event, handler) {
      state.log.push({ type: 'listen', event });
      (state.handlers[event] ||= []).push(handler);
      // Later subscriptions settle first, so waiting for only some of them shows.
      const delay = (config.listenDelay || 0) * (events.length - events.indexOf(event));
      return new Promise((resolve) => {
        setTimeout(() => { state.log.push({ type: 'listened', event }); resolve(() => {}); }, delay);
      });
    },
    version() {
      return Promise.resolve('1.0.0');
    },
  };
}

// The ids of fixtureLibrary's sounds, in library order.
export const A = '11111111-1111-4111-8111-111111111111';
export const B = '22222222-2222-4222-8222-222222222222';
export const C = '33333333-3333-4333-8333-333333333333';
export const D = '44444444-4444-4444-8444-444444444444';

export function sound(id, name, category, extra = {}) {
  return {
    id, name, category, color: '#6946f3', duration: 4, start: 0, end: 4, fade_in: 0, fade_out: 0,
    gain: 1, looping: false, hotkey: '', hotkey_enabled: false, ...extra,
  };
}

// One `playback` event as the back end sends it (the array of seven), from
// its members by name; a member left out is as when nothing plays:
//   paused  the transport is paused
//   ids     the sound id of every voice (a layered sound repeats)
//   queue   the play queue, { number (the current track, from 1), count, id }
//   cursor  the followed sound, { id, seconds (from the trim start), length }
//   levels  [[sound id, peak], ...]
//   mix     the mix's peak
//   fade    the transport fade's level, or null (a number that is not finite)
export function playbackEvent({
  paused = false, ids = [], queue = null, cursor = null, levels = [], mix = 0, fade = 1, ...unknown
} = {}) {
  if (Object.keys(unknown).length) throw new Error(`playbackEvent: no member ${Object.keys(unknown).join(', ')}`);
  const members = (value, names) => {
    if (value === null) return null;
    const extra = Object.keys(value).filter((name) => !names.includes(name));
    if (extra.length || names.some((name) => !(name in value))) {
      throw new Error(`playbackEvent: ${JSON.stringify(value)} is not { ${names.join(', ')} }`);
    }
    return names.map((name) => value[name]);
  };
  return [paused, ids, members(queue, ['number', 'count', 'id']), members(cursor, ['id', 'seconds', 'length']),
    levels, mix, fade];
}

export function fixtureLibrary(overrides = {}) {
  return {
    sounds: [
      sound(A, 'Airhorn', 'Memes', { color: '#e0457b', hotkey: 'Ctrl+1' }),
      sound(B, 'Drum roll', 'Memes', { color: '#f29d38', duration: 6.5, end: 6.5 }),
      sound(C, 'Lo-fi intro', 'Music', { color: '#2f9e8f', duration: 95, end: 95 }),
      sound(D, 'Applause', null, { color: '#4f7bf0', duration: 3.2, end: 3.2 }),
    ],
    categories: ['Memes', 'Music'],
    category_colors: { Memes: '#e0457b', Music: '#2f9e8f' },
    app_hotkeys: {},
    dark: false,
    language: 'en',
    category: null,
    settings: { enabled: true, key: 'Backquote', monitor: '', bottom: false, opacity: 0.9 },
    playlist: {
      tracks: [A, B],
      crossfade: 2.5, repeat: true, shuffle: false,
    },
    board_crossfade: 0.3,
    transport_fade: { play: 0.25, pause: 0.4 },
    routing: { voice: '', obs: '', mic: '', monitor: '' },
    ...overrides,
  };
}

// Opens the page (query "" or "?overlay") and waits until start-up is done.
export async function openPage(browser, origin, { query = '', replies = {}, failures = {}, eventsBefore = {}, listenDelay = 0, wait = true } = {}) {
  const page = await browser.context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  const config = {
    replies: {
      library: fixtureLibrary(),
      audio_devices: [['Speakers', 'CABLE Input'], ['Microphone']],
      startup_error: null,
      ...replies,
    },
    failures,
    eventsBefore,
    listenDelay,
    events: manifest.events,
    commands: manifest.commands,
  };
  await page.addInitScript(installBridge, config);
  await page.goto(`${origin}/index.html${query}`);
  if (wait) {
    const last = query.includes('overlay') ? 'library' : 'startup_error';
    // The page goes on right after a reply, within the same task, so once the
    // reply is logged the page has taken it in.
    await page.waitForFunction((command) => window.__bridge.log.some((e) => e.type === 'replied' && e.command === command), last);
  }
  page.pageErrors = pageErrors;
  return page;
}

export function emit(page, event, payload) {
  return page.evaluate(([name, value]) => window.__bridge.emit(name, value), [event, payload]);
}

// What the tests ask of a page.

// The value of an expression evaluated in the page (with one argument).
export function state(page, expression, arg) {
  return page.evaluate(expression, arg);
}

// Waits until the page is at rest: the stand-in bridge has answered every
// request, and a frame was drawn after that with nothing logged between (the
// page's reply handlers, what they sent in turn and their drawing are done).
// A reply a test holds back itself is not waited for.
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const bridge = window.__bridge;
    const atRest = (seen) => requestAnimationFrame(() => {
      if (bridge.pending === 0 && bridge.log.length === seen) resolve();
      else atRest(bridge.log.length);
    });
    atRest(-1);
  }));
}

// Waits until `read` (run in the page with `arg`) gives `expected`, read again
// at each frame the page draws, as long as a busy machine takes; then fails
// with what it last gave. For what the page reaches on its own time, such as
// the end of a meter's transition.
export async function until(page, read, expected, message, arg) {
  const stuck = Date.now() + 60000;
  for (;;) {
    const value = await page.evaluate(read, arg);
    if (isDeepStrictEqual(value, expected) || Date.now() > stuck) {
      assert.deepEqual(value, expected, message);
      return;
    }
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  }
}

// Replies come a task later and the page goes on at once, so once every
// request sent so far has its reply nothing more is on its way.
export function settled(page) {
  return page.waitForFunction(() => {
    const log = window.__bridge.log;
    return log.filter((e) => e.type === 'invoke').length === log.filter((e) => e.type === 'replied').length;
  });
}

// The window shell hides and shows the windows (minimised, in the tray); the
// page sees its document's visibility change.
export function setShown(page, shown) {
  return page.evaluate((visible) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => !visible });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (visible ? 'visible' : 'hidden') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, shown);
}

// The logged requests ({ type, command, args }), of one command or of all.
export function invokes(page, command) {
  return page.evaluate((name) => window.__bridge.invokes(name), command);
}

// The arguments of every request of one command, in order.
export async function sentArgs(page, command) {
  return (await invokes(page, command)).map((e) => e.args);
}

// The requests since start-up as [command, args], without the commands of
// `except`: by default the focus reports for the hotkeys, which come and go
// with the focus.
export function sentCommands(page, except = ['hotkey_editing']) {
  return page.evaluate((names) => window.__bridge.sent(names), except);
}

// Forgets every request and reply logged so far.
export function clearLog(page) {
  return page.evaluate(() => { window.__bridge.log.length = 0; });
}

// Answers every confirm() of the page with OK or Cancel, as `accept` says (a
// flag, or a function asked at each question); yields the list of the
// questions asked, filled as they come.
export function answerDialogs(page, accept) {
  const seen = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    if (typeof accept === 'function' ? accept() : accept) dialog.accept(); else dialog.dismiss();
  });
  return seen;
}

// One page server and one browser for a test file, and withPage(options,
// body): a page opened for one test, its start-up requests marked, that must
// run without a page error or a content-policy violation.
export function usePages() {
  let server;
  let browser;
  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return async function withPage(options, body) {
    const page = await openPage(browser, server.origin, options);
    await page.evaluate(() => window.__bridge.markStartUp());
    try {
      await body(page);
      const problems = await page.evaluate(() => [...window.__bridge.violations, ...window.__bridge.errors]);
      assert.deepEqual([...problems, ...page.pageErrors], [], 'the page ran without errors or policy violations');
    } finally {
      await page.close();
    }
  };
}

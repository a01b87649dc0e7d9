// The page and the back end agree on one contract: the commands of the
// manifest are the dispatcher's, with the same arguments, and what the page
// tests stand in for the back end with (fixtureLibrary, playbackEvent, the
// devices reply) has the shape of what the real core sends: the same members,
// types and element counts. The real replies and events come from the test
// driver (tests/driver: the real core over the virtual devices), whose path
// ctest gives in PLUMORA_DRIVER.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, test } from 'node:test';
import { A, B, C, D, fixtureLibrary, frontend, manifest, playbackEvent } from './harness.mjs';

describe('commands', () => {
  test('the manifest names the commands of the dispatcher\'s table, each with the arguments it reads', () => {
    // Each entry of the table: {"name", task, [](...) { d.<kind>("argument") ... }}.
    const source = readFileSync(join(frontend, '..', 'src', 'bridge', 'dispatch.cpp'), 'utf8');
    const table = source.slice(source.indexOf('kCommands{{'));
    const dispatched = {};
    for (const entry of table.split(/\n {4}\{"/).slice(1)) {
      const name = entry.slice(0, entry.indexOf('"'));
      const reads = [...entry.matchAll(/\bd\.(\w+)(?:<[^>]*>)?\("(\w+)"/g)];
      dispatched[name] = {
        args: reads.map(([, , arg]) => arg),
        optional: reads.filter(([, kind]) => kind.startsWith('optional')).map(([, , arg]) => arg),
      };
    }
    assert.ok(Object.keys(dispatched).length > 20, 'the table was found');
    assert.deepEqual(manifest.commands, dispatched);
  });
});

// The driver: requests out, replies by id, events in arrival order.
class Driver {
  constructor(program, dataDir) {
    this.process = spawn(program, ['--data-dir', dataDir], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = [];
    this.events = [];
    this.nextId = 0;
    this.ended = new Promise((resolve) => this.process.on('exit', resolve));
    createInterface({ input: this.process.stdout }).on('line', (line) => {
      const message = JSON.parse(line);
      if (message.event) this.events.push(message);
      for (const wait of [...this.waiting]) {
        if (wait.match(message)) {
          this.waiting.splice(this.waiting.indexOf(wait), 1);
          wait.resolve(message);
        }
      }
    });
  }

  send(message) {
    this.process.stdin.write(`${JSON.stringify(message)}\n`);
  }

  // The first line from now on that `match` takes.
  next(match) {
    return new Promise((resolve) => this.waiting.push({ match, resolve }));
  }

  async call(command, args = {}) {
    this.nextId += 1;
    const id = this.nextId;
    const reply = this.next((message) => message.id === id);
    this.send({ id, window: 'main', command, args });
    const { ok, err } = await reply;
    assert.equal(err, undefined, `${command}: ${err}`);
    return ok;
  }

  // Lets the virtual devices play `frames` more.
  async advance(frames) {
    const done = this.next((message) => message.advanced === frames);
    this.send({ advance: frames });
    await done;
  }

  // Plays on until a playback event that `match` takes has come.
  async playUntil(match) {
    for (;;) {
      if (this.events.some((e) => e.event === 'playback' && match(e.payload))) return;
      await this.advance(480);
    }
  }

  async close() {
    this.process.stdin.end();
    await this.ended;
  }
}

// A 16-bit stereo WAV of a steady level, `seconds` long.
function wav(path, seconds) {
  const frames = Math.round(48000 * seconds);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames * 2; i += 1) data.writeInt16LE(8000, i * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(48000, 24);
  header.writeUInt32LE(48000 * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// The shape of a JSON value, as a union of the kinds seen at one place:
// { null, boolean, number, string } for those values, object: { member: union }
// (a member some objects lack has "absent" in its union), list: union of the
// elements (an array whose elements are all objects, all arrays or all one
// scalar type), tuple: [union of each position] (any other array; its length
// is part of its kind).
function shapeOf(value) {
  if (value === null) return { null: true };
  if (Array.isArray(value)) {
    const kinds = new Set(value.map((v) => (Array.isArray(v) ? 'array' : v === null ? 'null' : typeof v)));
    if (kinds.size <= 1) return { list: value.map(shapeOf).reduce(merge, {}) };
    return { [`tuple${value.length}`]: value.map(shapeOf) };
  }
  if (typeof value === 'object') {
    return { object: Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shapeOf(v)])) };
  }
  return { [typeof value]: true };
}

function merge(a, b) {
  const out = { ...a };
  for (const [kind, shape] of Object.entries(b)) {
    if (!(kind in out)) out[kind] = shape;
    else if (kind === 'list') out.list = merge(out.list, shape);
    else if (kind.startsWith('tuple')) out[kind] = out[kind].map((s, i) => merge(s, shape[i]));
    else if (kind === 'object') {
      const members = {};
      for (const name of new Set([...Object.keys(out.object), ...Object.keys(shape)])) {
        members[name] = merge(out.object[name] ?? { absent: true }, shape[name] ?? { absent: true });
      }
      out.object = members;
    }
  }
  return out;
}

// Where the fixture's shape has what the real one has not: every kind the
// fixture uses the back end sends too, an object has the same members, a
// tuple as many elements. A number the back end writes may be null (it
// writes a number that is not finite as null).
function differences(real, fixture, where = '') {
  const found = [];
  for (const [kind, shape] of Object.entries(fixture)) {
    if (kind === 'null' && real.number) continue;
    if (!(kind in real)) {
      found.push(`${where || 'the value'}: ${kind} in the fixture, ${Object.keys(real).join(' or ')} from the back end`);
    } else if (kind === 'list') {
      found.push(...differences(real.list, shape, `${where}[]`));
    } else if (kind.startsWith('tuple')) {
      shape.forEach((s, i) => found.push(...differences(real[kind][i], s, `${where}[${i}]`)));
    } else if (kind === 'object') {
      for (const name of new Set([...Object.keys(real.object), ...Object.keys(shape)])) {
        if (!(name in shape)) found.push(`${where}.${name}: sent by the back end, missing from the fixture`);
        else if (!(name in real.object)) found.push(`${where}.${name}: in the fixture, never sent by the back end`);
        else found.push(...differences(real.object[name], shape[name], `${where}.${name}`));
      }
    }
  }
  return found;
}

const assertSameShape = (real, fixtures, what) => {
  const problems = differences(real.reduce((u, v) => merge(u, shapeOf(v)), {}),
    fixtures.reduce((u, v) => merge(u, shapeOf(v)), {}));
  assert.deepEqual(problems, [], what);
};

describe('the page tests\' fixtures against the real back end', () => {
  const program = process.env.PLUMORA_DRIVER;
  const skip = program ? false : 'no test driver (PLUMORA_DRIVER, set by ctest)';
  if (skip && process.env.CI) throw new Error('PLUMORA_DRIVER is not set');
  let folder;
  let driver;
  before(async () => {
    if (skip) return;
    folder = mkdtempSync(join(tmpdir(), 'plumora-contract-'));
    mkdirSync(join(folder, 'sounds'));
    for (const id of [A, B, C, D]) wav(join(folder, 'sounds', `${id}.wav`), 2);
    writeFileSync(join(folder, 'library.json'), JSON.stringify(fixtureLibrary()));
    driver = new Driver(program, folder);
  });
  after(async () => {
    await driver?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  test('the library: its reply and its event have the fixture library\'s members and types', { skip }, async () => {
    const reply = await driver.call('library');
    const event = driver.next((message) => message.event === 'library');
    await driver.call('appearance', { dark: true });
    assertSameShape([reply, (await event).payload], [fixtureLibrary()], 'library');
  });

  test('the devices reply', { skip }, async () => {
    const reply = await driver.call('audio_devices');
    assertSameShape([reply], [[['Speakers', 'CABLE Input'], ['Microphone']]], 'audio_devices');
  });

  test('playback: the events of a session (playing, layered, paused, a queue, at rest) have playbackEvent\'s shape', { skip }, async () => {
    await driver.call('play', { id: A });
    await driver.playUntil(([, ids, , cursor, levels]) => ids.includes(A) && cursor && levels.length > 0);
    await driver.call('play', { id: B, layer: true });
    await driver.playUntil(([, ids]) => ids.includes(A) && ids.includes(B));
    await driver.call('transport', { action: 'pause' });
    await driver.playUntil(([paused]) => paused);
    await driver.call('transport', { action: 'stop-all' });
    await driver.call('start_playlist');
    await driver.playUntil(([, , queue]) => queue !== null);
    await driver.call('transport', { action: 'stop-all' });
    await driver.playUntil(([, ids, queue]) => ids.length === 0 && queue === null);
    const real = driver.events.filter((e) => e.event === 'playback').map((e) => e.payload);

    const fixtures = [
      playbackEvent(),
      playbackEvent({ paused: true }),
      playbackEvent({ ids: [A, B, A], cursor: { id: A, seconds: 1.5, length: 4 }, levels: [[A, 0.5], [B, 0.25]], mix: 0.75 }),
      playbackEvent({ ids: [A], queue: { number: 2, count: 5, id: A }, cursor: { id: A, seconds: 0, length: 4 } }),
      playbackEvent({ fade: null }),
    ];
    assertSameShape(real, fixtures, 'playback');
  });
});

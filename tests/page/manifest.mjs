// The page's manifest (frontend/manifest.txt): its scripts in load order, its
// other files, the back end's events, and its commands with their arguments
// (name -> { args: [names], optional: [names the page may leave out] }), as
// the build reads them too.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const frontend = resolve(dirname(fileURLToPath(import.meta.url)), '../../frontend');

const KINDS = { script: 'scripts', file: 'files', event: 'events' };

export function readManifest(path = resolve(frontend, 'manifest.txt')) {
  const manifest = { scripts: [], files: [], events: [], commands: {} };
  for (const raw of readFileSync(path, 'utf8').split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const [kind, name, ...rest] = line.split(/\s+/);
    if (kind === 'command' && name && !Object.hasOwn(manifest.commands, name)
        && rest.every((arg) => /^[a-z_]+\??$/.test(arg))) {
      manifest.commands[name] = {
        args: rest.map((arg) => arg.replace('?', '')),
        optional: rest.filter((arg) => arg.endsWith('?')).map((arg) => arg.slice(0, -1)),
      };
      continue;
    }
    if (!Object.hasOwn(KINDS, kind) || !name || rest.length > 0) throw new Error(`${path}: not an entry: ${raw}`);
    manifest[KINDS[kind]].push(name);
  }
  return manifest;
}

export const manifest = readManifest();

// index.html as the program serves it: the scripts' tags in place of the
// PAGE_SCRIPTS line, at its indentation (the build's packer does the same).
export function withScriptTags(html, scripts = manifest.scripts) {
  return html.replace(/^([ \t]*)<!-- PAGE_SCRIPTS -->/m, (_, indent) =>
    indent + scripts.map((name) => `<script src="${name}" defer></script>`).join(`\n${indent}`));
}

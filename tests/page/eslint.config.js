// Lint of the page (frontend/*.js), run by the test command from the top
// folder: npx --prefix tests/page eslint -c tests/page/eslint.config.js frontend
//
// Both windows load the scripts of frontend/manifest.txt as classic scripts:
// they share one global scope. Only i18n.js and core.js declare names in it
// (the names the scripts share); every other script keeps its names inside
// its own block. So each file is linted as the page sees it, all the texts in
// load order, as one script inside one function: a name one file uses and
// none defines is undefined, a function or variable nobody uses is unused, an
// assignment to an undeclared name leaks a global, a name two files declare
// is declared twice, and a view that declares a name outside its block is
// told so. Messages are reported on the file they belong to.

import js from '@eslint/js';
import globals from 'globals';
import fs from 'node:fs';
import path from 'node:path';
import { manifest } from './manifest.mjs';

// In the order both windows load them.
const PAGE_SCRIPTS = manifest.scripts;
const OPEN = '(function () {\n';
const CLOSE = '\n})();\n';

// The page's text as one script, and the lines of the files in it: where
// each starts and the line after its last (its text and the line break
// that joins it to the next).
function pageText(filename) {
  const dir = path.dirname(filename);
  let text = OPEN;
  let line = 1;
  const starts = {};
  const files = [];
  for (const name of PAGE_SCRIPTS) {
    const own = path.join(dir, name) === filename;
    const body = own ? null : fs.readFileSync(path.join(dir, name), 'utf8');
    starts[name] = { line: line + 1, own };
    text += (own ? fs.readFileSync(filename, 'utf8') : body) + '\n';
    line = text.split('\n').length - 1;
    files.push([starts[name].line, line + 1]);
  }
  return { text: text + CLOSE, starts, files };
}

const spans = new Map();

const classicPage = {
  meta: { name: 'plumora-classic-page' },
  preprocess(text, filename) {
    const name = path.basename(filename);
    if (!PAGE_SCRIPTS.includes(name)) return [text];
    const page = pageText(filename);
    const start = page.starts[name].line;
    const inSomeFile = (line) => page.files.some(([first, after]) => line >= first && line < after);
    spans.set(filename, { start, lines: text.split('\n').length, inSomeFile });
    return [page.text];
  },
  postprocess(messageLists, filename) {
    const span = spans.get(filename);
    const messages = messageLists.flat();
    if (!span) return messages;
    const out = [];
    for (const m of messages) {
      if (m.line === undefined) {
        out.push(m);
        continue;
      }
      let line = m.line - span.start + 1;
      if (line < 1 || line > span.lines) {
        // The other file's: reported there. A parse error in the frame
        // around the files (a brace left open) belongs to none, and it stops
        // the whole page from being checked: every file reports it.
        if (!m.fatal || span.inSomeFile(m.line)) continue;
        line = span.lines;
        m.message = `${m.message} (after the last script; a block left open?)`;
      }
      const moved = { ...m, line };
      if (m.endLine !== undefined) moved.endLine = Math.max(line, m.endLine - span.start + 1);
      delete moved.fix;
      delete moved.suggestions;
      out.push(moved);
    }
    return out;
  },
  supportsAutofix: false,
};

export default [
  {
    files: ['frontend/*.js'],
    processor: classicPage,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // The window shell's bridge (GTK shell; the page tests' harness).
        hostBridge: 'readonly',
      },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      ...js.configs.recommended.rules,
      'no-undef': 'error',
      'no-unused-vars': ['error', {
        vars: 'all',
        args: 'after-used',
        caughtErrors: 'none',
      }],
      'no-implicit-globals': 'error',
      'no-unreachable': 'error',
      'no-redeclare': 'error',
      'no-shadow-restricted-names': 'error',
      'no-use-before-define': ['error', { functions: false, classes: true, variables: false }],
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
      'no-constructor-return': 'error',
      'no-promise-executor-return': 'error',
      'array-callback-return': 'error',
    },
  },
  {
    // The scripts' top level, inside the one function the page is linted as.
    files: ['frontend/*.js'],
    ignores: ['frontend/i18n.js', 'frontend/core.js'],
    rules: {
      'no-restricted-syntax': ['error', {
        selector: 'Program > ExpressionStatement > CallExpression > FunctionExpression > BlockStatement'
          + ' > :matches(VariableDeclaration, FunctionDeclaration, ClassDeclaration)',
        message: 'A view keeps its names in its block; the names the scripts share are declared in core.js.',
      }],
    },
  },
];

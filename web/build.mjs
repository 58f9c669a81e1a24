// Builds the page's static files into the directory given (default: dist/):
// the page's own sources and the browser bundles that xterm.js and zmodem.js
// ship, with their licences. Nothing of it is loaded from elsewhere.
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] || join(here, 'dist'));
const modules = join(here, 'node_modules');
mkdirSync(out, { recursive: true });

const files = [
  [join(here, 'src', 'index.html'), 'index.html'],
  [join(here, 'src', 'korvante.js'), 'korvante.js'],
  [join(here, 'src', 'korvante.css'), 'korvante.css'],
  [join(modules, '@xterm', 'xterm', 'lib', 'xterm.js'), 'xterm.js'],
  [join(modules, '@xterm', 'xterm', 'css', 'xterm.css'), 'xterm.css'],
  [join(modules, '@xterm', 'addon-webgl', 'lib', 'addon-webgl.js'), 'addon-webgl.js'],
  [join(modules, 'zmodem.js', 'dist', 'zmodem.js'), 'zmodem.js'],
];
for (const [from, to] of files) copyFileSync(from, join(out, to));

const licences = [
  ['@xterm/xterm', join(modules, '@xterm', 'xterm', 'LICENSE')],
  ['@xterm/addon-webgl', join(modules, '@xterm', 'addon-webgl', 'LICENSE')],
  ['zmodem.js', join(modules, 'zmodem.js', 'LICENSE')],
];
const lock = JSON.parse(readFileSync(join(here, 'package-lock.json'), 'utf8'));
let text = '';
for (const [name, path] of licences) {
  const version = lock.packages['node_modules/' + name].version;
  text += '==== ' + name + ' ' + version + '\n\n' + readFileSync(path, 'utf8') + '\n';
}
writeFileSync(join(out, 'LICENSES.txt'), text);

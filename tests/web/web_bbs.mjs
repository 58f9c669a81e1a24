// The kit of the browser tests: a demo BBS of two nodes with the real
// transfer program, served by the guide's websockify front end
// (docs/examples/websockify.sh) from the build's page, and Debian's chromium
// driven by playwright-core. A test file calls skipReason() first: without
// chromium, websockify, socat or the built page its tests are skipped.
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { accessSync, constants, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const build = resolve(process.env.KORVANTE_BUILD_DIR || join(source, 'build'));
export const kWaitMs = 20000;  // how long a test waits for the door or the page

export function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {
      // not here
    }
  }
  return null;
}

const chromiumPath = onPath('chromium');

// Why this machine cannot run the browser tests, or null.
export function skipReason() {
  for (const tool of ['chromium', 'websockify', 'socat']) {
    if (!onPath(tool)) return tool + ' is missing';
  }
  if (!existsSync(join(build, 'web', 'index.html'))) return 'the page was not built (' + build + '/web)';
  if (!existsSync(join(source, 'web', 'node_modules', 'playwright-core'))) return 'playwright-core is missing';
  return null;
}

// A port of 127.0.0.1 that nothing listens on now.
function freePort() {
  return new Promise((res, rej) => {
    const server = createServer();
    server.once('error', rej);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => res(port));
    });
  });
}

function run(program, args) {
  const result = spawnSync(program, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(program + ' ' + args.join(' ') + ': ' + result.stderr);
  return result.stdout;
}

// Bytes 0 to 255 once each, then a fixed pseudo-random stream: every byte
// value, the ZMODEM and telnet specials among them, at every position.
export function allByteValues(size) {
  const bytes = Buffer.alloc(size);
  let x = 12345;
  for (let i = 0; i < size; ++i) {
    if (i < 256) {
      bytes[i] = i;
    } else {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      bytes[i] = x >>> 24;
    }
  }
  return bytes;
}

// USER.SL2's record of a caller: its counts and kilobytes (the offsets of
// tools/fixture/layout.h: 12-byte header, 256-byte records from number 1).
export function userTotals(dir, number) {
  const file = readFileSync(join(dir, 'data', 'USER.SL2'));
  const at = 12 + (number - 1) * 256;
  return {
    uploadKilobytes: file.readInt32LE(at + 220),
    uploadCount: file.readInt32LE(at + 224),
    downloadKilobytes: file.readInt32LE(at + 228),
    downloadCount: file.readInt32LE(at + 232),
  };
}

// A demo BBS of two nodes with the real transfer program: bbs.dir is its
// host directory, bbs.settings the values the examples take from the
// environment. files: { 'files/general/NAME': Buffer } added before the
// first call.
export function makeDemoBbs(files = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'korvante-web-'));
  for (const node of [1, 2]) {
    run(join(build, 'korvante-demo-bbs'), ['--out', dir, '--node', String(node), '--node-count', '2',
      '--bimodem', join(build, 'korvante-transfer'), ...(node === 2 ? ['--node-only'] : [])]);
  }
  for (const [path, bytes] of Object.entries(files)) writeFileSync(join(dir, path), bytes);
  return {
    dir,
    settings: {
      KORVANTE_LAUNCHER: join(build, 'korvante-node'),
      KORVANTE_SETTINGS: join(dir, 'door.env'),
      KORVANTE_CALLER: '1',
      KORVANTE_DRIVES: readFileSync(join(dir, 'door.args'), 'utf8').trim(),
      KORVANTE_NODES: join(dir, 'node1') + ' ' + join(dir, 'node2'),
      KORVANTE_LOG: join(dir, 'sysop.log'),
    },
    // Until the sysop's log has `count` ends of calls (korvante-node's line
    // once the door of a call has ended and its node is free).
    async waitCallEnds(count) {
      const path = join(dir, 'sysop.log');
      const ends = () => (existsSync(path) ? readFileSync(path, 'latin1').match(/ call end: /g) || [] : []).length;
      const deadline = Date.now() + kWaitMs;
      while (ends() < count) {
        if (Date.now() > deadline) throw new Error('calls ended: ' + ends() + ' of ' + count);
        await pause(50);
      }
    },
    bbsLog: () => (existsSync(join(dir, 'data', 'BBS.LOG')) ? readFileSync(join(dir, 'data', 'BBS.LOG'), 'latin1') : ''),
  };
}

// A program in a process group of its own, with its output kept; stop()
// ends the group (the program and every door it started).
export function startGroup(argv, env) {
  const log = [];
  const child = spawn(argv[0], argv.slice(1), { env: { ...process.env, ...env }, detached: true,
    stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => log.push(d.toString()));
  child.stderr.on('data', (d) => log.push(d.toString()));
  const ended = new Promise((res) => {
    child.once('exit', res);
    child.once('error', res);
  });
  return {
    log: () => log.join(''),
    async stop() {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await ended;
      // The doors of calls still open end with their connections.
      for (let i = 0; i < 100 && groupAlive(child.pid); ++i) await pause(50);
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // all ended
      }
    },
  };
}

// Until the page is served at url (fetch options in init).
export async function waitForPage(url, what, init = {}) {
  const deadline = Date.now() + kWaitMs;
  for (;;) {
    try {
      const answer = await fetch(url, init);
      if (answer.ok) return;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) throw new Error('the page is not served at ' + url + ': ' + what.log());
    await pause(100);
  }
}

export { freePort };

// The demo BBS behind the guide's websockify.sh: bbs.url is the page.
// stop() ends the bridge and every door it started.
export async function startBbs(files = {}) {
  const demo = makeDemoBbs(files);
  const port = await freePort();
  const bridge = startGroup(['sh', join(source, 'docs', 'examples', 'websockify.sh')], {
    ...demo.settings,
    KORVANTE_WEB_PORT: String(port),
    KORVANTE_WEB_LISTEN: '127.0.0.1',
    KORVANTE_WEB_PAGE: join(build, 'web'),
    KORVANTE_WEB_SOCKET: join(demo.dir, 'web.sock'),
  });
  const bbs = {
    ...demo,
    port,
    url: 'http://127.0.0.1:' + port + '/',
    bridgeLog: bridge.log,
    async stop() {
      await bridge.stop();
      rmSync(demo.dir, { recursive: true, force: true });
    },
  };
  try {
    await waitForPage(bbs.url, bridge);
  } catch (e) {
    await bbs.stop();
    throw e;
  }
  return bbs;
}

function groupAlive(pgid) {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
}

function pause(ms) {
  return new Promise((res) => setTimeout(res, ms));
}

// Debian's chromium, headless, with a profile of its own.
export async function launchBrowser() {
  const require = createRequire(join(source, 'web', 'package.json'));
  const { chromium } = require('playwright-core');
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

// One caller's tab: the page, its terminal's text as assistive technology
// reads it, and the keys.
export async function openCaller(context, bbs) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(bbs.url);
  const caller = {
    page,
    errors,
    screenText: () => page.locator('.xterm-accessibility-tree').innerText(),
    async waitText(text, timeout = kWaitMs) {
      try {
        await page.waitForFunction((t) => {
          const tree = document.querySelector('.xterm-accessibility-tree');
          return tree !== null && tree.innerText.includes(t);
        }, text, { timeout, polling: 100 });
      } catch (e) {
        throw new Error('"' + text + '" not on the screen:\n' + (await caller.screenText()) +
            '\nbridge: ' + bbs.bridgeLog());
      }
    },
    async type(text) {
      await page.locator('.xterm-helper-textarea').focus();
      await page.keyboard.type(text);
    },
    async press(key) {
      await page.locator('.xterm-helper-textarea').focus();
      await page.keyboard.press(key);
    },
    status: () => page.locator('#status').innerText(),
    // From the menu to the transfer program's download prompt (uploads to
    // UPLOADS), each name typed there and shown as "NAME  SIZE bytes", then
    // Enter, which starts the download.
    async chooseDownloads(files) {
      await caller.type('B');
      await caller.waitText('Enter Dir Name');
      await caller.type('UPLOADS');
      await caller.press('Enter');
      await caller.waitText('File to download');
      for (const [name, size] of files) {
        await caller.type(name);
        await caller.press('Enter');
        await caller.waitText(name.toUpperCase() + '  ' + size + ' bytes');
      }
      await caller.press('Enter');
    },
    // No uploads ("Upload nothing", or Enter as the prompt says), then back
    // at the door's menu.
    async finishTransfer(key = null) {
      await caller.waitText('Start your ZMODEM upload now');
      await page.locator('#upload').waitFor({ state: 'visible' });
      if (key) await caller.press(key);
      else await page.locator('#upload-none').click();
      await caller.waitText('Press [ENTER]:');
      await caller.press('Enter');
      await caller.waitText('Begin Bimodem Transfer');
    },
    async waitLost() {
      await page.waitForFunction(() =>
        document.getElementById('status').textContent.includes('connection to the BBS was lost'),
      null, { timeout: kWaitMs });
    },
  };
  return caller;
}

// ./run-demo.sh --web and --telnet: the demo BBS served on 127.0.0.1 until
// Ctrl-C, which stops everything the script started.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { build, freePort, kWaitMs, launchBrowser, openCaller, skipReason, source } from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

// run-demo.sh in a process group of its own, as a terminal's foreground job.
function startDemo(args) {
  const child = spawn('bash', [join(source, 'run-demo.sh'), ...args],
      { env: { ...process.env, KORVANTE_BUILD_DIR: build }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const waiters = [];
  const take = (d) => {
    output += d.toString();
    for (const w of waiters.splice(0)) w();
  };
  child.stdout.on('data', take);
  child.stderr.on('data', take);
  let exited = false;
  const ended = new Promise((res) => child.once('exit', (code, signal) => {
    exited = true;
    res({ code, signal });
  }));
  return {
    output: () => output,
    ended,
    async waitFor(text, ms = 240000) {
      const deadline = Date.now() + ms;
      while (!output.includes(text)) {
        assert.ok(Date.now() < deadline, 'run-demo.sh said no "' + text + '":\n' + output);
        await new Promise((res) => {
          waiters.push(res);
          setTimeout(res, 500);
        });
      }
    },
    demoDir: () => (/Demo BBS in (\S+) \(/.exec(output) || [])[1],
    ctrlC: () => process.kill(-child.pid, 'SIGINT'),
    // After a failed test: the script stops what it started, as at Ctrl-C.
    async stop() {
      if (exited) return;
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
      await ended;
    },
  };
}

function refused(port) {
  return new Promise((res) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      res(false);
    });
    socket.once('error', () => res(true));
  });
}

test('--web serves the demo BBS to a browser until Ctrl-C', { skip }, async () => {
  const port = await freePort();
  const demo = startDemo(['--web', String(port)]);
  const url = 'http://127.0.0.1:' + port + '/';
  let dir = null;
  try {
    await demo.waitFor('Open ' + url + ' in a web browser.');
    dir = demo.demoDir();
    const context = await browser.newContext({ acceptDownloads: true });
    const caller = await openCaller(context, { url, bridgeLog: demo.output });
    await caller.waitText('Begin');
    const download = caller.page.waitForEvent('download', { timeout: 60000 });
    await caller.chooseDownloads([['ANSI00.GIF', 4847]]);
    const arrived = await download;
    assert.ok(readFileSync(await arrived.path()).equals(readFileSync(join(dir, 'files', 'general', 'ANSI00.GIF'))));
    await caller.finishTransfer();
    assert.match(readFileSync(join(dir, 'data', 'BBS.LOG'), 'latin1'), / D\/L ANSI00\.GIF +Demo Caller/);

    // Ctrl-C with the caller still at the menu: the door ends its call too.
    demo.ctrlC();
    const end = await demo.ended;
    assert.equal(end.code, 0, demo.output());
    assert.match(demo.output(), /The demo BBS stopped\./);
    await caller.waitLost();
    assert.ok(await refused(port), 'nothing listens any more');
    const deadline = Date.now() + kWaitMs;
    while (!/call end/.test(readFileSync(join(dir, 'sysop.log'), 'latin1'))) {
      assert.ok(Date.now() < deadline, 'the door ended the call');
      await new Promise((res) => setTimeout(res, 100));
    }
    await context.close();
  } finally {
    await demo.stop();
    dir = dir || demo.demoDir();
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
});

test('--telnet serves the demo BBS to a terminal program until Ctrl-C', { skip }, async () => {
  const port = await freePort();
  const demo = startDemo(['--telnet', String(port)]);
  let dir = null;
  try {
    await demo.waitFor('telnet 127.0.0.1 ' + port);
    dir = demo.demoDir();
    // A raw caller: the door's telnet negotiation, then its menu.
    let seen = '';
    const socket = connect(port, '127.0.0.1');
    const closed = new Promise((res) => socket.once('close', res));
    socket.on('error', () => {});
    await new Promise((res, rej) => {
      const timer = setTimeout(() => rej(new Error('no menu: ' + seen)), kWaitMs);
      socket.on('data', (d) => {
        seen += d.toString('latin1');
        if (seen.includes('Begin Bimodem Transfer')) {
          clearTimeout(timer);
          res();
        }
      });
    });
    demo.ctrlC();
    const end = await demo.ended;
    assert.equal(end.code, 0, demo.output());
    await closed;  // the door hung up
    assert.ok(await refused(port), 'nothing listens any more');
  } finally {
    await demo.stop();
    dir = dir || demo.demoDir();
    if (dir) rmSync(dir, { recursive: true, force: true });
  }
});

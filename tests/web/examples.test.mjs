// The guide's systemd units and nginx site for web callers, run as they
// stand (with the test's paths, ports and demo BBS put in): the socket
// unit's ExecStart under systemd-socket-activate behind the websockify
// service's command, and the TLS proxy in front of the bridge, each with a
// browser calling through it.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  build, freePort, launchBrowser, makeDemoBbs, onPath, openCaller, skipReason, source, startBbs, startGroup,
  waitForPage,
} from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

const example = (name) => readFileSync(join(source, 'docs', 'examples', name), 'utf8');
// A unit's Key=value line.
function unitValue(unit, key) {
  const line = unit.split('\n').find((l) => l.startsWith(key + '='));
  assert.ok(line, key + ' in the unit');
  return line.slice(key.length + 1);
}

let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
});

// A download of a demo file through the page, byte for byte.
async function downloadThrough(context, url, log, bbsDir) {
  const caller = await openCaller(context, { url, bridgeLog: log });
  await caller.waitText('Begin');
  const download = caller.page.waitForEvent('download', { timeout: 60000 });
  await caller.chooseDownloads([['ANSI00.GIF', 4847]]);
  const arrived = await download;
  assert.ok(readFileSync(await arrived.path()).equals(readFileSync(join(bbsDir, 'files', 'general', 'ANSI00.GIF'))));
  await caller.finishTransfer();
}

const systemdSkip = skip || (!onPath('systemd-socket-activate') && 'systemd-socket-activate is missing');
test('the systemd units pass systemd\'s check and serve a browser caller', { skip: systemdSkip }, async () => {
  const socket = example('korvante-web.socket');
  const service = example('korvante-web@.service');
  const bridge = example('korvante-websockify.service');
  assert.equal(unitValue(socket, 'Accept'), 'yes');
  assert.equal(unitValue(service, 'StandardInput'), 'socket');
  assert.equal(unitValue(service, 'Environment'), 'KORVANTE_TELNET=0');
  const socketPath = unitValue(socket, 'ListenStream');
  assert.ok(unitValue(bridge, 'ExecStart').includes('--unix-target=' + socketPath));
  const demo = makeDemoBbs();
  const units = mkdtempSync(join(tmpdir(), 'korvante-units-'));
  try {
    if (onPath('systemd-analyze')) {
      writeFileSync(join(units, 'korvante-web.socket'), socket);
      writeFileSync(join(units, 'korvante-web@.service'), service);
      writeFileSync(join(units, 'korvante-websockify.service'), bridge);
      const verify = spawnSync('systemd-analyze', ['verify', './korvante-web.socket', './korvante-web@.service',
        './korvante-websockify.service'], { cwd: units, encoding: 'utf8' });
      // What is installed by the guide's steps only (the launcher, the
      // page) is the one thing systemd may find missing here.
      const complaints = (verify.stdout + verify.stderr).split('\n')
          .filter((l) => l !== '' && !l.includes('/usr/local/'));
      assert.deepEqual(complaints, []);
    }
    // The units' commands with the test's BBS, socket and port.
    const s = demo.settings;
    const put = (command) => command
        .replace('/usr/local/bin/korvante-node', s.KORVANTE_LAUNCHER)
        .replace('--user Guest', '--user ' + s.KORVANTE_CALLER)
        .replace('/etc/korvante/door.env', s.KORVANTE_SETTINGS)
        .replace('/CD', s.KORVANTE_DRIVES)
        .replace('/srv/bbs/node1 /srv/bbs/node2', s.KORVANTE_NODES)
        .replace('/usr/local/share/korvante/web', join(build, 'web'))
        .replace(socketPath, join(demo.dir, 'web.sock'));
    const port = await freePort();
    const door = startGroup(['systemd-socket-activate', '--accept', '--inetd', '--listen=' + join(demo.dir, 'web.sock'),
      '-E', unitValue(service, 'Environment'), ...put(unitValue(service, 'ExecStart')).split(' ')],
    { KORVANTE_LOG: s.KORVANTE_LOG });
    const command = put(unitValue(bridge, 'ExecStart')).replace('127.0.0.1:8023', '127.0.0.1:' + port);
    const websockify = startGroup(command.split(' '), {});
    const log = () => door.log() + websockify.log();
    try {
      const url = 'http://127.0.0.1:' + port + '/';
      await waitForPage(url, { log });
      const context = await browser.newContext({ acceptDownloads: true });
      await downloadThrough(context, url, log, demo.dir);
      await context.close();
      assert.match(demo.bbsLog(), / D\/L ANSI00\.GIF/);
    } finally {
      await websockify.stop();
      await door.stop();
    }
  } finally {
    rmSync(units, { recursive: true, force: true });
    rmSync(demo.dir, { recursive: true, force: true });
  }
});

const tlsSkip = skip || (!onPath('nginx') && 'nginx is missing') || (!onPath('openssl') && 'openssl is missing');
test('the nginx site brings a browser caller to the bridge over TLS', { skip: tlsSkip }, async () => {
  const bbs = await startBbs();
  const dir = mkdtempSync(join(tmpdir(), 'korvante-tls-'));
  let nginx = null;
  try {
    const key = join(dir, 'key.pem');
    const cert = join(dir, 'cert.pem');
    const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj',
      '/CN=127.0.0.1', '-keyout', key, '-out', cert], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    const tlsPort = await freePort();
    const httpPort = await freePort();
    // The site as the guide shows it, on the test's ports, certificate and
    // bridge, on 127.0.0.1 alone.
    const site = example('korvante-web.nginx')
        .replace(/\tlisten \[::\]:[0-9]+( ssl)?;\n/g, '')
        .replace('listen 443 ssl;', 'listen 127.0.0.1:' + tlsPort + ' ssl;')
        .replace('listen 80;', 'listen 127.0.0.1:' + httpPort + ';')
        .replace('/etc/letsencrypt/live/bbs.example.org/fullchain.pem', cert)
        .replace('/etc/letsencrypt/live/bbs.example.org/privkey.pem', key)
        .replace('http://127.0.0.1:8023', 'http://127.0.0.1:' + bbs.port);
    assert.match(site, new RegExp('listen 127\\.0\\.0\\.1:' + tlsPort + ' ssl;'));
    // Everything of nginx's own in the scratch directory; responses are
    // never buffered to files, so the workers need no directory of theirs.
    writeFileSync(join(dir, 'nginx.conf'), 'pid ' + join(dir, 'nginx.pid') + ';\nerror_log ' + join(dir, 'error.log') +
        ';\nevents {}\nhttp {\naccess_log off;\nproxy_max_temp_file_size 0;\n' +
        ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi'].map((t) => t + '_temp_path ' + join(dir, t) + ';\n').join('') +
        site + '}\n');
    nginx = startGroup(['nginx', '-p', dir, '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf'), '-g',
      'daemon off;'], {});
    const url = 'https://127.0.0.1:' + tlsPort + '/';
    const log = () => nginx.log() + bbs.bridgeLog();
    // Node's fetch trusts no self-signed certificate: plain HTTP shows the
    // proxy is up, and must send the caller on to HTTPS.
    const deadline = Date.now() + 20000;
    for (;;) {
      try {
        const plain = await fetch('http://127.0.0.1:' + httpPort + '/', { redirect: 'manual' });
        assert.equal(plain.status, 301);
        assert.match(plain.headers.get('location'), /^https:\/\//);
        break;
      } catch (e) {
        if (e instanceof assert.AssertionError) throw e;
        assert.ok(Date.now() < deadline, 'nginx answers: ' + log());
        await new Promise((res) => setTimeout(res, 100));
      }
    }
    const context = await browser.newContext({ acceptDownloads: true, ignoreHTTPSErrors: true });
    await downloadThrough(context, url, log, bbs.dir);
    await context.close();
    assert.match(bbs.bbsLog(), / D\/L ANSI00\.GIF/);
  } finally {
    if (nginx) await nginx.stop();
    await bbs.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});

// Browser callers on the BBS's two nodes: a third hears the busy line, and a
// tab closed in the middle of a transfer hangs up, freeing its node with the
// bookkeeping of the call kept.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, beforeEach, test } from 'node:test';
import { allByteValues, launchBrowser, openCaller, skipReason, startBbs, userTotals } from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

// Each test has a BBS of its own, so no call of another test holds a node.
let bbs;
let browser;
before(async () => {
  if (!skip) browser = await launchBrowser();
});
beforeEach(async () => {
  if (!skip) bbs = await startBbs({ 'files/general/BIG.BIN': allByteValues(16 << 20) });
});
afterEach(async () => {
  if (bbs) await bbs.stop();
  bbs = null;
});
after(async () => {
  if (browser) await browser.close();
});

// Both nodes answer a new tab each: none is left taken.
async function bothNodesFree(context) {
  const first = await openCaller(context, bbs);
  await first.waitText('Begin');
  const second = await openCaller(context, bbs);
  await second.waitText('Begin');
  await first.page.close();
  await second.page.close();
}

test('a third tab on two nodes hears the busy line', { skip }, async () => {
  const context = await browser.newContext();
  const one = await openCaller(context, bbs);
  await one.waitText('Begin');
  const two = await openCaller(context, bbs);
  await two.waitText('Begin');
  const three = await openCaller(context, bbs);
  await three.waitText('All nodes are busy.  Please call again later.');
  await three.waitLost();
  // Closing a tab hangs up: the node is free for the next call.
  await one.page.close();
  await bbs.waitCallEnds(1);
  await three.page.reload();
  await three.waitText('Begin');
  await context.close();
});

test('a tab closed in the middle of a download frees its node and keeps the call\'s bookkeeping', { skip }, async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  // A whole transfer first: logged and credited.
  const small = caller.page.waitForEvent('download', { timeout: 60000 });
  await caller.chooseDownloads([['ANSI00.GIF', 4847]]);
  const arrived = await small;
  assert.ok(readFileSync(await arrived.path()).equals(readFileSync(join(bbs.dir, 'files', 'general', 'ANSI00.GIF'))));
  await caller.finishTransfer();
  assert.equal(userTotals(bbs.dir, 1).downloadCount, 1);

  // Then a big one, and the tab is closed while it arrives.
  await caller.chooseDownloads([['BIG.BIN', 16777216]]);
  await caller.page.waitForFunction(() => {
    const m = /^([0-9.]+) MB of/.exec(document.getElementById('transfer-figures').textContent);
    return m !== null && Number(m[1]) >= 1;
  }, null, { timeout: 60000, polling: 50 });
  await caller.page.close();

  // The hang-up reaches the door: its call ends, the node is free again.
  await bbs.waitCallEnds(1);
  assert.match(readFileSync(join(bbs.dir, 'sysop.log'), 'latin1'), /call end: the door's exit code 0/);
  await bothNodesFree(context);
  // The first transfer stays logged and credited; the broken one adds nothing.
  const log = bbs.bbsLog();
  assert.equal(log.match(/ D\/L ANSI00\.GIF/g).length, 1, log);
  assert.doesNotMatch(log, /BIG\.BIN/);
  const totals = userTotals(bbs.dir, 1);
  assert.equal(totals.downloadCount, 1);
  assert.equal(totals.downloadKilobytes, 4);
  await context.close();
});

// Downloads in a real browser: the transfer program's ZMODEM send arrives
// as the browser's download, byte for byte, with its progress shown, and
// the door logs and credits it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { allByteValues, launchBrowser, openCaller, skipReason, startBbs, userTotals } from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

const content = allByteValues(1 << 20);
let bbs;
let browser;
before(async () => {
  if (skip) return;
  bbs = await startBbs({ 'files/general/ALLBYTES.BIN': content, 'files/general/BIG.BIN': allByteValues(16 << 20) });
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (bbs) await bbs.stop();
});

test('a 1 MB file of every byte value arrives as a browser download, logged and credited', { skip }, async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  // Every figure the progress line shows, kept as the page shows it.
  await caller.page.evaluate(() => {
    window.seenFigures = [];
    const figures = document.getElementById('transfer-figures');
    new MutationObserver(() => window.seenFigures.push(
        document.getElementById('transfer-name').textContent + ': ' + figures.textContent))
        .observe(figures, { childList: true, characterData: true, subtree: true });
  });
  const download = caller.page.waitForEvent('download', { timeout: 60000 });
  await caller.chooseDownloads([['allbytes.bin', 1048576]]);
  const arrived = await download;
  assert.equal(arrived.suggestedFilename(), 'ALLBYTES.BIN');
  const bytes = readFileSync(await arrived.path());
  assert.equal(bytes.length, content.length);
  assert.ok(bytes.equals(content), 'the download has the file\'s bytes');
  const seen = await caller.page.evaluate(() => window.seenFigures);
  assert.ok(seen.some((s) => /^ALLBYTES\.BIN: [0-9.]+ (KB|MB|bytes) of 1\.0 MB, [0-9.]+ (KB|MB|bytes)\/s$/.test(s)),
      'progress with name, bytes and rate: ' + seen.slice(0, 3).join(' | '));
  // The transfer program goes on to the uploads; the page offers them.
  await caller.waitText('1 file sent.');
  await caller.finishTransfer();
  assert.match(bbs.bbsLog(), / D\/L ALLBYTES\.BIN +Demo Caller/);
  const totals = userTotals(bbs.dir, 1);
  assert.equal(totals.downloadCount, 1);
  assert.equal(totals.downloadKilobytes, 1024);
  assert.deepEqual(caller.errors, []);
  await context.close();
});

test('the cancel button stops a download: nothing arrives, nothing is credited', { skip }, async () => {
  const context = await browser.newContext({ acceptDownloads: true });
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  const before = userTotals(bbs.dir, 1);
  let downloads = 0;
  caller.page.on('download', () => ++downloads);
  await caller.chooseDownloads([['BIG.BIN', 16777216]]);
  await caller.page.waitForFunction(() => /^[0-9.]+ (KB|MB) of 16\.0 MB/.test(
      document.getElementById('transfer-figures').textContent), null, { timeout: 60000, polling: 50 });
  await caller.page.locator('#transfer-cancel').click();
  assert.equal(await caller.status(), 'Transfer cancelled.');
  assert.ok(await caller.page.locator('#transfer').isHidden());
  // The transfer program takes the cancel and goes on to the uploads, and
  // the data still on the way when it did never reaches the screen (random
  // bytes would show as replacement characters); Enter there uploads nothing.
  await caller.waitText('Start your ZMODEM upload now');
  const screen = await caller.screenText();
  assert.match(screen, /0 files sent\./);
  assert.doesNotMatch(screen, /\uFFFD/, 'no binary garbage on the screen:\n' + screen);
  await caller.finishTransfer('Enter');
  assert.equal(downloads, 0);
  assert.doesNotMatch(bbs.bbsLog(), /BIG\.BIN/);
  assert.deepEqual(userTotals(bbs.dir, 1), before);
  assert.deepEqual(caller.errors, []);
  await context.close();
});

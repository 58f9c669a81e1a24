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
  bbs = await startBbs({ 'files/general/ALLBYTES.BIN': content });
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
  await caller.type('B');
  await caller.waitText('Enter Dir Name');
  // A typing slip taken back with Backspace.
  await caller.type('UPLOADX');
  await caller.press('Backspace');
  await caller.type('S');
  await caller.press('Enter');
  await caller.waitText('File to download');
  await caller.type('allbytes.bin');
  await caller.press('Enter');
  await caller.waitText('ALLBYTES.BIN  1048576 bytes');
  const download = caller.page.waitForEvent('download', { timeout: 60000 });
  await caller.press('Enter');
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
  await caller.waitText('Start your ZMODEM upload now');
  await caller.page.locator('#upload').waitFor({ state: 'visible' });
  await caller.page.locator('#upload-none').click();
  await caller.waitText('Press [ENTER]:');
  await caller.press('Enter');
  await caller.waitText('Begin Bimodem Transfer');
  assert.match(bbs.bbsLog(), / D\/L ALLBYTES\.BIN +Demo Caller/);
  const totals = userTotals(bbs.dir, 1);
  assert.equal(totals.downloadCount, 1);
  assert.equal(totals.downloadKilobytes, 1024);
  assert.deepEqual(caller.errors, []);
  await context.close();
});

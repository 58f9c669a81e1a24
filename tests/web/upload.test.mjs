// Uploads in a real browser: at the transfer program's upload prompt the
// page offers a file picker; the file is stored, logged, credited and listed
// with the description typed in the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { allByteValues, launchBrowser, openCaller, skipReason, startBbs, userTotals } from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

let bbs;
let browser;
before(async () => {
  if (skip) return;
  bbs = await startBbs();
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (bbs) await bbs.stop();
});

test('a file from the picker is stored, logged, credited and listed with its description', { skip }, async () => {
  const content = allByteValues(300000);
  const context = await browser.newContext();
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  await caller.type('B');
  await caller.waitText('Enter Dir Name');
  // A typing slip taken back with Backspace.
  await caller.type('UPLOADX');
  await caller.press('Backspace');
  await caller.type('S');
  await caller.press('Enter');
  await caller.waitText('File to download');
  await caller.press('Enter');
  await caller.waitText('Start your ZMODEM upload now');
  const picker = caller.page.locator('#upload-files');
  await picker.waitFor({ state: 'visible' });
  await picker.setInputFiles({ name: 'WEBUP.BIN', mimeType: 'application/octet-stream', buffer: content });
  await caller.waitText('1 file received.');
  await caller.waitText('Enter Description for');
  await caller.type('Sent from the web page');
  await caller.press('Enter');
  await caller.waitText('Press [ENTER]:');
  await caller.press('Enter');
  await caller.waitText('Begin Bimodem Transfer');

  const stored = readFileSync(join(bbs.dir, 'files', 'uploads', 'WEBUP.BIN'));
  assert.ok(stored.equals(content), 'the stored file has the picked file\'s bytes');
  assert.match(bbs.bbsLog(), / U\/L WEBUP\.BIN +Demo Caller/);
  const totals = userTotals(bbs.dir, 1);
  assert.equal(totals.uploadCount, 1);
  assert.equal(totals.uploadKilobytes, Math.floor(content.length / 1024));

  // The new-files list shows it, page by page, with its description.
  await caller.type('N');
  for (let pages = 0; ; ++pages) {
    assert.ok(pages < 40, 'the upload is in the new-files list');
    await caller.page.waitForFunction(() => {
      const text = document.querySelector('.xterm-accessibility-tree').innerText;
      return text.includes('--more--') || text.includes('Press [ENTER]:');
    }, null, { timeout: 20000 });
    const screen = await caller.screenText();
    if (/WEBUP\.BIN .*Sent from the web page/.test(screen)) break;
    assert.ok(!screen.includes('Press [ENTER]:'), 'the list ended without the upload:\n' + screen);
    await caller.type('x');
    await caller.page.waitForFunction((before) =>
      document.querySelector('.xterm-accessibility-tree').innerText !== before, screen, { timeout: 20000 });
  }
  assert.deepEqual(caller.errors, []);
  await context.close();
});

test('a file dropped on the page goes up too', { skip }, async () => {
  const content = Buffer.from('Dropped on the page.\r\n');
  const context = await browser.newContext();
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  await caller.type('B');
  await caller.waitText('Enter Dir Name');
  await caller.type('UPLOADS');
  await caller.press('Enter');
  await caller.waitText('File to download');
  await caller.press('Enter');
  await caller.waitText('Start your ZMODEM upload now');
  await caller.page.locator('#drop-zone').waitFor({ state: 'visible' });
  // What the browser hands the page when a file is dropped on it.
  await caller.page.evaluate((text) => {
    const files = new DataTransfer();
    files.items.add(new File([text], 'DROPPED.TXT', { type: 'text/plain' }));
    const zone = document.getElementById('drop-zone');
    zone.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: files }));
    zone.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: files }));
  }, content.toString());
  await caller.waitText('1 file received.');
  await caller.waitText('Enter Description for');
  await caller.type('Dropped');
  await caller.press('Enter');
  await caller.waitText('Press [ENTER]:');
  await caller.press('Enter');
  await caller.waitText('Begin Bimodem Transfer');
  assert.ok(readFileSync(join(bbs.dir, 'files', 'uploads', 'DROPPED.TXT')).equals(content));
  assert.match(bbs.bbsLog(), / U\/L DROPPED\.TXT +Demo Caller/);
  assert.deepEqual(caller.errors, []);
  await context.close();
});

// The page in a real browser against the real door behind the real bridge:
// the main menu in the page's accessible text, the keys, the PC's glyphs and
// a lost connection said as such.
import assert from 'node:assert/strict';
import { appendFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser, openCaller, skipReason, startBbs } from './web_bbs.mjs';

const skip = skipReason() || false;
if (skip) console.log('WEB TESTS SKIPPED: ' + skip);

let bbs;
let browser;
before(async () => {
  if (skip) return;
  bbs = await startBbs();
  // A help file of code page 437 box characters and blocks.
  const help = join(bbs.dir, 'text', 'GLYPHS.HLP');
  writeFileSync(help, Buffer.concat([
    Buffer.from([0xc9, 0xcd, 0xcd, 0xcd, 0xbb]), Buffer.from(' Box\r\n'),
    Buffer.from([0xba, 0xdb, 0xb2, 0xb1, 0xb0, 0xba]), Buffer.from(' Blocks\r\n'),
    Buffer.from([0xc8, 0xcd, 0xcd, 0xcd, 0xbc]), Buffer.from(' End\r\n'),
  ]));
  appendFileSync(join(bbs.dir, 'door.env'), 'KORVANTE_HELP=' + help + '\n');
  browser = await launchBrowser();
});
after(async () => {
  if (browser) await browser.close();
  if (bbs) await bbs.stop();
});

test('the page shows the main menu in its accessible text', { skip }, async () => {
  const context = await browser.newContext();
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  const text = await caller.screenText();
  for (const item of ['Begin', 'New', 'Help', 'Quit']) assert.match(text, new RegExp(item));
  assert.equal(await caller.status(), 'Connected.');
  // The terminal's rows are a list that a screen reader reads.
  assert.ok(await caller.page.locator('.xterm-accessibility-tree').count() > 0);
  assert.deepEqual(caller.errors, []);
  await context.close();
});

test('keys choose New, answer and stop a "--more--", and arrows and Escape work the menu', { skip }, async () => {
  // A caller without a previous call: every file is new, pages of them. The
  // call before this one keeps its date at its end, so it must be over first.
  await bbs.waitCallEnds(1);
  rmSync(join(bbs.dir, 'data', 'KORVANTE.CAL'), { force: true });
  const context = await browser.newContext();
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin Bimodem Transfer');
  // Right from Begin is New; Enter chooses it.
  await caller.press('ArrowRight');
  await caller.waitText('New Files');
  await caller.press('Enter');
  await caller.waitText('--more--');
  const firstPage = await caller.screenText();
  // A key answers the pause and the list goes on to its next page.
  await caller.type('x');
  await caller.page.waitForFunction((before) => {
    const tree = document.querySelector('.xterm-accessibility-tree');
    return tree.innerText !== before && tree.innerText.includes('--more--');
  }, firstPage, { timeout: 20000 });
  // A key and Ctrl-C right behind it, typed in one moment (through the
  // terminal's own key handling), reach the door together: the key answers
  // the pause and Ctrl-C stops the list at its next line.
  await caller.page.evaluate(() => {
    const keys = document.querySelector('.xterm-helper-textarea');
    const key = (type, init) => keys.dispatchEvent(new KeyboardEvent(type, { bubbles: true, cancelable: true, ...init }));
    key('keydown', { key: 'x', code: 'KeyX', keyCode: 88 });
    key('keypress', { key: 'x', code: 'KeyX', charCode: 120, keyCode: 120 });
    key('keydown', { key: 'c', code: 'KeyC', keyCode: 67, ctrlKey: true });
  });
  await caller.waitText('^C');
  await caller.waitText('Press [ENTER]:');
  await caller.press('Enter');
  // The menu comes back on New; Left is Begin, Left again wraps to Quit.
  await caller.waitText('New Files List');
  await caller.press('ArrowLeft');
  await caller.waitText('Begin Bimodem Transfer');
  await caller.press('ArrowLeft');
  await caller.waitText('Quit to');
  // A lone Escape chooses Quit.
  await caller.press('Escape');
  await caller.waitText('Transfer statistic for this session:');
  await caller.waitText('Press [ENTER]:');
  await caller.press('Enter');
  // The door has ended the call: the page says the line is gone.
  await caller.waitLost();
  assert.deepEqual(caller.errors, []);
  await context.close();
});

test('box characters and blocks arrive as the PC draws them', { skip }, async () => {
  const context = await browser.newContext();
  const caller = await openCaller(context, bbs);
  await caller.waitText('Begin');
  await caller.type('H');
  await caller.waitText('Blocks');
  const text = await caller.screenText();
  assert.match(text, /╔═══╗ Box/);
  assert.match(text, /║█▓▒░║ Blocks/);
  assert.match(text, /╚═══╝ End/);
  await context.close();
});

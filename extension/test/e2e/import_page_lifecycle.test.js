'use strict';
// The import page in chromium as a person meets it around the program's life: a reload keeps a program
// started for the page, a page gone for good ends it; refusals read as sentences with advice; the result
// names the save folder and opens it; a page left over from a crashed program says to reopen it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { programMissing, programHome, startProgram, waitFor } = require('../support/program.js');
const { writeTakeout, manyRecords, zipBytes } = require('../support/takeout.js');
const { programWithBrowser, openImportPage, dropFile, rowsShown, statusText, waitForStatus, setProgramLanguage } =
  require('../support/import_page.js');

const missing = programMissing();
const SHOTS = process.env.QUILLET_IMPORT_SHOTS;  // a folder: the states below are also kept as screenshots

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + '.png'), fullPage: true });
}

test('a program started for the import page outlives a reload and ends once the page is gone',
  { skip: missing || false, timeout: 300000 }, async (t) => {
    const home = await programHome({ LANGUAGE: 'ja', QUILLET_STARTED_FOR_IMPORT: '1' });
    home.env.QUILLET_TEST_PICK_ZIP = writeTakeout(path.join(home.root, 'takeout.zip'));
    const { program, browser } = await programWithBrowser(t, home);
    const { page } = await openImportPage(browser.context, home);
    const pinged = () => page.waitForResponse((r) => r.url().includes('/import/api/ping'));
    let ping = pinged();
    await page.reload();
    await ping;
    // Longer than the program waits for a reloaded page to come back.
    await new Promise((r) => setTimeout(r, 8000));
    assert.equal(program.child.exitCode, null, 'the program still runs after the reload');
    await page.click('#drop');
    await waitFor(async () => (await rowsShown(page)).length === 4, 30000, 'the list after the reload');

    await page.goto('about:blank');
    const code = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('running'), 60000))]);
    assert.equal(code, 0, 'the program ended on its own once its page was gone');
  });

test('the import page tells a person what happened, in words, and where the files went',
  { skip: missing || false, timeout: 600000 }, async (t) => {
    const home = await programHome({ LANGUAGE: 'ja' });
    // The file manager, played by a script that notes what it was asked to open.
    const bin = path.join(home.root, 'bin');
    fs.mkdirSync(bin);
    const opened = path.join(home.root, 'opened.txt');
    fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o755 });
    home.env.PATH = bin + ':' + home.env.PATH;
    const run = await programWithBrowser(t, home);
    const { browser } = run;
    const whole = fs.readFileSync(writeTakeout(path.join(home.root, 'takeout.zip')));

    await t.test('broken, empty, unrelated and Gemini-less archives each say what is wrong and what to do', async () => {
      const { page } = await openImportPage(browser.context, home);
      const cases = [
        ['takeout-001.zip', whole.subarray(0, Math.floor(whole.length / 2)),
          /^このファイルは ZIP ではないか、ダウンロードが途中で終わっています。/, 'not_a_zip'],
        ['empty.zip', Buffer.concat([Buffer.from([0x50, 0x4b, 5, 6]), Buffer.alloc(18)]), /^この ZIP は空です。/, 'empty'],
        ['photos.zip', zipBytes([{ name: 'IMG_0001.jpg', data: 'jpeg' }, { name: 'readme.txt', data: 'hi' }]),
          /^この ZIP はチャットのエクスポートではありません/, 'unrelated'],
        ['takeout-youtube.zip', zipBytes([{ name: 'Takeout/YouTube/history.html', data: '<html></html>' }]),
          /フォルダ「Takeout\/マイ アクティビティ\/Gemini アプリ\/」で探しました/, 'no_gemini']
      ];
      for (const [name, bytes, sentence, label] of cases) {
        await dropFile(page, name, bytes);
        await waitForStatus(page, sentence);
        assert.doesNotMatch(await statusText(page), /不明|not_a_zip|archive_empty|not_an_export/);
        // A refused archive lists nothing, so it has no count line either.
        if (label !== 'no_gemini') assert.equal(await page.textContent('#count'), '');
        await shot(page, 'error_' + label + '_ja');
      }
      setProgramLanguage(home, 'en');
      try {
        await page.evaluate(() => window.dispatchEvent(new Event('focus')));
        await dropFile(page, 'takeout-001.zip', whole.subarray(0, Math.floor(whole.length / 2)));
        await waitForStatus(page, /^This file is not a ZIP archive, or its download did not finish\./);
        await shot(page, 'error_not_a_zip_en');
      } finally {
        setProgramLanguage(home, 'ja');
        await page.close();
      }
    });

    // Dropped on the page that just refused four archives: the refusals leave nothing behind that stops it.
    await t.test('the result names the save folder and opens it; the count line follows the run', async () => {
      const { page } = await openImportPage(browser.context, home);
      await dropFile(page, 'two.zip', fs.readFileSync(writeTakeout(path.join(home.root, 'two.zip'), manyRecords(2, 'e'))));
      await waitFor(async () => (await rowsShown(page)).length === 2, 30000, 'two conversations');
      assert.match(await page.textContent('#count'), /^会話 2 件中 2 件を選択中 ／ 概算 \d+KB/);
      await page.click('#start');
      await waitForStatus(page, new RegExp('保存先: ' + home.saveRoot.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '(?: |$)'));
      // Nothing is selected after the run, so nothing is estimated (the unplaced files are written already).
      assert.equal(await page.textContent('#count'), '会話 2 件中 0 件を選択中');
      assert.equal(await page.isVisible('#openfolder'), true);
      assert.equal(await page.textContent('#openfolder'), 'フォルダを開く');
      await shot(page, 'result_folder_ja');
      await page.click('#openfolder');
      await waitFor(() => fs.existsSync(opened), 15000, 'the file manager');
      assert.equal(fs.readFileSync(opened, 'utf8'), home.saveRoot);
      await page.close();
    });

    await t.test('after a crash and a new start, the open page says to reopen it instead of failing every row', async () => {
      const { page } = await openImportPage(browser.context, home);
      await dropFile(page, 'three.zip', fs.readFileSync(writeTakeout(path.join(home.root, 'three.zip'), manyRecords(3, 'f'))));
      await waitFor(async () => (await rowsShown(page)).length === 3, 30000, 'three conversations');
      run.program.kill();
      await run.program.exited;
      run.program = await startProgram(home);
      // The page learns of it at its next sign of life (a ping, or the window's focus).
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitForStatus(page, /^Quillet が起動し直したため、このページからは操作できません。/);
      await shot(page, 'restarted_ja');
      await page.click('#start');
      await waitForStatus(page, /^会話 0 件を保存 \/ 1 件は失敗 Quillet が起動し直したため/);
      await page.close();
    });
  });

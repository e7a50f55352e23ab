'use strict';
// The import page in chromium against the real program: an archive in through the chooser route or
// a drop, the list, the selection, conversion with the extension's converter, the saves on disk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { programMissing, programHome, waitFor, freePort } = require('../support/program.js');
const { writeTakeout, writeChatgptExport, manyRecords, STANDARD_RECORDS } = require('../support/takeout.js');
const { programWithBrowser, openImportPage, dropFile, rowsShown, statusText, waitForStatus, savedHtml, setProgramLanguage } =
  require('../support/import_page.js');

const missing = programMissing();

test('the import page with the real program', { skip: missing || false, timeout: 600000 }, async (t) => {
  const home = await programHome({ LANGUAGE: 'ja' });
  const picked = writeTakeout(path.join(home.root, 'takeout.zip'));
  home.env.QUILLET_TEST_PICK_ZIP = picked;
  const run = await programWithBrowser(t, home);
  const { browser } = run;
  const open = () => openImportPage(browser.context, home);
  /** A page with an archive of `count` generated conversations dropped on it and listed. */
  const openWithConversations = async (name, count, prefix) => {
    const file = writeTakeout(path.join(home.root, name), manyRecords(count, prefix));
    const opened = await open();
    await dropFile(opened.page, name, fs.readFileSync(file));
    await waitFor(async () => (await rowsShown(opened.page)).length === count, 30000, `${count} conversations`);
    return opened;
  };

  await t.test('a wrong token gets no page; the right one gets a page that only runs its own scripts', async () => {
    const get = (token) => new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port: home.port, path: '/import?token=' + token }, (res) => {
        let body = '';
        res.on('data', (c) => { body += c; });
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
      }).on('error', reject);
    });
    const wrong = await get('not-the-token');
    assert.equal(wrong.status, 403);
    assert.doesNotMatch(wrong.body, /<html/);
    const { page, token } = await open();
    const right = await get(encodeURIComponent(token));
    const policy = right.headers['content-security-policy'];
    const nonce = /script-src 'nonce-([0-9a-f]+)'/.exec(policy)[1];
    assert.match(policy, /frame-ancestors 'none'/);
    assert.doesNotMatch(policy, /unsafe-inline|unsafe-eval/);
    assert.equal(right.headers['referrer-policy'], 'no-referrer');
    assert.equal((right.body.match(/<script nonce="([0-9a-f]+)"/g) || []).length, 2);
    assert.ok(right.body.includes(`<script nonce="${nonce}" src="/import/parser.js?token=`));
    // A fresh nonce per page: one seen in an earlier page does not open the next.
    assert.notEqual(/'nonce-([0-9a-f]+)'/.exec((await get(encodeURIComponent(token))).headers['content-security-policy'])[1], nonce);
    await page.close();
  });

  await t.test('another origin cannot frame the page', async () => {
    const { page: own, url } = await open();
    await own.close();
    const port = await freePort();
    const framer = http.createServer((req, res) => {
      res.setHeader('Content-Type', 'text/html');
      res.end(`<!doctype html><iframe id="f" src="${url}"></iframe>`);
    });
    await new Promise((r) => framer.listen(port, '127.0.0.1', r));
    const page = await browser.context.newPage();
    try {
      await page.goto(`http://localhost:${port}/`);
      await page.waitForTimeout(1500);
      const inner = page.frames().find((f) => f !== page.mainFrame());
      assert.ok(inner, 'the frame element is there');
      const shown = inner ? await inner.evaluate(() => !!document.getElementById('drop')).catch(() => false) : false;
      assert.equal(shown, false);
    } finally {
      await page.close();
      framer.close();
    }
  });

  await t.test('the chooser route lists the archive; the selection is saved; a second tab then skips it', async () => {
    const { page } = await open();
    const { page: second } = await open();
    await page.click('#drop');
    await waitFor(async () => (await rowsShown(page)).length === 4, 30000, 'the list');
    const rows = await rowsShown(page);
    // Newest first; the conversation of action notes alone has no messages and cannot be chosen.
    assert.deepEqual(rows.map((r) => [r.title, r.messages, r.checked, r.disabled]), [
      ['最初の質問 です', '4', true, false],
      ['リンクのない記録', '2', true, false],
      ['x'.repeat(40), '2', true, false],
      ['(無題)', '0', false, true]
    ]);
    assert.equal(await page.textContent('#zipname'), 'takeout.zip');
    assert.match(await page.textContent('#count'), /^会話 4 件中 3 件を選択中 ／ 概算 \d+KB（HTML \+ Markdown \+ テキスト）$/);

    await second.click('#drop');
    await waitFor(async () => (await rowsShown(second)).length === 4, 30000, 'the list in the second tab');

    await page.click('#start');
    // Files that belong to no conversation are written after the conversations and join the line.
    await waitForStatus(page, /^会話 3 件を保存 \/ 会話に置けなかったファイル 2 件を「添付ファイル」へ書き出しました 保存先: .+$/);
    assert.equal(savedHtml(home).length, 3);
    const aaa = fs.readFileSync(savedHtml(home).find((f) => f.includes('最初の質問')), 'utf8');
    assert.match(aaa, /data:image\/jpeg;base64,/);
    assert.ok((await rowsShown(page)).every((r) => !r.checked));
    assert.deepEqual((await rowsShown(page)).map((r) => r.badge), ['取込済み', '取込済み', '取込済み', '中身なし']);

    // The second tab still shows them as new; the program's ledger skips them without a question.
    await second.click('#start');
    await waitForStatus(second, /^会話 0 件を保存 \/ 3 件は取り込み済みのため飛ばしました/);
    assert.equal(savedHtml(home).length, 3);

    // A fresh page knows them all as imported and selects nothing.
    const { page: third } = await open();
    await third.click('#drop');
    await waitFor(async () => (await rowsShown(third)).length === 4, 30000, 'the list in a fresh page');
    assert.ok((await rowsShown(third)).every((r) => !r.checked));
    assert.equal(await third.isDisabled('#start'), true);
    // Choosing one again asks first; declining saves nothing.
    await third.click('#unimported');
    assert.equal(await third.isDisabled('#start'), true);
    await third.check('#rows tr:nth-child(1) input');
    const questions = [];
    third.once('dialog', (d) => { questions.push(d.message()); d.dismiss(); });
    await third.click('#start');
    await waitFor(() => questions.length === 1, 5000, 'the re-import question');
    assert.match(questions[0], /^選んだ 1 件のうち 1 件は取り込み済みです。/);
    assert.equal(savedHtml(home).length, 3);
    for (const p of [page, second, third]) await p.close();
  });

  await t.test('a dropped archive is uploaded and listed; a title holding markup stays text', async () => {
    const evil = '&lt;img src=x onerror="window.__ran=1"&gt;';
    const file = writeTakeout(path.join(home.root, 'evil.zip'), [
      { conv: 'eee555', prompt: evil, ts: '2025/03/01 10:00:00', answer: '<p>ok</p>' },
      ...STANDARD_RECORDS
    ]);
    const { page } = await open();
    await dropFile(page, 'my export.zip', fs.readFileSync(file));
    await waitFor(async () => (await rowsShown(page)).length === 5, 30000, 'the dropped archive listed');
    assert.equal(await page.textContent('#zipname'), 'my export.zip');
    assert.equal((await rowsShown(page))[0].title, '<img src=x onerror="window.__ran=1">');
    assert.equal(await page.locator('#rows img').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    await page.close();
  });

  await t.test('a drop that is not a ZIP sends nothing; an archive of another service asks for a hand-off', async () => {
    const { page } = await open();
    const sent = [];
    page.on('request', (r) => { if (r.url().includes('/import/api/upload')) sent.push(r.url()); });
    await dropFile(page, 'notes.txt', Buffer.from('text'));
    assert.equal(await page.textContent('#drop'), 'ZIP ファイルを落としてください');
    assert.deepEqual(sent, []);

    await dropFile(page, 'chatgpt.zip', fs.readFileSync(writeChatgptExport(path.join(home.root, 'chatgpt.zip'))));
    await waitForStatus(page, /この ZIP は ChatGPT の会話です。 取り込むには ChatGPT 版の Quillet が必要です/);
    await page.close();
  });

  await t.test('with the other service\'s edition running, the tab moves to its page with the archive', async () => {
    const port = await freePort();
    const other = http.createServer((req, res) => {
      if (req.url === '/health') {
        res.setHeader('Content-Type', 'application/json');
        return res.end(JSON.stringify({ ok: true, tool: 'chatgpt_quillet' }));
      }
      res.setHeader('Content-Type', 'text/html');
      res.end('<!doctype html><title>other edition</title>');
    });
    await new Promise((r) => other.listen(port, '127.0.0.1', r));
    const infoDir = path.join(home.env.LOCALAPPDATA, 'ChatGPT_Quillet');
    fs.mkdirSync(infoDir, { recursive: true });
    fs.writeFileSync(path.join(infoDir, 'extension_bridge.json'), JSON.stringify({ host: '127.0.0.1', port, token: 'other token' }));
    const { page } = await open();
    try {
      await dropFile(page, 'chatgpt.zip', fs.readFileSync(path.join(home.root, 'chatgpt.zip')));
      await page.waitForURL(`http://127.0.0.1:${port}/import?**`, { timeout: 30000 });
      const moved = new URL(page.url());
      assert.equal(moved.searchParams.get('token'), 'other token');
      assert.match(moved.searchParams.get('zip'), /_chatgpt\.zip$/);
      assert.ok(fs.existsSync(moved.searchParams.get('zip')), 'the uploaded archive is handed over by its path');
    } finally {
      await page.close();
      other.close();
      fs.rmSync(infoDir, { recursive: true, force: true });
    }
  });

  await t.test('a conversation whose conversion throws fails alone; the batch goes on', async () => {
    const { page } = await openWithConversations('three.zip', 3, 'a');
    await page.evaluate(() => {
      const convert = QUILLET_GEMINI_PARSE.parseGeminiActivityConversation;
      QUILLET_GEMINI_PARSE.parseGeminiActivityConversation = (text, options) => {
        if (text.includes('a00002')) throw new Error('conversion failed');
        return convert(text, options);
      };
    });
    await page.click('#start');
    await waitForStatus(page, /^会話 2 件を保存 \/ 1 件は失敗/);
    assert.deepEqual((await rowsShown(page)).map((r) => r.badge), ['取込済み', '未', '取込済み']);
    await page.close();
  });

  await t.test('stop ends the run after the conversation in hand and writes no unplaced files', async () => {
    const { page } = await openWithConversations('many.zip', 40, 'b');
    const before = savedHtml(home).length;
    const attachments = fs.readdirSync(home.saveDir).filter((n) => !n.includes('.')).length;
    const firstSave = page.waitForResponse((r) => r.url().includes('/import/api/save'));
    await page.click('#start');
    await firstSave;
    await page.click('#cancel');
    await waitForStatus(page, /（中断しました）/);
    const saved = Number(/^会話 (\d+) 件を保存/.exec(await statusText(page))[1]);
    assert.ok(saved >= 1 && saved < 40, `saved ${saved}`);
    assert.equal(savedHtml(home).length - before, saved);
    assert.equal((await rowsShown(page)).filter((r) => r.badge === '取込済み').length, saved);
    assert.equal(fs.readdirSync(home.saveDir).filter((n) => !n.includes('.')).length, attachments);
    assert.equal(await page.isDisabled('#cancel'), true);
    // A new run is possible after a stop: the program forgets the stop at the end of a run.
    await page.click('#start');
    await waitForStatus(page, new RegExp(`^会話 ${40 - saved} 件を保存`));
    await page.close();
  });

  await t.test('an archive of 5,000 conversations lists them all, answers clicks while it draws and keeps its columns', async () => {
    const file = writeTakeout(path.join(home.root, 'big.zip'), manyRecords(5000, 'f'));
    const { page } = await open();
    await dropFile(page, 'big.zip', fs.readFileSync(file));
    await page.waitForSelector('#rows input[type=checkbox]', { timeout: 60000 });
    await page.click('#none');
    await page.waitForFunction(() => document.getElementById('rows').dataset.drawn !== undefined, null, { timeout: 60000 });
    assert.equal(await page.locator('#rows input[type=checkbox]').count(), 5000);
    assert.match(await page.textContent('#count'), /^会話 5000 件中 0 件を選択中/);
    assert.equal(await page.locator('#rows input:checked').count(), 0);
    // The header and the rows are laid out apart, and rows out of view are left unrendered until scrolled to:
    // a row far down still takes a click, and its cells sit under the header's columns.
    const lefts = (selector) => page.$$eval(selector, (cells) => cells.map((c) => Math.round(c.getBoundingClientRect().left)));
    await page.check('#rows tr:nth-child(4321) input');
    assert.match(await page.textContent('#count'), /^会話 5000 件中 1 件を選択中/);
    assert.deepEqual(await lefts('#rows tr:nth-child(4321) > td'), await lefts('thead th'));
    await page.close();
  });

  await t.test('a language switch in the program relabels the page at its next focus, result included', async () => {
    const { page } = await openWithConversations('one.zip', 1, 'c');
    await page.uncheck('#keepfiles');
    await page.click('#start');
    await waitForStatus(page, /^会話 1 件を保存 保存先: .+$/);
    setProgramLanguage(home, 'en');
    try {
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitForStatus(page, /^Conversations saved: 1 Saved in .+$/);
      assert.equal(await page.textContent('#openfolder'), 'Open the folder');
      assert.equal(await page.textContent('#start'), 'Start import');
      assert.equal(await page.textContent('th:nth-child(2)'), 'Title');
      assert.equal((await rowsShown(page))[0].badge, 'imported');
      assert.equal(await page.title(), 'Transfolio — Quillet');
      assert.equal(await page.getAttribute('html', 'lang'), 'en');
    } finally {
      setProgramLanguage(home, 'ja');
      await page.close();
    }
  });

  await t.test('the program gone mid-run: the page says so and what was saved stays saved', async () => {
    const { page } = await openWithConversations('gone.zip', 30, 'd');
    const before = savedHtml(home).length;
    const firstSave = page.waitForResponse((r) => r.url().includes('/import/api/save'));
    await page.click('#start');
    await firstSave;
    run.program.kill();
    await run.program.exited;
    await waitForStatus(page, /Quillet が応答しません/);
    const saved = Number(/^会話 (\d+) 件を保存/.exec(await statusText(page))[1]);
    assert.ok(saved >= 1, `saved ${saved}`);
    assert.equal(savedHtml(home).length - before, saved);
    await page.close();
  });
});

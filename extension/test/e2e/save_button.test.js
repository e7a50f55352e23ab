'use strict';
// The whole road with nothing simulated: chromium with the extension on a page shaped like the
// chat, the real program running headless, the widget's save button, files on disk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chatPageFixtures } = require('../support/fixtures.js');
const { programMissing, waitFor } = require('../support/program.js');
const { startSession } = require('../support/session.js');
const { pressSave, waitForWidgetStatus, waitForProgramDot } = require('../support/widget.js');

const fixtures = Object.fromEntries(chatPageFixtures().map((f) => [f.name, f.expected]));
const missing = programMissing();

test('the save button writes the conversation with the real program', { skip: missing || false, timeout: 300000 }, async (t) => {
  // The widget follows the program's language.
  const { home, program, browser } = await startSession(t, { env: { LANGUAGE: 'en' } });
  const page = await browser.context.newPage();

  // The program's save-complete notice stays up for 2 s and drops widget presses meanwhile, as it
  // would for a person pressing twice; the next save waits until it has closed.
  let lastSaveEnded = 0;
  /** Presses save on a fixture page; resolves with the files the save wrote, by extension. */
  const save = async (name, titleInName) => {
    const noticeLeft = lastSaveEnded + 3500 - Date.now();
    if (noticeLeft > 0) await new Promise((resolve) => setTimeout(resolve, noticeLeft));
    await page.goto(fixtures[name].url);
    await waitForProgramDot(page);
    const before = new Set(home.savedFiles());
    await pressSave(page);
    const files = await waitFor(() => {
      const fresh = home.savedFiles().filter((f) => !before.has(f) && path.basename(f).includes(titleInName));
      return fresh.length === 3 ? fresh : null;
    }, 60000, `the files of ${name}; program said:\n${program.output().slice(-3000)}`);
    lastSaveEnded = Date.now();
    return Object.fromEntries(files.map((f) => [path.extname(f), fs.readFileSync(f, 'utf8')]));
  };

  await t.test('a rich answer: code, math, table and the user text as typed', async () => {
    const files = await save('rich_answer', 'Sorting in Python');
    assert.deepEqual(Object.keys(files).sort(), ['.html', '.md', '.txt']);
    const md = files['.md'];
    assert.match(md, /\r\npairs = \[\(1, 'b'\), \(2, 'a'\)\]\r\nprint\(sorted/);
    assert.match(md, /\$O\(n \\log n\)\$/);
    assert.match(md, /\| x\.sort\(\) \| in place \\\| None \|/);
    assert.match(files['.txt'], /How do I sort a list of \*tuples\* by the second item\?/);
    assert.match(files['.html'], /<table/);
    assert.match(files['.html'], /<pre/);
    await waitForWidgetStatus(page, /Quillet accepted it/);
  });

  await t.test('pictures travel as data; one that fails to load is named in the widget', async () => {
    const files = await save('pictures', 'Pictures');
    const html = files['.html'];
    assert.equal((html.match(/src="data:image\//g) || []).length, fixtures.pictures.pictureCount, 'captured pictures embedded');
    await waitForWidgetStatus(page, /1 pictures could not be fetched/);
  });

  await t.test('a long chat is saved whole: older turns are loaded first, every turn once', async () => {
    const files = await save('long_chat', 'A long chat');
    for (let i = 1; i <= fixtures.long_chat.fullTurnCount; i++) {
      assert.equal(files['.md'].split(`Question number ${i}\r\n`).length - 1, 1, `turn ${i}`);
    }
  });

  await t.test('a page whose markup drifted is refused in the widget and nothing is written', async () => {
    await page.goto(fixtures.drifted_markup.url);
    await waitForProgramDot(page);
    const before = home.savedFiles().length;
    await pressSave(page);
    await waitForWidgetStatus(page, /cannot be read/);
    await page.waitForTimeout(2000);
    assert.equal(home.savedFiles().length, before);
  });

  await t.test('closing the last chat tab ends the program', async () => {
    await page.close();
    assert.equal(await Promise.race([program.exited, new Promise((r) => setTimeout(() => r('still running'), 60000))]), 0);
  });
});

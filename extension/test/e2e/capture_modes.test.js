'use strict';
// Scroll & Snap, the pending save and realtime with nothing simulated but the press of a button in
// the program's own window (it has no screen here: QUILLET_TEST_CAPTURE_PRESS names the button):
// chromium with the extension on chat pages that load and grow like the site, the real program
// started by hand (not by the native host, so not in extension mode), real wheel scrolling, real
// clicks on the widget, files on disk.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { SITE_HOST } = require('../support/chat_site.js');
const { programMissing, startProgram, waitFor } = require('../support/program.js');
const { startSession } = require('../support/session.js');
const { pressButton, pressSave, waitForProgramDot } = require('../support/widget.js');

const pagesDir = path.resolve(__dirname, '../../../tests/fixtures/capture_pages');
const LAZY = '/app/00000000000000c1';
const GROWING = '/app/00000000000000c2';
const missing = programMissing();

/** Counts the questions of the lazy chat in a saved text: each of its 60 turns has one. */
function questions(text) { return (text.match(/Question number \d+|Same question again/g) || []).length; }
function answers(text) { return (text.match(/Answer number \d+\.|Same answer again\./g) || []).length; }

async function setUp(t) {
  const { home, program, browser } = await startSession(t, {
    env: { LANGUAGE: 'en' },
    pages: {
      [LAZY]: fs.readFileSync(path.join(pagesDir, 'lazy_chat.html'), 'utf8'),
      [GROWING]: fs.readFileSync(path.join(pagesDir, 'growing_chat.html'), 'utf8')
    },
    beforeStart: (h) => {
      h.pressFile = path.join(h.root, 'capture_press');
      h.env.QUILLET_TEST_CAPTURE_PRESS = h.pressFile;
    }
  });
  return { home, program, page: await browser.context.newPage() };
}

/** Presses a button of the program's open window (read at its next poll, once the button is enabled). */
function pressInWindow(home, button) { fs.writeFileSync(home.pressFile, button); }

function newFiles(home, before) {
  return home.savedFiles().filter((f) => !before.has(f));
}

function occurrences(text, words) { return text.split(words).length - 1; }

/**
 * Opens a capture window with the widget's button. A press while the program is still busy (the
 * notice of the last save stays two seconds) is not used, so, like a person, the test presses again.
 */
async function openWindow(page, program, label, mode) {
  const opened = () => occurrences(program.output(), `forced_mode: ${mode}`);
  const before = opened();
  for (let attempt = 0; attempt < 10 && opened() === before; attempt++) {
    await pressButton(page, label);
    await waitFor(() => opened() > before, 5000, `the ${label} window`).catch(() => {});
  }
  assert.ok(opened() > before, `the ${label} window opened; program said:\n${program.output().slice(-3000)}`);
}

/**
 * Scrolls the history up with the mouse wheel, a notch at a time, until it stands at its top: the
 * first turn loaded and nothing above it. (The site keeps the view where it was when older turns
 * load above it, so the first turn is in the page well before the history is at its top.)
 */
async function wheelToTheTop(page) {
  const scroller = page.locator('infinite-scroller');
  const box = await scroller.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const atTheTop = async () => (await page.locator('#turn_001').count()) > 0 && (await scroller.evaluate((e) => e.scrollTop === 0));
  for (let i = 0; i < 400 && !(await atTheTop()); i++) {
    await page.mouse.wheel(0, -400);
    await page.waitForTimeout(120); // a person's pace
  }
  assert.ok(await atTheTop(), 'the history stands at its top');
}

test('Scroll & Snap saves the whole chat, or says what it lacks', { skip: missing || false, timeout: 400000 }, async (t) => {
  const { home, program, page } = await setUp(t);

  await t.test('scrolled to the top at a normal pace: 120 of 120 messages, nothing marked short', async () => {
    await page.goto(`https://${SITE_HOST}${LAZY}`);
    await waitForProgramDot(page);
    const before = new Set(home.savedFiles());
    await openWindow(page, program, 'Scroll & Snap', 'scroll_snap');
    await wheelToTheTop(page);
    // The top counts once it stood still for a moment; the window learns it at a collection.
    await waitFor(() => program.output().includes('Scroll-snap capture reached the first turn'), 30000,
      `the top in the window; program said:\n${program.output().slice(-3000)}`);
    pressInWindow(home, 'save');
    const files = await waitFor(() => {
      const fresh = newFiles(home, before);
      return fresh.length === 3 ? fresh : null;
    }, 60000, `the scroll-snap files; program said:\n${program.output().slice(-3000)}`);
    const txt = fs.readFileSync(files.find((f) => f.endsWith('.txt')), 'utf8');
    assert.equal(questions(txt), 60, 'every turn once');
    assert.equal(answers(txt), 60, 'every answer once');
    assert.equal(occurrences(txt, 'Same question again'), 2, 'two turns with the same words are two turns');
    assert.ok(txt.search(/Question number 1\r?\n/) < txt.indexOf('Question number 60'), 'in page order');
    for (const f of files) assert.doesNotMatch(fs.readFileSync(f, 'utf8'), /does not start at|not start at the first turn/);
  });

  await t.test('Save without scrolling: the window warns, and a save anyway is marked as not starting at the first turn', async () => {
    await page.goto(`https://${SITE_HOST}${LAZY}?turns=60`);
    await waitForProgramDot(page);
    const before = new Set(home.savedFiles());
    const logBefore = program.output().length;
    await openWindow(page, program, 'Scroll & Snap', 'scroll_snap');
    pressInWindow(home, 'save'); // pressed once the first collection turned Save on
    await waitFor(() => program.output().includes('Scroll-snap save pressed before the top was reached', logBefore), 20000,
      `the warning; program said:\n${program.output().slice(-3000)}`);
    await page.waitForTimeout(3000);
    assert.deepEqual(newFiles(home, before), [], 'nothing saved on the first press');
    assert.ok(!program.output().includes('Scroll-snap capture merged', logBefore), 'the window stays open');
    pressInWindow(home, 'save'); // now labelled "Save anyway"
    const files = await waitFor(() => {
      const fresh = newFiles(home, before);
      return fresh.length === 3 ? fresh : null;
    }, 60000, `the files saved anyway; program said:\n${program.output().slice(-3000)}`);
    for (const f of files) {
      const text = fs.readFileSync(f, 'utf8');
      assert.ok(questions(text) < 60, 'a part of the chat');
      assert.match(text, /does not start at the first turn/i, path.basename(f));
    }
  });
});

test('a tab closed during a save ends the pending save at once', { skip: missing || false, timeout: 300000 }, async (t) => {
  const { program, page } = await setUp(t);
  // 150 turns load for long enough that the widget tells the program to wait for them.
  await page.goto(`https://${SITE_HOST}${LAZY}?turns=150`);
  await waitForProgramDot(page);
  await pressSave(page);
  await page.waitForTimeout(4500); // the widget has told the program to wait for this save
  const closedAt = Date.now();
  await page.close();
  await waitFor(() => program.output().includes('Pending save ended: the chat page went away'), 10000,
    `the end of the pending save; program said:\n${program.output().slice(-3000)}`);
  assert.ok(Date.now() - closedAt < 10000);
});

test('realtime keeps every turn that arrived through a crash of the program', { skip: missing || false, timeout: 300000 }, async (t) => {
  const { home, program, page } = await setUp(t);
  await page.goto(`https://${SITE_HOST}${GROWING}`);
  await waitForProgramDot(page);
  await openWindow(page, program, 'Realtime', 'realtime');
  // The first poll that sees the chat starts its capture; the window then offers crash protection,
  // which is off.
  await waitFor(() => program.output().includes('Realtime conv switch detected'), 20000,
    `the realtime window's first capture; program said:\n${program.output().slice(-3000)}`);
  pressInWindow(home, 'journal_on');
  await waitFor(() => program.output().includes('Crash journal turned on from the realtime window'), 20000,
    `the journal; program said:\n${program.output().slice(-3000)}`);
  for (let i = 2; i <= 4; i++) {
    await page.evaluate((n) => window.growingChat.ask(`Streamed question ${n}`, ['Part', 'of', 'answer', String(n) + '.'], 150), i);
  }
  // The journal lies in the program's own folder below the local application data.
  const journalDir = path.join(home.stateDir, 'buffer');
  const journals = () => (fs.existsSync(journalDir) ? fs.readdirSync(journalDir).filter((f) => f.endsWith('.jsonl')) : []);
  const journal = () => journals().map((f) => fs.readFileSync(path.join(journalDir, f), 'utf8')).join('\n');
  await waitFor(() => journal().includes('Part of answer 4.'), 30000, `the journal of every turn; program said:\n${program.output().slice(-3000)}`);
  const before = new Set(home.savedFiles());
  program.child.kill('SIGKILL');
  await program.exited;

  // The journal outlives the crash whole, and the next start offers it and saves every turn.
  const text = journal();
  for (let i = 2; i <= 4; i++) {
    assert.match(text, new RegExp(`Streamed question ${i}`));
    assert.match(text, new RegExp(`Part of answer ${i}\\.`));
  }
  const again = await startProgram(home);
  try {
    await waitFor(() => again.output().includes('Recovery window offers unsaved captures'), 60000,
      `the recovery window at start; program said:\n${again.output().slice(-3000)}`);
    assert.match(journal(), /Part of answer 4\./, 'the journal waits for the answer');
    pressInWindow(home, 'save');
    const files = await waitFor(() => {
      const fresh = newFiles(home, before);
      return fresh.length === 3 ? fresh : null;
    }, 60000, `the recovered files; program said:\n${again.output().slice(-3000)}`);
    for (const f of files) {
      const saved = fs.readFileSync(f, 'utf8');
      assert.match(saved, /First question/, path.basename(f));
      assert.match(saved, /First answer\./, path.basename(f));
      for (let i = 2; i <= 4; i++) {
        assert.match(saved, new RegExp(`Streamed question ${i}`), path.basename(f));
        assert.match(saved, new RegExp(`Part of answer ${i}\\.`), path.basename(f));
      }
    }
    await waitFor(() => again.output().includes('recovery finished'), 20000, `the end of the recovery; program said:\n${again.output().slice(-3000)}`);
    assert.deepEqual(journals(), [], 'a saved journal is gone');
  } finally {
    again.kill();
  }
});

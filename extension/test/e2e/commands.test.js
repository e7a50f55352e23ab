'use strict';
// The extension in chromium answering the program's commands, with a receiver on loopback that
// queues them: snapshots, scroll-and-snap batches, realtime capture, a changed token and a body
// the receiver refuses. (The save button against the real program is in save_button.test.js.)
const test = require('node:test');
const assert = require('node:assert/strict');
const { startChatSite } = require('../support/chat_site.js');
const { startFakeReceiver } = require('../support/fake_receiver.js');
const { launchBrowser } = require('../support/browser.js');
const { chatPageFixtures } = require('../support/fixtures.js');
const { pressSave, waitForWidgetStatus } = require('../support/widget.js');

const fixtures = Object.fromEntries(chatPageFixtures().map((f) => [f.name, f.expected]));

/** The program's scroll-and-snap merge: batches from the bottom up, each message once. */
function mergeBatches(batches) {
  const seen = new Set();
  const merged = [];
  for (const batch of [...batches].reverse()) {
    const repeats = new Map();
    const keys = [];
    for (const m of batch) {
      const k = m.role + '\u0000' + m.text;
      const n = repeats.get(k) || 0;
      repeats.set(k, n + 1);
      const key = k + '\u0000' + n;
      if (!seen.has(key)) merged.push(m);
      keys.push(key);
    }
    keys.forEach((k) => seen.add(k));
  }
  return merged;
}

const HUGE_CHAT = '/app/5000000000000000';
const HUGE_TURNS = 5000;

/** A chat of 5,000 turns, one of them 1 MB of text, with a picture of 20 MB. */
function hugeChatPage() {
  const turns = [];
  for (let i = 0; i < HUGE_TURNS; i++) {
    const answer = i === 7 ? 'x'.repeat(1024 * 1024) : `answer ${i}`;
    const picture = i === 9 ? '<img src="/assets/huge.png" alt="huge">' : '';
    turns.push(`<div class="conversation-container" id="h${i}"><user-query><div class="query-text">` +
      `<p class="query-text-line">question ${i}</p></div></user-query><model-response><message-content>` +
      `<div class="markdown"><p>${answer}</p>${picture}</div></message-content></model-response></div>`);
  }
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Gemini</title></head><body>
<chat-window><infinite-scroller class="chat-history">${turns.join('')}</infinite-scroller></chat-window></body></html>`;
}

function hugePicture() {
  const body = Buffer.alloc(20 * 1024 * 1024);
  Buffer.from('89504e470d0a1a0a', 'hex').copy(body);
  return { type: 'image/png', body };
}

test('commands from the program', { timeout: 240000 }, async (t) => {
  const site = await startChatSite({ [HUGE_CHAT]: hugeChatPage() }, { '/assets/huge.png': hugePicture() });
  let receiver = await startFakeReceiver();
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: receiver.port });
  t.after(async () => { await browser.close(); await receiver.close(); await site.close(); });
  const page = await browser.context.newPage();

  // Opens a fixture page and waits for the extension's status of that page.
  const open = async (name) => {
    const since = Date.now();
    await page.goto(fixtures[name].url);
    const status = await receiver.waitForEvent('status', since, 15000,
      (body) => body.payload.url === fixtures[name].url && body.payload.pageState === fixtures[name].pageState);
    return status.body;
  };

  await t.test('status carries the page state and address, every 2 s, from the extension origin', async () => {
    const status = await open('rich_answer');
    assert.equal(status.payload.pageState, 'ready');
    assert.equal(status.payload.url, fixtures.rich_answer.url);
    assert.equal(status.source.title, 'Sorting in Python');
    const first = receiver.eventsNamed('status').length;
    await page.waitForTimeout(4500);
    assert.ok(receiver.eventsNamed('status').length - first >= 2);
    assert.ok(receiver.state.origins.every((o) => o.startsWith('chrome-extension://')), receiver.state.origins.join());
  });

  await t.test('page states of pages that cannot be saved', async () => {
    for (const name of ['human_check', 'signed_out', 'drifted_markup', 'partly_drifted', 'new_chat']) {
      const status = await open(name);
      assert.equal(status.payload.pageState, fixtures[name].pageState, name);
    }
  });

  await t.test('capture_snapshot answers with the whole long chat and its pictures first', async () => {
    await open('long_chat');
    const since = Date.now();
    receiver.enqueue('capture_snapshot', { reason: 'save_once' });
    const snap = (await receiver.waitForEvent('snapshot', since, 25000)).body;
    const turns = snap.payload.messages.filter((m) => m.role === 'user').map((m) => m.text);
    assert.equal(turns.length, fixtures.long_chat.fullTurnCount);
    assert.equal(new Set(turns).size, turns.length);
    assert.equal(turns[0], 'Question number 1');
    assert.equal(snap.payload.debug.fullHistoryReady, true);

    await open('pictures');
    const since2 = Date.now();
    receiver.enqueue('capture_snapshot_quick', {});
    const pictured = await receiver.waitForEvent('snapshot', since2, 7000);
    const images = receiver.state.events.filter((e) => e.event === 'image' && e.at >= since2);
    const keys = images.map((e) => e.body.payload.key).sort();
    const blocks = pictured.body.payload.messages.flatMap((m) => m.image_blocks || []);
    assert.deepEqual([...new Set(blocks.map((b) => b.img_ref).filter(Boolean))].sort(), keys);
    assert.ok(images.every((e) => e.at <= pictured.at && /^data:image\/png;base64,/.test(e.body.payload.data_uri)));
    const missing = blocks.find((b) => b.src.endsWith('/missing.png'));
    assert.equal(missing.img_ref, '', 'a picture that failed keeps its address and no key');
  });

  await t.test('two snapshots in a row arrive in different whole seconds', async () => {
    const since = Date.now();
    receiver.enqueue('capture_snapshot_quick', {});
    receiver.enqueue('capture_snapshot_quick', {});
    const end = Date.now() + 10000;
    while (receiver.eventsNamed('snapshot').filter((e) => e.at >= since).length < 2 && Date.now() < end) {
      await page.waitForTimeout(100);
    }
    const [a, b] = receiver.eventsNamed('snapshot').filter((e) => e.at >= since);
    assert.ok(b, 'two answers');
    assert.notEqual(Math.floor(a.at / 1000), Math.floor(b.at / 1000));
  });

  await t.test('scroll-and-snap batches cover every turn of the long chat once', async () => {
    await open('long_chat');
    await page.waitForTimeout(300);
    const batches = [];
    const scroller = page.locator('infinite-scroller');
    // The user scrolls from the bottom to the top; each step the program asks for what is visible.
    for (let step = 0; step < 80; step++) {
      const since = Date.now();
      receiver.enqueue('get_dom_messages', {});
      const batch = (await receiver.waitForEvent('dom_messages', since)).body.payload;
      batches.push(batch.messages);
      assert.ok(batch.clientHeight > 0 && batch.scrollHeight >= batch.clientHeight);
      const top = await scroller.evaluate((el) => { el.scrollTop = Math.max(0, el.scrollTop - el.clientHeight * 0.8); return el.scrollTop; });
      if (top === 0) {
        await page.waitForTimeout(600); // older turns arrive
        const still = await scroller.evaluate((el) => el.scrollTop);
        const total = await page.locator('div.conversation-container').count();
        if (still === 0 && total === fixtures.long_chat.fullTurnCount) {
          const last = Date.now();
          receiver.enqueue('get_dom_messages', {});
          batches.push((await receiver.waitForEvent('dom_messages', last)).body.payload.messages);
          break;
        }
      }
    }
    const merged = mergeBatches(batches);
    const questions = merged.filter((m) => m.role === 'user').map((m) => m.text);
    assert.equal(questions.length, fixtures.long_chat.fullTurnCount);
    assert.deepEqual(questions, Array.from({ length: questions.length }, (_, i) => `Question number ${i + 1}`));
  });

  await t.test('realtime capture keeps turns the page adds and a new chat confirms its id', async () => {
    await open('rich_answer');
    receiver.enqueue('start_realtime_capture', {});
    await page.waitForTimeout(800);
    await page.evaluate(() => {
      const turn = document.querySelector('div.conversation-container').cloneNode(true);
      turn.id = 'r_new';
      turn.querySelector('.query-text').innerHTML = '<p class="query-text-line">A follow-up</p>';
      turn.querySelector('div.markdown').innerHTML = '<p>The follow-up answer.</p>';
      document.querySelector('infinite-scroller').appendChild(turn);
    });
    await page.waitForTimeout(700);
    const since = Date.now();
    receiver.enqueue('get_realtime_buffer', {});
    const snap = (await receiver.waitForEvent('snapshot', since, 7000)).body;
    assert.deepEqual(snap.payload.messages.slice(-2).map((m) => m.text), ['A follow-up', 'The follow-up answer.']);
    assert.equal(snap.payload.debug.captureSource, 'realtime');
    receiver.enqueue('stop_realtime_capture', {});

  });

  await t.test('a new chat that gets its id confirms it', async () => {
    await open('new_chat');
    const since = Date.now();
    await page.evaluate(() => history.pushState({}, '', '/app/00000000000000ff'));
    const confirmed = (await receiver.waitForEvent('conversation_id_confirmed', since, 8000)).body;
    assert.equal(confirmed.payload.real_uuid, '00000000000000ff');
    assert.equal(confirmed.payload.url, 'https://gemini.google.com/app/00000000000000ff');
  });

  await t.test('5,000 turns, a turn of 1 MB and a picture of 20 MB: every turn arrives, the picture is left out', async () => {
    const since = Date.now();
    await page.goto('https://gemini.google.com' + HUGE_CHAT);
    await receiver.waitForEvent('status', since, 30000, (b) => b.payload.pageState === 'ready');
    const asked = Date.now();
    receiver.enqueue('capture_snapshot', { reason: 'save_once' });
    const snap = (await receiver.waitForEvent('snapshot', asked, 25000)).body;
    const messages = snap.payload.messages;
    assert.equal(messages.length, 2 * HUGE_TURNS);
    assert.equal(messages[15].text.length, 1024 * 1024);
    const picture = messages[19].image_blocks[0];
    assert.equal(picture.img_ref, '');
    assert.equal(receiver.state.events.filter((e) => e.event === 'image' && e.at >= asked).length, 0);
  });

  await t.test('a save during an answer being written waits for it and announces itself with widget_save_pending', async () => {
    await open('rich_answer');
    await page.evaluate(() => {
      const stop = document.createElement('button');
      stop.setAttribute('aria-label', 'Stop response');
      document.body.appendChild(stop);
      document.querySelector('model-response div.markdown').insertAdjacentHTML('beforeend', '<p id="being-written">Still writ</p>');
    });
    const since = Date.now();
    await pressSave(page);
    await page.waitForTimeout(3500);
    await page.evaluate(() => {
      document.querySelector('button[aria-label="Stop response"]').remove();
      document.getElementById('being-written').textContent = 'Still written, now complete.';
    });
    const opened = await receiver.waitForEvent('widget_save_open', since, 20000);
    const pending = await receiver.waitForEvent('widget_save_pending', since, 0);
    assert.ok(pending.at <= opened.at);
    assert.match(opened.body.payload.snapshot.messages[1].text, /Still written, now complete\.$/);
  });

  await t.test('a changed token is learnt again; a refused body is told in the widget', async () => {
    await open('rich_answer');
    receiver.rotateToken();
    const since = Date.now();
    await receiver.waitForEvent('status', since, 8000);

    receiver.state.maxBodyBytes = 100;
    await pressSave(page);
    await waitForWidgetStatus(page, /too large/);
    receiver.state.maxBodyBytes = 16777216;
  });

  await t.test('a program that stops answering shows in the widget; once back, a running capture goes on', async () => {
    await open('rich_answer');
    receiver.enqueue('start_realtime_capture', {});
    await page.waitForTimeout(1500);
    const port = receiver.port;
    await receiver.close();
    await waitForWidgetStatus(page, /not running/, 20000);
    receiver = await startFakeReceiver({ port }); // restarted: same port, new token
    await page.waitForFunction(() => document.querySelector('quillet-widget').shadowRoot.querySelector('.dot.on'), null, { timeout: 20000 });
    const since = Date.now();
    receiver.enqueue('get_realtime_buffer', {});
    const snap = (await receiver.waitForEvent('snapshot', since, 7000)).body;
    assert.equal(snap.payload.debug.captureSource, 'realtime');
    assert.equal(snap.payload.messages.length, fixtures.rich_answer.messages.length);
    assert.equal(snap.token, receiver.state.token);
  });
});

'use strict';
// The service worker's side of the receiver protocol, against a receiver on loopback.
const test = require('node:test');
const assert = require('node:assert/strict');
const { ReceiverClient, utf8Length } = require('../../src/receiver_client.js');
const { startFakeReceiver } = require('../support/fake_receiver.js');

test('receiver client', async (t) => {
  const receiver = await startFakeReceiver({ maxBodyBytes: 2048 });
  t.after(() => receiver.close());
  const client = new ReceiverClient({ port: receiver.port });

  await t.test('learns the token, posts and keeps the widget state', async () => {
    const answer = await client.post('status', { source: { url: 'https://gemini.google.com/app/1' }, payload: { pageState: 'ready' } });
    assert.equal(answer.accepted, 'status');
    assert.equal(receiver.eventsNamed('status')[0].body.token, receiver.state.token);
    assert.deepEqual(client.widgetState, receiver.state.widgetState);
  });

  await t.test('a changed token (program restarted) is learnt again after the 403', async () => {
    receiver.rotateToken();
    receiver.enqueue('capture_snapshot', { reason: 'save_once' });
    assert.equal((await client.nextCommand()).command, 'capture_snapshot');
    receiver.rotateToken();
    await client.post('tab_closed', {});
    assert.equal(receiver.eventsNamed('tab_closed').length, 1);
    assert.equal(await client.nextCommand(), null);
  });

  await t.test('a body over the limit is refused by the receiver, or not sent at all past 16 MiB', async () => {
    const before = receiver.state.events.length;
    await assert.rejects(client.post('snapshot', { payload: { text: 'x'.repeat(4000) } }), { code: 'too_large' });
    // Three bytes per character: just over 16 MiB once encoded, though fewer characters.
    await assert.rejects(client.post('snapshot', { payload: { text: 'あ'.repeat(Math.ceil(16777216 / 3) + 1) } }),
      { code: 'too_large' });
    assert.equal(receiver.state.events.length, before);
  });

  await t.test('a receiver that does not answer is unreachable, and health says so', async () => {
    const port = receiver.port;
    await receiver.close();
    const gone = new ReceiverClient({ port, timeoutMs: 500 });
    assert.equal(await gone.health(), false);
    await assert.rejects(gone.post('status', {}), { code: 'unreachable' });
  });
});

test('UTF-8 length counts bytes as the receiver does', () => {
  for (const [text, bytes] of [['abc', 3], ['é', 2], ['日本', 6], ['😀', 4], ['', 0]]) {
    assert.equal(utf8Length(text), bytes, text);
    assert.equal(utf8Length(text), Buffer.byteLength(text));
  }
});

'use strict';
// The fixture table again, read by the converter inside chromium: the real browser's DOM, layout
// and parser instead of jsdom's.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { startChatSite } = require('../support/chat_site.js');
const { launchBrowser, EXTENSION_DIR } = require('../support/browser.js');
const { chatPageFixtures } = require('../support/fixtures.js');

test('chat page fixtures read in chromium', { timeout: 120000 }, async (t) => {
  const site = await startChatSite();
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: 1 });
  t.after(async () => { await browser.close(); await site.close(); });
  const page = await browser.context.newPage();
  for (const { name, expected } of chatPageFixtures()) {
    await t.test(name, async () => {
      await page.goto(expected.url);
      await page.addScriptTag({ path: path.join(EXTENSION_DIR, 'page_layout.js') });
      await page.addScriptTag({ path: path.join(EXTENSION_DIR, 'conversation_parse.js') });
      const reading = await page.evaluate((url) => {
        const r = QUILLET_GEMINI_PARSE.readConversation(document, url);
        return { url: r.url, pageState: r.pageState, title: r.title, project: r.project,
          isTemporaryChat: r.isTemporaryChat, messages: QUILLET_GEMINI_PARSE.wireMessages(r.messages) };
      }, expected.url);
      assert.deepEqual(reading, {
        url: expected.url, pageState: expected.pageState, title: expected.title, project: expected.project,
        isTemporaryChat: expected.isTemporaryChat, messages: expected.messages
      });
    });
  }
});

'use strict';
// The chat-page fixture table: every page in tests/fixtures/chat_pages with its expected reading.
const fs = require('node:fs');
const path = require('node:path');

const fixtureDir = path.resolve(__dirname, '../../../tests/fixtures/chat_pages');

/** Every fixture: name, page HTML and the expected reading (url, page state, title, messages…). */
function chatPageFixtures() {
  return fs.readdirSync(fixtureDir)
    .filter((f) => f.endsWith('.json'))
    .sort()
    .map((f) => {
      const name = f.slice(0, -'.json'.length);
      return {
        name,
        html: fs.readFileSync(path.join(fixtureDir, name + '.html'), 'utf8'),
        expected: JSON.parse(fs.readFileSync(path.join(fixtureDir, f), 'utf8'))
      };
    });
}

/** The part of a reading that the fixtures pin down. */
function comparable(reading, parse) {
  return {
    url: reading.url,
    pageState: reading.pageState,
    title: reading.title,
    project: reading.project,
    isTemporaryChat: reading.isTemporaryChat,
    messages: parse.wireMessages(reading.messages)
  };
}

module.exports = { fixtureDir, chatPageFixtures, comparable };

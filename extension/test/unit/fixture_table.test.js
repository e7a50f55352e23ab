'use strict';
// The regression table of the chat site: each saved page must read as its JSON says.
// Adding a fixture (page + JSON) is the whole test of a new layout.
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const parse = require('../../conversation_parse.js');
const { chatPageFixtures, comparable } = require('../support/fixtures.js');

for (const fixture of chatPageFixtures()) {
  test(`chat page fixture: ${fixture.name}`, () => {
    const { expected } = fixture;
    const dom = new JSDOM(fixture.html, { url: expected.url });
    const reading = parse.readConversation(dom.window.document, expected.url);
    assert.deepEqual(comparable(reading, parse), {
      url: expected.url,
      pageState: expected.pageState,
      title: expected.title,
      project: expected.project,
      isTemporaryChat: expected.isTemporaryChat,
      messages: expected.messages
    });
  });
}

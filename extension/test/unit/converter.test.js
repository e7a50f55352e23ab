'use strict';
// Corners of the markup-to-Markdown conversion that the fixture pages do not reach.
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const parse = require('../../conversation_parse.js');

const BASE = 'https://gemini.google.com/app/0123456789abcdef';

function convert(html) {
  const dom = new JSDOM(`<div id="root">${html}</div>`, { url: BASE });
  return parse.htmlToMarkdown(dom.window.document.getElementById('root'), BASE);
}

test('inline markup and blocks', () => {
  const cases = [
    ['code holding a backtick gets a longer fence', '<p><code>a`b</code></p>', '``a`b``'],
    ['code starting with a backtick is padded', '<p><code>`x</code></p>', '`` `x ``'],
    ['parentheses in an address are escaped', '<p><a href="https://x.org/a_(b)">wiki</a></p>', '[wiki](https://x.org/a_%28b%29)'],
    ['a link whose text is its address becomes an autolink', '<p><a href="https://x.org/">https://x.org/</a></p>', '<https://x.org/>'],
    ['a relative link is made absolute', '<p><a href="/app/1">chat</a></p>', '[chat](https://gemini.google.com/app/1)'],
    ['a script address is only text', '<p><a href="javascript:alert(1)">click</a></p>', 'click'],
    ['brackets in link text are escaped', '<p><a href="https://x.org/">[1]</a></p>', '[\\[1\\]](https://x.org/)'],
    ['emphasis keeps its spaces outside', '<p>a<strong> bold </strong>b</p>', 'a **bold** b'],
    ['empty emphasis leaves nothing', '<p>a<em> </em>b</p>', 'a b'],
    ['a line break inside a paragraph', '<p>one<br>two</p>', 'one\ntwo'],
    ['empty paragraphs vanish', '<p>a</p><p> </p><p>b</p>', 'a\n\nb'],
    ['an ordered list keeps its start', '<ol start="3"><li>c</li><li>d</li></ol>', '3. c\n4. d'],
    ['a list item with two paragraphs', '<ul><li><p>one</p><p>two</p></li></ul>', '- one\n  two'],
    ['MathML keeps its TeX annotation', '<p>so <math><semantics><mi>x</mi><annotation encoding="application/x-tex">x^2</annotation></semantics></math></p>', 'so $x^2$'],
    ['display MathML is a block', '<math display="block"><annotation encoding="application/x-tex">a=b</annotation></math>', '$$\na=b\n$$'],
    ['math without TeX is dropped rather than garbled', '<p>v<span class="math-inline"><span>x</span></span></p>', 'v'],
    ['buttons and icons are not content', '<p>keep<button>Copy</button><mat-icon>content_copy</mat-icon></p>', 'keep'],
    ['a short row is padded to the table width', '<table><tr><th>a</th><th>b</th></tr><tr><td>1</td></tr></table>', '| a | b |\n| --- | --- |\n| 1 |  |'],
    ['a heading on one line', '<h3>two<br>lines</h3>', '### two lines'],
    ['a quote of two paragraphs', '<blockquote><p>a</p><p>b</p></blockquote>', '> a\n>\n> b']
  ];
  for (const [name, html, markdown] of cases) assert.equal(convert(html).text, markdown, name);
});

test('code blocks and pictures become numbered markers with their blocks', () => {
  const md = convert(
    '<pre>plain\n</pre>' +
    '<code-block><div class="code-block-decoration"><span>bash</span><button>Copy</button></div><pre><code>ls -l</code></pre></code-block>' +
    '<p><img src="data:image/png;base64,AAAA" alt="inline data"> <img src="/pic.png"></p>');
  assert.equal(md.text, '[[QUILLET_CODE_BLOCK_0]]\n\n[[QUILLET_CODE_BLOCK_1]]\n\n[[QUILLET_IMAGE_0]] [[QUILLET_IMAGE_1]]');
  assert.deepEqual(md.codeBlocks, [{ body: 'plain', lang: '' }, { body: 'ls -l', lang: 'bash' }]);
  const [data, linked] = md.imageBlocks;
  assert.equal(data.data_uri, 'data:image/png;base64,AAAA');
  assert.equal(data.img_ref, '', 'a picture already in the page needs no fetch');
  assert.equal(linked.src, 'https://gemini.google.com/pic.png');
  assert.equal(linked.img_ref, parse.imageKey('https://gemini.google.com/pic.png'));
});

test('a picture that failed keeps its address and no key, in every message that shows it', () => {
  const messages = [
    { role: 'user', image_blocks: [{ img_ref: 'k1', src: 'https://x/a.png', fetch_src: 'https://x/a.png' }] },
    { role: 'assistant', image_blocks: [{ img_ref: 'k1', src: 'https://x/a.png' }, { img_ref: 'k2', src: 'https://x/b.png' }] }
  ];
  assert.deepEqual(parse.pendingImages(messages).map((i) => i.key), ['k1', 'k2']);
  parse.markImageFailed(messages, 'k1');
  assert.deepEqual(messages.flatMap((m) => m.image_blocks.map((b) => b.img_ref)), ['', '', 'k2']);
  assert.equal(parse.wireMessages(messages)[0].image_blocks[0].fetch_src, undefined);
});

test('conversation ids of the addresses the site uses', () => {
  const cases = [
    ['https://gemini.google.com/app/0123456789abcdef', '0123456789abcdef'],
    ['https://gemini.google.com/u/1/app/0123456789abcdef?hl=ja', '0123456789abcdef'],
    ['https://gemini.google.com/gem/travel/feedc0ffee123456', 'feedc0ffee123456'],
    ['https://gemini.google.com/app', ''],
    ['https://gemini.google.com/app/short', ''],
    ['https://gemini.google.com/settings', ''],
    ['not an address', '']
  ];
  for (const [url, id] of cases) assert.equal(parse.conversationIdOf(url), id, url);
});

test('a conversation of the activity export: prompts as typed, answers converted, pictures left in the text', () => {
  const { DOMParser } = new JSDOM('').window;
  const raw = {
    conv_id: 'abc123',
    title: 'Export',
    records: [
      { prompt: 'first *question*', html: '<p>An <b>answer</b>.</p><pre><code class="language-py">x = 1\n</code></pre>', ts: '', files: [] },
      { prompt: '', html: '<p>Look:</p><img src="https://quillet-assets.invalid/asset/My photo (1).jpg" alt="photo">' +
          '<img src="https://lh3.googleusercontent.com/gg/abc=s1024">', ts: '', files: [] },
      { prompt: '   ', html: '  ', ts: '', files: [] },
      'not a record'
    ]
  };
  const messages = parse.parseGeminiActivityConversation(JSON.stringify(raw), { DOMParser });
  assert.deepEqual(messages, [
    { role: 'user', text: 'first *question*', msg_id: null, code_blocks: [] },
    { role: 'assistant', text: 'An **answer**.\n\n[[QUILLET_CODE_BLOCK_0]]', msg_id: null, code_blocks: [{ body: 'x = 1', lang: 'py' }] },
    { role: 'assistant',
      text: 'Look:\n\n![photo](https://quillet-assets.invalid/asset/My%20photo%20%281%29.jpg)[[QUILLET_GEMIMG:https://lh3.googleusercontent.com/gg/abc=s1024]]',
      msg_id: null, code_blocks: [] }
  ]);
  for (const bad of ['{}', '{"records": 3}', 'null']) assert.deepEqual(parse.parseGeminiActivityConversation(bad, { DOMParser }), [], bad);
});

test('the import page can load the converter alone', () => {
  const vm = require('node:vm');
  const fs = require('node:fs');
  const path = require('node:path');
  const { DOMParser } = new JSDOM('').window;
  const context = vm.createContext({ DOMParser, URL });
  vm.runInContext(fs.readFileSync(path.join(__dirname, '../../conversation_parse.js'), 'utf8'), context);
  const messages = vm.runInContext(
    'QUILLET_GEMINI_PARSE.parseGeminiActivityConversation(JSON.stringify({records: [{prompt: "hi", html: "<p>hello <code>x</code></p>"}]}))',
    context);
  assert.deepEqual(JSON.parse(JSON.stringify(messages)), [
    { role: 'user', text: 'hi', msg_id: null, code_blocks: [] },
    { role: 'assistant', text: 'hello `x`', msg_id: null, code_blocks: [] }
  ]);
});

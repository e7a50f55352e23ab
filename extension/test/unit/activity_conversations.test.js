'use strict';
// The converter over the raw conversations the program hands the import page for the standard
// Takeout fixture (test/support/takeout.js), each with the message records the page posts back.
const test = require('node:test');
const assert = require('node:assert/strict');
const { JSDOM } = require('jsdom');
const parse = require('../../conversation_parse.js');

const ASSET = 'https://quillet-asset.invalid/asset/';
const record = (conv, prompt, html, files = []) => ({ conv_id: conv, prompt, html, ts: '2025/01/02 10:00:00', files });
const user = (text) => ({ role: 'user', text, msg_id: null, code_blocks: [] });
const answer = (text, codeBlocks = []) => ({ role: 'assistant', text, msg_id: null, code_blocks: codeBlocks });

const cases = [
  {
    name: 'two records, the second with a table, code, archive pictures, a file mark and a web link',
    raw: { conv_id: 'aaa111', title: '最初の質問 です', records: [
      record('aaa111', '最初の質問\nです', '<p>最初の答え &amp; 説明</p>'),
      record('aaa111', '二つ目の質問',
        '<p>表です</p><table><tr><th>列</th></tr><tr><td>値</td></tr></table><pre><code>print(1)</code></pre>' +
        `<img alt="photo.png" src="${ASSET}photo.png"><img src="${ASSET}a%28b%29.jpg">` +
        `<img src="${ASSET}gone.png" alt="消えた">[ファイル: 報告書.pdf]<a href="https://example.com/">外部</a>`,
        [['report.pdf', '報告書.pdf']])
    ] },
    messages: [
      user('最初の質問\nです'),
      answer('最初の答え & 説明'),
      user('二つ目の質問'),
      answer('表です\n\n| 列 |\n| --- |\n| 値 |\n\n[[QUILLET_CODE_BLOCK_0]]\n\n' +
        `![photo.png](${ASSET}photo.png)![](${ASSET}a%28b%29.jpg)![消えた](${ASSET}gone.png)` +
        '[ファイル: 報告書.pdf][外部](https://example.com/)', [{ body: 'print(1)', lang: '' }])
    ]
  },
  {
    name: 'the records without a conversation link',
    raw: { conv_id: 'unplaced', title: 'リンクのない記録', records: [record('unplaced', 'リンクのない記録', '<p>答え</p>')] },
    messages: [user('リンクのない記録'), answer('答え')]
  },
  {
    name: 'a conversation of action notes only keeps its note as the answer',
    raw: { conv_id: 'ccc333', title: '', records: [record('ccc333', '', '<p>ツールを使用</p>')] },
    messages: [answer('ツールを使用')]
  },
  {
    name: 'a picture Gemini generated stays a marker for the program; a data picture stays as it is',
    raw: { conv_id: 'ddd444', title: 'draw', records: [record('ddd444', 'draw a cat',
      '<p>Here:</p><img src="https://lh3.googleusercontent.com/gg/cat=s1024" alt="cat"><p><img src="data:image/png;base64,AAAA" alt="d"></p>')] },
    messages: [
      user('draw a cat'),
      answer('Here:\n\n[[QUILLET_GEMIMG:https://lh3.googleusercontent.com/gg/cat=s1024]]\n\n![d](data:image/png;base64,AAAA)')
    ]
  },
  {
    name: 'markup in a prompt is the user\'s text, never parsed',
    raw: { conv_id: 'eee555', title: '<img src=x>', records: [record('eee555', '<img src=x onerror="alert(1)">', '<p>ok</p>')] },
    messages: [user('<img src=x onerror="alert(1)">'), answer('ok')]
  }
];

test('raw export conversations become the message records the page saves', () => {
  const { DOMParser } = new JSDOM('').window;
  for (const c of cases) {
    assert.deepEqual(parse.parseGeminiActivityConversation(JSON.stringify(c.raw), { DOMParser }), c.messages, c.name);
  }
});

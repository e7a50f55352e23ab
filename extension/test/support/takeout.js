'use strict';
// Small Takeout archives shaped like the Gemini activity export, written at test time: the activity
// page (records newest first) and its attachment files, in a plain stored ZIP.
const fs = require('node:fs');
const zlib = require('node:zlib');

const GEMINI_FOLDER = 'Takeout/マイ アクティビティ/Gemini アプリ/';

/** One record's cell as the activity page writes it; `conv` '' means no conversation link. */
function recordHtml({ conv, prompt, ts, answer }) {
  let body = prompt ? '送信したメッセージ: ' + prompt + '<br>' : '';
  body += ts + ' JST<br>' + answer;
  let html = '<div class="outer-cell mdl-cell mdl-cell--12-col mdl-shadow--2dp"><div class="mdl-grid">' +
    '<div class="header-cell mdl-cell mdl-cell--12-col"><p class="mdl-typography--title">Gemini アプリ<br></p></div>' +
    '<div class="content-cell mdl-cell mdl-cell--6-col mdl-typography--body-1">' + body + '</div>' +
    '<div class="content-cell mdl-cell mdl-cell--12-col mdl-typography--caption"><b>サービス:</b><br>Gemini アプリ';
  if (conv) html += '<br><a href="https://gemini.google.com/app/' + conv + '">会話</a>';
  return html + '</div></div></div>\n';
}

function activityPage(newestFirst) {
  return '<!DOCTYPE html><html><head><meta charset="UTF-8"><title>マイ アクティビティ</title></head><body>' +
    '<div class="mdl-grid">\n' + newestFirst.map(recordHtml).join('') + '</div></body></html>\n';
}

/** A ZIP of stored members with UTF-8 names: [{ name, data }] in order. */
function zipBytes(members) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const m of members) {
    const name = Buffer.from(m.name, 'utf8');
    const data = Buffer.isBuffer(m.data) ? m.data : Buffer.from(m.data, 'utf8');
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6);  // names in UTF-8
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(name.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(name.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, name, data);
    centrals.push(central, name);
    offset += local.length + name.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(members.length, 8);
  end.writeUInt16LE(members.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const TINY_JPEG = Buffer.concat([Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 0x4a, 0x46, 0x49, 0x46, 0]), Buffer.alloc(40, 2)]);
const TINY_PNG = Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n\0\0\0\rIHDR', 'latin1'), Buffer.alloc(40, 1)]);

/**
 * The standard records, newest first: "aaa111" (two prompts, a rich answer with a table, code, two
 * archive images, a missing one, a PDF link; plus an action note), "bbb222" (a 100-character prompt),
 * "ccc333" (action notes only) and one record without a link.
 */
const STANDARD_RECORDS = [
  { conv: 'aaa111', prompt: '二つ目の質問', ts: '2025/01/02 10:05:00',
    answer: '<p>表です</p><table><tr><th>列</th></tr><tr><td>値</td></tr></table><pre><code>print(1)</code></pre>' +
      '<a href="photo.png">photo.png</a><img src="a%28b%29.jpg"><img src="gone.png" alt="消えた">' +
      '<a href="report.pdf">報告書.pdf</a><a href="https://example.com/">外部</a>' },
  { conv: 'aaa111', prompt: '', ts: '2025/01/02 10:03:00', answer: '<p>Canvas を使用しました</p>' },
  { conv: '', prompt: 'リンクのない記録', ts: '2025/01/02 09:00:00', answer: '<p>答え</p>' },
  { conv: 'ccc333', prompt: '', ts: '2025/01/01 08:00:00', answer: '<p>ツールを使用</p>' },
  { conv: 'bbb222', prompt: 'x'.repeat(100), ts: '2025/01/01 12:00:00', answer: '<p>長い答え</p>' },
  { conv: 'aaa111', prompt: '最初の質問\nです', ts: '2025/01/02 10:00:00', answer: '<p>最初の答え &amp; 説明</p>' }
];

/** Writes a Takeout archive with `records` (newest first; the standard ones when absent) and its files. */
function writeTakeout(file, records) {
  const members = [
    { name: GEMINI_FOLDER + 'マイアクティビティ.html', data: activityPage(records || STANDARD_RECORDS) },
    { name: GEMINI_FOLDER + 'photo.jpg', data: TINY_JPEG },
    { name: GEMINI_FOLDER + 'a(b).jpg', data: TINY_JPEG },
    { name: GEMINI_FOLDER + 'report.pdf', data: '%PDF-1.4 report' },
    { name: GEMINI_FOLDER + 'orphan.png', data: TINY_PNG },
    { name: GEMINI_FOLDER + 'notes.txt', data: '## メモ\n' }
  ];
  fs.writeFileSync(file, zipBytes(members));
  return file;
}

/**
 * `count` one-record conversations `<prefix>00001`…, each with a prompt and a short answer, newest first.
 * Conversation ids in the export's links are hexadecimal: a record whose link holds another id has no
 * conversation and joins the group of unplaced records, so `prefix` must be hexadecimal too.
 */
function manyRecords(count, prefix = 'c') {
  if (!/^[0-9a-f]*$/i.test(prefix)) throw new Error(`manyRecords: prefix ${prefix} is not hexadecimal`);
  const out = [];
  for (let i = count; i >= 1; i--) {
    const id = prefix + String(i).padStart(5, '0');
    const minute = String(i % 60).padStart(2, '0');
    out.push({ conv: id, prompt: '質問 ' + i, ts: '2025/02/01 10:' + minute + ':00', answer: '<p>答え ' + i + '</p>' });
  }
  return out;
}

/** A ChatGPT-shaped export (wrong service for this page). */
function writeChatgptExport(file) {
  const conversation = { id: 'conv-1', title: 'other', create_time: 1700000000, update_time: 1700000100, mapping: {} };
  fs.writeFileSync(file, zipBytes([{ name: 'conversations-000.json', data: JSON.stringify([conversation]) }]));
  return file;
}

module.exports = { writeTakeout, writeChatgptExport, manyRecords, STANDARD_RECORDS, zipBytes };

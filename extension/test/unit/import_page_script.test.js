'use strict';
// The import page's script (src/core/import/page/import_page.js) as node loads it: its helpers, which
// take everything they need as arguments.
const test = require('node:test');
const assert = require('node:assert/strict');
const page = require('../../../src/core/import/page/import_page.js');

test('texts: placeholders filled from the values given, unknown ones kept', () => {
  const cases = [
    ['{n} of {total}', { n: 2, total: 5 }, '2 of 5'],
    ['{n} and {missing}', { n: 0 }, '0 and {missing}'],
    ['{toString}', {}, '{toString}'],
    [undefined, { n: 1 }, ''],
    ['{a}{a}', { a: '{a}' }, '{a}{a}']
  ];
  for (const [text, values, expected] of cases) assert.equal(page.fill(text, values), expected, String(text));
});

test('sizes: never "0.0MB" for something, MB with one decimal below 10, whole above, GB from 1024 MB', () => {
  const MB = 1048576;
  const cases = [
    [0, '0MB'], [1, '1KB'], [40 * 1024 + 1, '41KB'], [MB - 1, '1024KB'], [MB, '1.0MB'], [9.94 * MB, '9.9MB'],
    [10.4 * MB, '10MB'], [1023 * MB, '1023MB'], [1536 * MB, '1.5GB']
  ];
  for (const [bytes, shown] of cases) assert.equal(page.formatSize(bytes), shown, String(bytes));
});

test('estimate: per format a fixed part and a rate on the text, pictures per format, copies and orphans once', () => {
  const sizes = { conversations: { a: { text: 1000, embed: 300, copy: 50 }, b: { text: 0, embed: 0, copy: 0 } },
    unplaced: 7000 };
  const rows = [{ id: 'a' }, { id: 'b' }, { id: 'not measured' }];
  const html = 15 * 1024 + 1000 * 1.11 + 300 * 1.33 + 50 + (15 * 1024);
  const cases = [
    { formats: ['html'], keep: false, bytes: html },
    { formats: [], keep: false, bytes: html },
    { formats: ['html'], keep: true, bytes: html + 7000 },
    { formats: ['md', 'txt'], keep: false, bytes: 2 * (512 + 1000 * 1.01) + 2 * 512 + 300 * 2 * 1.33 + 50 },
    { formats: ['pdf'], keep: false, bytes: 2 * 155 * 1024 + 1000 * 4.9 + 300 * 1.33 + 50 }
  ];
  for (const c of cases) {
    assert.ok(Math.abs(page.estimateBytes(rows, sizes, c.formats, c.keep) - c.bytes) < 1e-6, JSON.stringify(c));
  }
  assert.equal(page.estimateBytes(rows, null, ['html'], true), 0);
});

test('refusals read as sentences; a code without one is named in the general line', () => {
  const texts = { 'error.code.not_a_zip': 'Not a ZIP, or a download that did not finish.',
    'error.read_failed': 'Could not read it ({error})' };
  assert.equal(page.errorSentence('not_a_zip', texts), 'Not a ZIP, or a download that did not finish.');
  assert.equal(page.errorSentence('handler_failed', texts), 'Could not read it (handler_failed)');
});

test('a dropped file is taken for a ZIP by its first bytes, whatever its name', () => {
  const cases = [
    [[0x50, 0x4b, 3, 4, 20], true],
    [[0x50, 0x4b, 5, 6], true],
    [[0x50, 0x4b, 7, 8], false],
    [Array.from(Buffer.from('text')), false],
    [[0x50, 0x4b], false],
    [[], false]
  ];
  for (const [bytes, zip] of cases) assert.equal(page.isZipStart(Uint8Array.from(bytes)), zip, JSON.stringify(bytes));
});

test('other services are named by their label; the unknown kind by the text for it', () => {
  const texts = { 'vendor.unknown': '不明' };
  assert.deepEqual(['chatgpt', 'claude', 'gemini', 'unknown', ''].map((k) => page.serviceLabel(k, texts)),
    ['ChatGPT', 'Claude', 'Gemini', '不明', '不明']);
});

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

test('estimate: pictures weigh per format as each holds them; copies and orphans count once', () => {
  const KB = 1024;
  const text = { text: 1000, pictures: [], copy: 0 };
  const estimate = (conversation, formats, keep = false) =>
    page.estimateBytes([{ id: 'a' }], { conversations: { a: conversation }, unplaced: 7000 }, formats, keep);
  const extra = (add, formats, keep) => estimate({ ...text, ...add }, formats, keep) - estimate(text, formats);
  const cases = [
    // [what the conversation adds, formats, keep the unplaced files, bytes it adds at least, at most]
    [{ pictures: [100 * KB] }, ['html'], false, 130 * KB, 140 * KB],  // kept as it is, in Base64
    [{ pictures: [3000 * KB] }, ['html'], false, 100 * KB, 200 * KB],  // shrunk before it is embedded
    [{ pictures: [100 * KB] }, ['md', 'txt'], false, 0, 0],  // Markdown and text hold no pictures
    [{ pictures: [30 * KB] }, ['pdf'], false, 300 * KB, 600 * KB],  // a PDF holds pixels
    [{ pictures: [3000 * KB] }, ['pdf'], false, 1500 * KB, 2500 * KB],  // of a picture drawn at most so large
    [{ cjk: 300 }, ['pdf'], false, 500 * KB, 1000 * KB],  // Japanese text: the CJK font's glyphs
    [{ cjk: 10 }, ['pdf'], false, 0, 0],  // a few Japanese words in English text
    [{ cjk: 300 }, ['html', 'md', 'txt'], false, 0, 0],
    [{ copy: 50 * KB }, ['html', 'md', 'txt', 'pdf'], false, 50 * KB, 50 * KB],  // copied once
    [{}, ['html'], true, 7000, 7000]  // the unplaced files, once
  ];
  for (const [add, formats, keep, least, most] of cases) {
    const bytes = extra(add, formats, keep);
    assert.ok(bytes >= least && bytes <= most, JSON.stringify({ add, formats, keep, bytes }));
  }
  // Every format chosen adds its own part; none chosen is HTML.
  assert.ok(estimate(text, ['html', 'pdf']) > estimate(text, ['html']));
  assert.equal(estimate(text, []), estimate(text, ['html']));
  assert.equal(page.estimateBytes([{ id: 'not measured' }], { conversations: {} }, ['html'], false), 0);
  assert.equal(page.estimateBytes([{ id: 'a' }], null, ['html'], true), 0);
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

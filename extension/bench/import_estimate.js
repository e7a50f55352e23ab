'use strict';
// How close the import page's size estimate comes to what a run writes (not a test; prints a table):
//   QUILLET_BUILD_DIR=build node bench/import_estimate.js [conversations] [formats]
// The archive: conversations of several Japanese answers with tables, code and one photograph-like
// picture each (made with ImageMagick), plus one orphan file. The page reads it, shows its estimate
// for the formats, imports everything; then the bytes written are summed per format.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { launchBrowser } = require('../test/support/browser.js');
const { programHome, startProgram, waitFor } = require('../test/support/program.js');
const { openImportPage, dropFile, rowsShown, waitForStatus } = require('../test/support/import_page.js');
const { zipBytes } = require('../test/support/takeout.js');

const count = Number(process.argv[2] || 12);
const formats = process.argv[3] || 'html,md,txt,pdf';

function picture(i) {
  const file = path.join(require('node:os').tmpdir(), `quillet-estimate-${i}.jpg`);
  if (!fs.existsSync(file)) {
    execFileSync('convert', ['-size', '1600x1200', `plasma:fractal`, '-seed', String(i), '-quality', '85', file]);
  }
  return fs.readFileSync(file);
}

function archive(file) {
  const folder = 'Takeout/マイ アクティビティ/Gemini アプリ/';
  const paragraph = '<p>これは答えの段落です。表やコードを含む長い回答を模しています。The quick brown fox jumps over the lazy dog.</p>';
  const cells = [];
  const members = [];
  for (let c = 0; c < count; c++) {
    const conv = (0xe57000 + c).toString(16).padStart(12, '0');
    for (let r = 0; r < 4; r++) {
      let cell = '<div class="outer-cell mdl-cell"><div class="content-cell mdl-typography--body-1">送信したメッセージ: 質問 ' +
        c + '-' + r + '<br>2025/01/02 10:' + String(10 + r).padStart(2, '0') + ':00 JST<br>' + paragraph.repeat(12 + 6 * r) +
        '<table><tr><th>列</th></tr><tr><td>' + r + '</td></tr></table><pre><code>print(' + r + ')</code></pre>';
      if (r === 0) cell += `<img src="pic${c}.jpg">`;
      cells.push(cell + '</div><div class="caption"><a href="https://gemini.google.com/app/' + conv + '">会話</a></div></div>\n');
    }
    members.push({ name: folder + `pic${c}.jpg`, data: picture(c % 4) });
  }
  members.unshift({ name: folder + 'マイアクティビティ.html', data: '<html><body><div class="mdl-grid">\n' + cells.join('') + '</div></body></html>' });
  members.push({ name: folder + 'orphan.jpg', data: picture(5) });
  fs.writeFileSync(file, zipBytes(members));
  return file;
}

(async () => {
  const home = await programHome({ LANGUAGE: 'en', OUTPUT_FORMATS: formats });
  const program = await startProgram(home);
  const browser = await launchBrowser({ sitePort: 9, withoutExtension: true });
  try {
    const zip = archive(path.join(home.root, 'estimate.zip'));
    const { page } = await openImportPage(browser.context, home);
    await dropFile(page, 'estimate.zip', fs.readFileSync(zip));
    await waitFor(async () => (await rowsShown(page)).length === count, 60000, 'the list');
    await waitFor(async () => /approx\. [\d.]+[KMG]B \(/.test(await page.textContent('#count')), 60000, 'the estimate');
    const line = await page.textContent('#count');
    await page.click('#start');
    await waitForStatus(page, /^Conversations saved: \d+/);
    await waitForStatus(page, /Saved in/);
    const perFormat = {};
    let total = 0;
    for (const f of home.savedFiles()) {
      const size = fs.statSync(f).size;
      const kind = path.extname(f).slice(1) || 'other';
      const key = ['html', 'md', 'txt', 'pdf'].includes(kind) && !f.includes('添付') ? kind : 'attachments';
      perFormat[key] = (perFormat[key] || 0) + size;
      total += size;
    }
    console.log('archive', (fs.statSync(zip).size / 1048576).toFixed(1) + 'MB,', count, 'conversations');
    console.log('page:', line);
    for (const [k, v] of Object.entries(perFormat)) console.log('written', k.padEnd(12), (v / 1048576).toFixed(2) + 'MB');
    console.log('written total', (total / 1048576).toFixed(2) + 'MB');
  } finally {
    await browser.close();
    program.kill();
    home.remove();
  }
})();

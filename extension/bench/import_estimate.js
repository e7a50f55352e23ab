'use strict';
// How close the import page's size estimate comes to what a run writes (not a test; prints a table):
//   QUILLET_BUILD_DIR=build node bench/import_estimate.js [conversations] [format sets]
// Format sets are separated by spaces, the formats of one set by commas; the default measures each
// format alone and the four together: "html md txt pdf html,md,txt,pdf".
// The archive mixes Japanese and English conversations: paragraphs, tables, lists, code of several
// sizes, photograph-like pictures (large ones the program shrinks, small ones it keeps; made with
// ImageMagick), attached files and one orphan file. For every format set a program of its own reads
// it, the page shows its estimate, everything is imported and the bytes written below the save
// folder are summed (the unplaced files the page keeps included, as the estimate includes them).
// QUILLET_BENCH_FILES=1 also lists every file written; QUILLET_BENCH_DUMP=<prefix> writes the list, the
// archive's measures and the files per format set into <prefix>.<formats>.json (for fitting the factors).
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const { launchBrowser } = require('../test/support/browser.js');
const { programHome, startProgram, waitFor } = require('../test/support/program.js');
const { openImportPage, dropFile, rowsShown, waitForStatus } = require('../test/support/import_page.js');
const { zipBytes } = require('../test/support/takeout.js');
const { estimateBytes } = require('../../src/core/import/page/import_page.js');

const count = Number(process.argv[2] || 12);
const formatSets = (process.argv[3] || 'html md txt pdf html,md,txt,pdf').split(/\s+/).filter(Boolean);

function picture(seed, size) {
  const file = path.join(os.tmpdir(), `quillet-estimate-${seed}-${size}.jpg`);
  if (!fs.existsSync(file)) {
    execFileSync('convert', ['-seed', String(seed), '-size', size, 'plasma:fractal', '-quality', '85', file]);
  }
  return fs.readFileSync(file);
}

const JA = '<p>これは答えの段落です。表やコードを含む長い回答を模しています。設定を変えたあとは、もう一度保存してください。</p>';
const EN = '<p>The quick brown fox jumps over the lazy dog. This paragraph stands for a long English answer ' +
  'with <b>bold</b> words, <code>inline code</code> and a <a href="https://example.com/">link</a>.</p>';
const LIST = '<ul><li>最初の項目</li><li>second item</li><li>三つ目 third</li></ul>';

function code(lines, r) {
  const out = [];
  for (let i = 0; i < lines; i++) out.push(`    total_${r} += compute(values[${i}], factor=${i % 7}) # step ${i}`);
  return '<pre><code>def run():\n' + out.join('\n') + '\n    return total</code></pre>';
}
function table(rows) {
  let t = '<table><tr><th>項目</th><th>Value</th><th>備考</th></tr>';
  for (let i = 0; i < rows; i++) t += `<tr><td>行 ${i}</td><td>${i * 17}</td><td>note ${i}</td></tr>`;
  return t + '</table>';
}

function archive(file) {
  const folder = 'Takeout/マイ アクティビティ/Gemini アプリ/';
  const cells = [];
  const members = [];
  for (let c = 0; c < count; c++) {
    const conv = (0xe57000 + c).toString(16).padStart(12, '0');
    const japanese = c % 2 === 0;
    for (let r = 0; r < 4; r++) {
      const prompt = japanese ? `質問 ${c}-${r}: 表とコードで説明してください` : `Question ${c}-${r}: explain with a table and code`;
      let answer = (japanese ? JA : EN).repeat(6 + 5 * r) + table(3 + 4 * r) + code(5 + 15 * r, r) + LIST;
      if (r === 0 && c % 3 !== 2) answer += `<img src="pic${c}.jpg">`;
      if (r === 1 && c % 4 === 0) answer += `<img src="small${c}.jpg">`;
      if (r === 2 && c % 3 === 1) answer += `<a href="report${c}.pdf">report${c}.pdf</a>`;
      cells.push('<div class="outer-cell mdl-cell"><div class="content-cell mdl-typography--body-1">送信したメッセージ: ' +
        prompt + '<br>2025/01/02 10:' + String(10 + r).padStart(2, '0') + ':00 JST<br>' + answer +
        '</div><div class="caption"><a href="https://gemini.google.com/app/' + conv + '">会話</a></div></div>\n');
    }
    if (c % 3 !== 2) members.push({ name: folder + `pic${c}.jpg`, data: picture(c % 4, '1600x1200') });
    if (c % 4 === 0) members.push({ name: folder + `small${c}.jpg`, data: picture(10 + (c % 2), '480x360') });
    if (c % 3 === 1) members.push({ name: folder + `report${c}.pdf`, data: '%PDF-1.4\n' + crypto.randomBytes(150000).toString('base64') });
  }
  members.unshift({ name: folder + 'マイアクティビティ.html', data: '<html><body><div class="mdl-grid">\n' + cells.join('') + '</div></body></html>' });
  members.push({ name: folder + 'orphan.jpg', data: picture(5, '800x600') });
  fs.writeFileSync(file, zipBytes(members));
  return file;
}

const MB = 1048576;
const mb = (bytes) => (bytes / MB).toFixed(2);

async function measure(zipFile, formats) {
  const home = await programHome({ LANGUAGE: 'en', OUTPUT_FORMATS: formats });
  const program = await startProgram(home);
  const browser = await launchBrowser({ sitePort: 9, withoutExtension: true });
  try {
    const { page } = await openImportPage(browser.context, home);
    const listed = page.waitForResponse((r) => r.url().includes('/import/api/list'));
    const measured = page.waitForResponse((r) => r.url().includes('/import/api/sizes'));
    await dropFile(page, 'estimate.zip', fs.readFileSync(zipFile));
    const rows = (await (await listed).json()).conversations;
    const sizes = await (await measured).json();
    await waitFor(async () => (await rowsShown(page)).length === count, 60000, 'the list');
    await waitFor(async () => /approx\. [\d.]+[KMG]B \(/.test(await page.textContent('#count')), 60000, 'the estimate');
    const line = await page.textContent('#count');
    const keep = await page.isChecked('#keepfiles');
    const estimate = estimateBytes(rows, sizes, formats.split(','), keep);
    if (process.env.QUILLET_BENCH_FILES) {
      const sum = { text: 0, embed: 0, copy: 0 };
      for (const s of Object.values(sizes.conversations)) for (const k in sum) sum[k] += s[k];
      console.log('  measured', JSON.stringify(sum), 'unplaced', sizes.unplaced);
    }
    await page.click('#start');
    await waitForStatus(page, /Saved in/);
    if (keep) await waitForStatus(page, /files belonging to no conversation/);  // written after the conversations
    const written = {};
    let total = 0;
    for (const f of home.savedFiles()) {
      const size = fs.statSync(f).size;
      const kind = path.extname(f).slice(1);
      const key = ['html', 'md', 'txt', 'pdf'].includes(kind) && !f.includes('添付') ? kind : 'other files';
      written[key] = (written[key] || 0) + size;
      total += size;
      if (process.env.QUILLET_BENCH_FILES) console.log('  ', size, path.relative(home.saveDir, f));
    }
    if (process.env.QUILLET_BENCH_DUMP) {
      const files = home.savedFiles().map((f) => ({ file: path.relative(home.saveDir, f), size: fs.statSync(f).size }));
      fs.writeFileSync(process.env.QUILLET_BENCH_DUMP + '.' + formats + '.json', JSON.stringify({ rows, sizes, files }));
    }
    return { formats, line, estimate, written, total };
  } finally {
    await browser.close();
    program.kill();
    home.remove();
  }
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-estimate-'));
  try {
    const zipFile = archive(path.join(work, 'estimate.zip'));
    console.log(`archive ${mb(fs.statSync(zipFile).size)} MB, ${count} conversations`);
    console.log('formats'.padEnd(18), 'estimate MB'.padStart(12), 'written MB'.padStart(11), 'ratio'.padStart(6), '  written by kind');
    for (const formats of formatSets) {
      const m = await measure(zipFile, formats);
      const kinds = Object.entries(m.written).map(([k, v]) => `${k} ${mb(v)}`).join(', ');
      console.log(formats.padEnd(18), mb(m.estimate).padStart(12), mb(m.total).padStart(11),
        (m.estimate / m.total).toFixed(2).padStart(6), ' ', kinds, ' | page:', m.line);
    }
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
})();

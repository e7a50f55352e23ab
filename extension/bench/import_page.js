'use strict';
// Benchmark of the import page with the real program (not a test; prints medians):
//   QUILLET_BUILD_DIR=build node bench/import_page.js [runs] [count]
// The archive has the shape of the import benchmark: 20,000 records in 2,000 conversations, long
// answers, 2,000 pictures. Per run: time from choosing the archive to the first painted list row,
// import rate of `count` conversations (500 by default) driven by the page, and the memory of the page's
// renderer process: its peak resident size, and the most of its own pages (private and swapped) seen.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchBrowser } = require('../test/support/browser.js');
const { programHome, startProgram, waitFor } = require('../test/support/program.js');
const { openImportPage } = require('../test/support/import_page.js');
const { zipBytes } = require('../test/support/takeout.js');

const runs = Number(process.argv[2] || 3);
const count = Number(process.argv[3] || 500);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function benchArchive(file) {
  if (fs.existsSync(file)) return file;
  const records = 20000, conversations = 2000, pictures = 2000;
  const paragraph = '<p>これは答えの段落です。表やコードを含む長い回答を模しています。The quick brown fox jumps over the lazy dog.</p>';
  const parts = ['<html><body><div class="mdl-grid">\n'];
  for (let i = records - 1; i >= 0; i--) {
    const conv = (i % conversations + 0xabc000).toString(16).padStart(12, '0');
    let cell = '<div class="outer-cell mdl-cell"><div class="content-cell mdl-typography--body-1">送信したメッセージ: 質問 ' + i +
      '<br>2025/01/02 10:' + (10 + i % 50) + ':00 JST<br>' + paragraph.repeat(30) +
      '<table><tr><td>' + i + '</td></tr></table><pre><code>print(' + i + ')</code></pre>';
    if (i % 10 === 0) cell += '<img src="pic' + (i / 10 % pictures) + '.jpg">';
    parts.push(cell + '</div><div class="caption"><a href="https://gemini.google.com/app/' + conv + '">会話</a></div></div>\n');
  }
  parts.push('</div></body></html>');
  const folder = 'Takeout/My Activity/Gemini Apps/';
  const members = [{ name: folder + 'アクティビティ.html', data: parts.join('') }];
  for (let i = 0; i < pictures; i++) {
    const bytes = Buffer.alloc(4100);
    bytes.set([0xff, 0xd8, 0xff, 0xe0]);
    for (let k = 4; k < bytes.length; k++) bytes[k] = (i * 31 + k * 17) & 0xff;
    members.push({ name: folder + 'pic' + i + '.jpg', data: bytes });
  }
  fs.writeFileSync(file, zipBytes(members));
  return file;
}

/** The renderer processes started by this benchmark. */
function ourRenderers() {
  const parent = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      parent.set(Number(d), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (e) { /* ended meanwhile */ }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parent.get(p) || 0) if (p === process.pid) return true;
    return false;
  };
  const renderers = [];
  for (const pid of parent.keys()) {
    if (!ours(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderers.push(pid);
    } catch (e) { /* ended meanwhile */ }
  }
  return renderers;
}

const kbField = (text, name) => Number((new RegExp(`${name}:\\s+(\\d+) kB`).exec(text) || [0, 0])[1]);

/** Peak resident memory (VmHWM) of the busiest renderer, in MB: counts the shared browser code and fonts too. */
function rendererPeakMb() {
  let peak = 0;
  for (const pid of ourRenderers()) {
    try {
      peak = Math.max(peak, kbField(fs.readFileSync(`/proc/${pid}/status`, 'utf8'), 'VmHWM') / 1024);
    } catch (e) { /* ended meanwhile */ }
  }
  return peak;
}

/** Memory of the busiest renderer that is its own (private pages and swap, what the browser's task manager
 * calls the tab's footprint), in MB. */
function rendererPrivateMb() {
  let most = 0;
  for (const pid of ourRenderers()) {
    try {
      const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      most = Math.max(most, (kbField(t, 'Private_Clean') + kbField(t, 'Private_Dirty') + kbField(t, 'Swap')) / 1024);
    } catch (e) { /* ended meanwhile */ }
  }
  return most;
}

async function oneRun(archive) {
  const home = await programHome({ LANGUAGE: 'en', QUILLET_TEST_PICK_ZIP: archive, OUTPUT_FORMATS: 'html,md' });
  const program = await startProgram(home);
  const browser = await launchBrowser({ sitePort: 9, withoutExtension: true });
  try {
    const { page } = await openImportPage(browser.context, home);
    let privatePeak = 0;
    const sampler = setInterval(() => { privatePeak = Math.max(privatePeak, rendererPrivateMb()); }, 250);
    const t0 = Date.now();
    await page.click('#drop');
    await page.waitForSelector('#rows input[type=checkbox]', { timeout: 600000 });
    const firstPaint = Date.now() - t0;
    console.error(`first row after ${firstPaint} ms`);
    await waitFor(() => page.evaluate(() => document.getElementById('rows').dataset.drawn !== undefined), 60000, 'the whole list');
    await page.click('#none');
    await page.evaluate((n) => {
      document.querySelectorAll('#rows input[type=checkbox]').forEach((box, i) => {
        if (i < n) box.click();
      });
    }, count);
    const t1 = Date.now();
    await page.click('#start');
    await waitFor(async () => /^Conversations saved: \d+/.test(await page.textContent('#status')) &&
      (await page.isDisabled('#cancel')), 1800000, 'the run to end');
    const seconds = (Date.now() - t1) / 1000;
    console.error(`run ended after ${seconds} s`);
    const saved = Number(/^Conversations saved: (\d+)/.exec(await page.textContent('#status'))[1]);
    const heap = await page.evaluate(() => performance.memory.usedJSHeapSize / 1048576);
    console.error(`page JS heap after the run ${heap.toFixed(0)} MB`);
    clearInterval(sampler);
    privatePeak = Math.max(privatePeak, rendererPrivateMb());
    return { firstPaint, rate: saved / seconds, saved, memory: rendererPeakMb(), privatePeak };
  } catch (e) {
    console.error(program.output().slice(-3000));
    throw e;
  } finally {
    await browser.close();
    program.kill();
    home.remove();
  }
}

(async () => {
  const archive = benchArchive(path.join(os.tmpdir(), 'quillet_bench_page_takeout.zip'));
  const results = [];
  for (let i = 0; i < runs; i++) {
    const r = await oneRun(archive);
    console.log(`run ${i + 1}: first row ${r.firstPaint} ms, ${r.saved} saved at ${r.rate.toFixed(1)}/s, renderer peak ${r.memory.toFixed(0)} MB ` +
      `(its own pages at most ${r.privatePeak.toFixed(0)} MB)`);
    results.push(r);
  }
  console.log(`median: first row ${median(results.map((r) => r.firstPaint))} ms, ` +
    `${median(results.map((r) => r.rate)).toFixed(1)} conversations/s, renderer peak ${median(results.map((r) => r.memory)).toFixed(0)} MB, ` +
    `its own pages at most ${median(results.map((r) => r.privatePeak)).toFixed(0)} MB`);
})().catch((e) => { console.error(e); process.exit(1); });

'use strict';
// Benchmarks of the extension with the real program (not a test; prints medians):
//   node bench/save_timing.js [runs] [save|long|idle ...]
// - save button to the last file written, for chats of 10, 100 and 1000 turns;
// - CPU of the browser per minute while it sits idle on a chat, with and without the extension;
// - the long chat: loading the whole history (capture_snapshot) and one scroll-and-snap batch.
const fs = require('node:fs');
const { startChatSite } = require('../test/support/chat_site.js');
const { startFakeReceiver } = require('../test/support/fake_receiver.js');
const { launchBrowser } = require('../test/support/browser.js');
const { chatPageFixtures } = require('../test/support/fixtures.js');
const { programHome, startProgram, waitFor } = require('../test/support/program.js');
const { pressSave, waitForProgramDot } = require('../test/support/widget.js');

const runs = Number(process.argv[2] || 3);
const parts = process.argv.slice(3);
const wanted = (name) => !parts.length || parts.includes(name);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function chatOf(turns) {
  const parts = [];
  for (let i = 0; i < turns; i++) {
    const code = i % 10 === 0 ? '<code-block><div class="code-block-decoration"><span>js</span></div><pre><code>let x = ' + i + ';</code></pre></code-block>' : '';
    parts.push(`<div class="conversation-container" id="b${i}"><user-query><div class="query-text"><p class="query-text-line">Question ${i}</p></div></user-query>` +
      `<model-response><message-content><div class="markdown"><p>Answer ${i} with <strong>some</strong> text and a <a href="https://example.com/${i}">link</a>.</p>` +
      `<ul><li>one</li><li>two</li></ul>${code}</div></message-content></model-response></div>`);
  }
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Gemini</title></head><body><bard-sidenav><conversations-list>` +
    `<div class="conversation selected"><div class="conversation-title">Bench ${turns}</div></div></conversations-list></bard-sidenav>` +
    `<chat-window><infinite-scroller class="chat-history">${parts.join('')}</infinite-scroller></chat-window></body></html>`;
}

/** CPU seconds (user + system) of a process and all its descendants. */
function treeCpuSeconds(rootPid) {
  const ticks = Number(require('node:child_process').execSync('getconf CLK_TCK').toString());
  const children = new Map();
  const stats = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(f[1]);
      stats.set(Number(d), (Number(f[11]) + Number(f[12])) / ticks);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch (e) { /* ended meanwhile */ }
  }
  let total = 0;
  const walk = (pid) => { total += stats.get(pid) || 0; (children.get(pid) || []).forEach(walk); };
  walk(rootPid);
  return total;
}

function browserPid() {
  // The browser process is the chromium child of this node process.
  const out = require('node:child_process').execSync(`pgrep -P ${process.pid}`).toString().trim().split('\n');
  return Number(out[0]);
}

async function benchSave() {
  const sizes = [10, 100, 1000];
  const pages = Object.fromEntries(sizes.map((n) => [`/app/b${String(n).padStart(15, '0')}`, chatOf(n)]));
  const home = await programHome();
  const program = await startProgram(home);
  const site = await startChatSite(pages);
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: home.port });
  const page = await browser.context.newPage();
  try {
    for (const n of sizes) {
      const times = [];
      for (let r = 0; r < runs; r++) {
        await page.goto(`https://gemini.google.com/app/b${String(n).padStart(15, '0')}`);
        await waitForProgramDot(page);
        const before = new Set(home.savedFiles());
        const start = Date.now();
        await pressSave(page);
        await waitFor(() => home.savedFiles().filter((f) => !before.has(f)).length >= 3, 120000, 'files');
        times.push(Date.now() - start);
        await page.waitForTimeout(1200); // one save at a time: the program's dialogs end first
      }
      console.log(`save button to last file, ${n} turns: median ${median(times)} ms (${times.join(', ')})`);
    }
  } finally {
    await browser.close(); await site.close(); program.kill(); home.remove();
  }
}

async function benchIdle(withExtension) {
  const site = await startChatSite();
  const receiver = await startFakeReceiver();
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: receiver.port, withoutExtension: !withExtension });
  const page = await browser.context.newPage();
  await page.goto(chatPageFixtures().find((f) => f.name === 'rich_answer').expected.url);
  await page.waitForTimeout(5000);
  const pid = browserPid();
  const before = treeCpuSeconds(pid);
  await page.waitForTimeout(60000);
  const used = treeCpuSeconds(pid) - before;
  console.log(`browser CPU idle on a chat, ${withExtension ? 'with' : 'without'} the extension: ${used.toFixed(2)} s per minute` +
    (withExtension ? ` (${receiver.state.events.length} events posted)` : ''));
  await browser.close(); await receiver.close(); await site.close();
}

async function benchLongChat() {
  const site = await startChatSite();
  const receiver = await startFakeReceiver();
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: receiver.port });
  const page = await browser.context.newPage();
  const url = chatPageFixtures().find((f) => f.name === 'long_chat').expected.url;
  const loads = [];
  const batches = [];
  for (let r = 0; r < runs; r++) {
    await page.goto(url);
    await receiver.waitForEvent('status', Date.now(), 15000, (b) => b.payload.url === url);
    let asked = Date.now();
    receiver.enqueue('get_dom_messages', {});
    batches.push((await receiver.waitForEvent('dom_messages', asked)).at - asked);
    asked = Date.now();
    receiver.enqueue('capture_snapshot', {});
    loads.push((await receiver.waitForEvent('snapshot', asked, 30000)).at - asked);
  }
  console.log(`long chat (40 turns, 28 lazy): whole-history capture median ${median(loads)} ms; one scroll-and-snap batch median ${median(batches)} ms`);
  await browser.close(); await receiver.close(); await site.close();
}

(async () => {
  if (wanted('save')) await benchSave();
  if (wanted('long')) await benchLongChat();
  if (wanted('idle')) {
    await benchIdle(true);
    await benchIdle(false);
  }
})().catch((e) => { console.error(e); process.exit(1); });

'use strict';
// Driving the import page of a running program in chromium.
const fs = require('node:fs');
const path = require('node:path');
const { startProgram, waitFor } = require('./program.js');
const { launchBrowser } = require('./browser.js');

/**
 * Starts the program in `home` and a browser without the extension; after the test both end and the
 * home goes (kept when the test failed). `run.program` may be replaced by a program started anew.
 */
async function programWithBrowser(t, home) {
  const run = { program: await startProgram(home), browser: await launchBrowser({ sitePort: 9, withoutExtension: true }) };
  t.after(async () => {
    await run.browser.close();
    run.program.kill();
    if (!process.exitCode) home.remove();
  });
  return run;
}

function bridgeInfo(home) {
  return JSON.parse(fs.readFileSync(path.join(home.stateDir, 'extension_bridge.json'), 'utf8'));
}

/** Opens the program's import page in a new tab; resolves { page, url, token }. */
async function openImportPage(context, home) {
  const { token } = bridgeInfo(home);
  const url = `http://127.0.0.1:${home.port}/import?token=${encodeURIComponent(token)}`;
  const page = await context.newPage();
  // The program mounts its import routes just after it starts serving /health.
  await waitFor(async () => (await page.goto(url)).status() === 200, 30000, 'the import page');
  await page.waitForSelector('#rows td');
  return { page, url, token };
}

/** Drops a file with `name` and `bytes` on the drop zone, as a person dragging it from the desktop. */
async function dropFile(page, name, bytes) {
  await page.evaluate(({ name, base64 }) => {
    const raw = atob(base64);
    const data = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) data[i] = raw.charCodeAt(i);
    const transfer = new DataTransfer();
    transfer.items.add(new File([data], name, { type: 'application/zip' }));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, { name, base64: Buffer.from(bytes).toString('base64') });
}

/** The list as shown: title, message count, check box state and badge per row. */
function rowsShown(page) {
  return page.$$eval('#rows tr', (trs) => trs.filter((tr) => tr.querySelector('input')).map((tr) => ({
    title: tr.cells[1].textContent,
    messages: tr.cells[2].textContent,
    checked: tr.querySelector('input').checked,
    disabled: tr.querySelector('input').disabled,
    badge: tr.cells[5].textContent
  })));
}

function statusText(page) { return page.textContent('#status'); }

async function waitForStatus(page, pattern) {
  let last = '';
  try {
    await waitFor(async () => pattern.test((last = await statusText(page))), 60000, 'status');
  } catch (e) {
    throw new Error(`status never matched ${pattern}; last: ${last}`, { cause: e });
  }
}

/** The saved HTML files below the save folder. */
function savedHtml(home) { return home.savedFiles().filter((f) => f.endsWith('.html') && !f.includes('添付')); }

/** Stores a language in the program's settings file, as the settings window would. */
function setProgramLanguage(home, lang) {
  const candidates = [path.join(home.stateDir, 'test', 'settings.json'), path.join(home.stateDir, 'settings.json')];
  const file = candidates.find((f) => fs.existsSync(f)) || candidates[0];
  let settings = {};
  try { settings = JSON.parse(fs.readFileSync(file, 'utf8')); } catch (e) { settings = {}; }
  settings.LANGUAGE = lang;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(settings, null, 2));
}

module.exports = { programWithBrowser, openImportPage, dropFile, rowsShown, statusText, waitForStatus, savedHtml, setProgramLanguage };

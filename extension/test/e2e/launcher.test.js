'use strict';
// `gemini_quillet --open-import` from outside: the page of the running program, or of one started for
// the page alone, which ends once its page is closed. The default browser is a recording xdg-open.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { launchBrowser } = require('../support/browser.js');
const { PROGRAM, programMissing, programHome, startProgram, waitFor, bridgeInfoPid, alive } =
  require('../support/program.js');

const missing = programMissing();

/** A home whose default browser only writes down the addresses it is asked to open. */
async function homeWithRecordingBrowser() {
  const home = await programHome({ LANGUAGE: 'en' });
  const bin = path.join(home.root, 'bin');
  const opened = path.join(home.root, 'opened.txt');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  home.env.PATH = bin + ':' + home.env.PATH;
  home.openedUrls = () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
  return home;
}

function runLauncher(home) {
  return new Promise((resolve) => {
    const child = spawn(PROGRAM, ['--open-import'], { env: home.env, stdio: 'ignore' });
    child.on('exit', (code) => resolve(code));
  });
}

function tokenOf(home) {
  return JSON.parse(fs.readFileSync(path.join(home.stateDir, 'extension_bridge.json'), 'utf8')).token;
}

test('the launcher opens the running program\'s page without starting another', { skip: missing || false, timeout: 300000 }, async (t) => {
  const home = await homeWithRecordingBrowser();
  const program = await startProgram(home);
  t.after(() => { program.kill(); if (!process.exitCode) home.remove(); });
  assert.equal(await runLauncher(home), 0);
  const [url] = await waitFor(() => (home.openedUrls().length ? home.openedUrls() : null), 20000, 'the browser to be asked');
  assert.equal(url, `http://127.0.0.1:${home.port}/import?token=${encodeURIComponent(tokenOf(home))}`);
  assert.equal(program.child.exitCode, null);
});

test('the launcher starts a program for the page alone, which ends when the page is closed', { skip: missing || false, timeout: 300000 }, async (t) => {
  const home = await homeWithRecordingBrowser();
  const browser = await launchBrowser({ sitePort: 9, withoutExtension: true });
  t.after(async () => {
    await browser.close();
    const pid = bridgeInfoPid(home);
    if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
    if (!process.exitCode) home.remove();
  });
  assert.equal(await runLauncher(home), 0);
  const [url] = home.openedUrls();
  assert.ok(url, 'the page address was opened');
  const pid = bridgeInfoPid(home);
  assert.ok(pid && alive(pid), 'a program serves the page');

  const page = await browser.context.newPage();
  await page.goto(url);
  await page.waitForSelector('#rows td');
  assert.equal(await page.textContent('#start'), 'Start import');
  await page.close({ runBeforeUnload: true });
  await waitFor(() => !alive(pid), 30000, 'the program started for the page to end');
});

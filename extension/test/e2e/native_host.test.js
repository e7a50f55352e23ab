'use strict';
// The program is not running when the chat opens: the extension asks its native-messaging host,
// registered in the browser profile, and the host starts the program.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startChatSite } = require('../support/chat_site.js');
const { launchBrowser } = require('../support/browser.js');
const { chatPageFixtures } = require('../support/fixtures.js');
const { NATIVE_HOST, programMissing, programHome, health, waitFor, bridgeInfoPid, alive } = require('../support/program.js');
const { waitForProgramDot } = require('../support/widget.js');

const fixtures = Object.fromEntries(chatPageFixtures().map((f) => [f.name, f.expected]));
const missing = programMissing();
const installScript = path.resolve(__dirname, '../../../scripts/native-host.sh');

test('the native host starts the program for the chat page', { skip: missing || false, timeout: 240000 }, async (t) => {
  const home = await programHome();
  const profileDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-profile-'));
  execFileSync('bash', [installScript, 'install', '--host', NATIVE_HOST, '--dir', path.join(profileDir, 'NativeMessagingHosts')]);
  const site = await startChatSite();
  // The browser hands its environment to the host, and the host to the program.
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: home.port, profileDir, env: home.env });
  let pid = 0;
  t.after(async () => {
    await browser.close();
    await site.close();
    if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
    fs.rmSync(profileDir, { recursive: true, force: true });
    home.remove();
  });

  assert.equal(await health(home.port), false, 'nothing serves before the page opens');
  const page = await browser.context.newPage();
  await page.goto(fixtures.rich_answer.url);
  await waitForProgramDot(page, 120000);
  assert.equal(await health(home.port), true);
  pid = await waitFor(() => bridgeInfoPid(home), 10000, 'the bridge-info file');
  const environ = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
  assert.ok(environ.includes('QUILLET_SPAWNED_BY_NMH=1'), 'started by the host');

  await page.close();
  await waitFor(() => !alive(pid), 60000, 'the program to end with the last chat tab');
});

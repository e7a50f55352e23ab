'use strict';
// One end-to-end session: the real program in its own home, the chat site and chromium with the
// extension pointed at the program; all of it ends with the test.
const { startChatSite } = require('./chat_site.js');
const { launchBrowser } = require('./browser.js');
const { programHome, startProgram } = require('./program.js');

/**
 * Starts the session for test `t`. `env` adds to the program's environment, `pages` to the site's
 * pages, `beforeStart(home)` runs before the program starts. Resolves { home, program, site, browser }.
 */
async function startSession(t, { env = {}, pages = {}, beforeStart } = {}) {
  const home = await programHome(env);
  if (beforeStart) beforeStart(home);
  const program = await startProgram(home);
  const site = await startChatSite(pages);
  const browser = await launchBrowser({ sitePort: site.port, receiverPort: home.port });
  t.after(async () => {
    await browser.close();
    await site.close();
    program.kill();
    if (!process.exitCode) home.remove();
  });
  return { home, program, site, browser };
}

module.exports = { startSession };

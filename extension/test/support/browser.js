'use strict';
// Debian's chromium with the unpacked extension, driven by playwright-core. The chat site's host
// name resolves to the local fixture server.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { SITE_HOST } = require('./chat_site.js');

const EXTENSION_DIR = path.resolve(__dirname, '../..');
const CHROMIUM = process.env.QUILLET_CHROMIUM || '/usr/bin/chromium';

/**
 * Launches chromium with the extension. Options: sitePort (required), profileDir (a fresh
 * temporary one when absent), env (for processes the browser starts, such as the native host),
 * receiverPort (stored in the extension's settings before any page opens), locale, withoutExtension.
 * Resolves { context, worker, extensionId, profileDir, close }.
 */
async function launchBrowser(options) {
  const profileDir = options.profileDir || fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-profile-'));
  const context = await chromium.launchPersistentContext(profileDir, {
    executablePath: CHROMIUM,
    headless: false,
    locale: options.locale || 'en-US',
    viewport: { width: 1100, height: 720 },
    env: Object.assign({}, process.env, options.env || {}),
    args: [
      '--headless=new',
      '--no-sandbox',
      ...(options.withoutExtension ? [] : ['--load-extension=' + EXTENSION_DIR, '--disable-extensions-except=' + EXTENSION_DIR]),
      '--host-resolver-rules=MAP ' + SITE_HOST + ':443 127.0.0.1:' + options.sitePort,
      '--ignore-certificate-errors',
      '--no-first-run',
      '--disable-background-networking'
    ]
  });
  let worker = context.serviceWorkers()[0];
  if (!worker && !options.withoutExtension) worker = await context.waitForEvent('serviceworker', { timeout: 30000 });
  const extensionId = worker ? new URL(worker.url()).host : '';
  if (worker && options.receiverPort) {
    await worker.evaluate((port) => chrome.storage.local.set({ receiverPort: port }), options.receiverPort);
  }
  return {
    context, worker, extensionId, profileDir,
    close: async () => {
      await context.close().catch(() => {});
      if (!options.profileDir) fs.rmSync(profileDir, { recursive: true, force: true });
    }
  };
}

module.exports = { launchBrowser, EXTENSION_DIR };

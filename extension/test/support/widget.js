'use strict';
// The widget on a chat page, from a test: its buttons and its status line.

/** Presses the widget's save button. */
function pressSave(page) { return page.locator('quillet-widget button.primary').click(); }

/** Presses the widget button whose text matches `label` (Scroll & Snap, Realtime, Start Quillet…). */
function pressButton(page, label) { return page.locator('quillet-widget button', { hasText: label }).click(); }

function widgetStatus(page) {
  return page.evaluate(() => document.querySelector('quillet-widget').shadowRoot.querySelector('.status').textContent);
}

/** Waits until the widget's status line matches `pattern`. */
function waitForWidgetStatus(page, pattern, timeout = 30000) {
  return page.waitForFunction((source) => new RegExp(source).test(
    document.querySelector('quillet-widget').shadowRoot.querySelector('.status').textContent), pattern.source, { timeout });
}

/** Waits until the widget shows the program as running. */
function waitForProgramDot(page, timeout = 30000) {
  return page.waitForFunction(() => {
    const host = document.querySelector('quillet-widget');
    return host && host.shadowRoot.querySelector('.dot.on');
  }, null, { timeout });
}

module.exports = { pressSave, pressButton, widgetStatus, waitForWidgetStatus, waitForProgramDot };

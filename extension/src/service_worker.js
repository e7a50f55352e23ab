// The only part of the extension that talks to the program: the chat tabs' content scripts hand it
// what they read over a port, it posts events to the loopback receiver (so the receiver sees the
// extension's own origin, never the chat page's) and polls the receiver for commands.
'use strict';

importScripts('receiver_client.js');

var NATIVE_HOST = 'com.quillet.gemini_nmh';
// Polling is slow while nothing happens and quick while the program is sending commands (a realtime
// capture asks every second); the program's tightest wait for an answer is 7 s.
var IDLE_POLL_MS = 2000;
var ACTIVE_POLL_MS = 500;
var ACTIVE_WINDOW_MS = 30000;
var OFFLINE_RETRY_MS = 2000;
var TAB_CLOSED_GRACE_MS = 3000; // a reload reconnects within this time and is no closed tab
// Starting the program through the native host is retried with growing pauses while it stays
// away; a press of the widget's start button starts it at once.
var NATIVE_START_BACKOFF_MS = [0, 5000, 15000, 30000, 60000];
// The program wants the page state at least every 2 s. The worker sends it on its own clock, since
// the browser slows the timers of a chat tab that sits in the background.
var STATUS_INTERVAL_MS = 1800;
var KEEP_ALIVE_MS = 20000; // an extension call keeps the worker from being stopped while chats are open

var client = null;
var ports = new Map(); // port -> { tabId, visibleAt }
var polling = false;
var programRunning = null;
var nativeStartAttempts = 0;
// The person quit the program on purpose: it is started again only when they press a widget button.
var quitByPerson = false;
chrome.storage.local.get('quitByPerson').then(function (stored) { quitByPerson = !!(stored && stored.quitByPerson); });
var nextNativeStartAt = 0;
var lastSnapshotSecond = 0;
var postedImages = new Set(); // keys the running program already holds
var tabClosedTimer = null;
var lastCommandAt = 0;
var statusTimer = null;
var lastKeepAlive = 0;
var lastWidgetState = '';

function receiverClient() {
  if (client) return Promise.resolve(client);
  return chrome.storage.local.get('receiverPort').then(function (stored) {
    var port = parseInt(stored && stored.receiverPort, 10);
    client = new QUILLET_RECEIVER.ReceiverClient({
      port: port > 0 && port < 65536 ? port : QUILLET_RECEIVER.DEFAULT_PORT
    });
    return client;
  });
}

chrome.storage.onChanged.addListener(function (changes) {
  if (changes.receiverPort) client = null;
});

function broadcast(message) {
  ports.forEach(function (_, port) {
    try { port.postMessage(message); } catch (e) { /* the tab is going away */ }
  });
}

function setQuitByPerson(value) {
  if (quitByPerson === value) return;
  quitByPerson = value;
  chrome.storage.local.set({ quitByPerson: value });
}

function setRunning(running) {
  if (running) nativeStartAttempts = 0;
  if (running) setQuitByPerson(false);
  if (programRunning === running) return;
  programRunning = running;
  lastWidgetState = '';
  if (!running) postedImages.clear();
  broadcast({ type: 'program', running: running, quitByPerson: quitByPerson, widgetState: client && client.widgetState });
  if (!running) startProgramThroughNativeHost();
}

/** Asks the native host to start the program, with growing pauses between tries (`now`: at once). */
function startProgramThroughNativeHost(now) {
  if (now) setQuitByPerson(false);
  if (!now && (quitByPerson || Date.now() < nextNativeStartAt)) return;
  var pause = NATIVE_START_BACKOFF_MS[Math.min(nativeStartAttempts + 1, NATIVE_START_BACKOFF_MS.length - 1)];
  nativeStartAttempts++;
  nextNativeStartAt = Date.now() + pause;
  receiverClient().then(function (c) {
    try {
      // `user_asked`: the person pressed the start button, which overrides their earlier Quit.
      chrome.runtime.sendNativeMessage(NATIVE_HOST, { command: 'start', port: c.port, user_asked: !!now }, function (answer) {
        var error = chrome.runtime.lastError;
        if (answer && answer.quit_by_user && !answer.ok) setQuitByPerson(true); // wait for the person's press
        broadcast({ type: 'native', ok: !error && !!answer && answer.ok === true, starting: !!answer && !!answer.started,
          quitByPerson: quitByPerson, error: error ? String(error.message || error) : (answer && answer.error) || '' });
      });
    } catch (e) {
      broadcast({ type: 'native', ok: false, error: String(e && e.message) });
    }
  });
}

function activePort() {
  var best = null;
  var bestAt = -1;
  ports.forEach(function (info, port) {
    if (info.visibleAt > bestAt) { best = port; bestAt = info.visibleAt; }
  });
  return best;
}

function pollCommands() {
  if (polling) return;
  polling = true;
  var loop = function () {
    if (!ports.size) { polling = false; return; }
    receiverClient().then(function (c) { return c.nextCommand(); }).then(function (command) {
      setRunning(true);
      if (command) {
        lastCommandAt = Date.now();
        var port = activePort();
        if (port) port.postMessage({ type: 'command', command: command.command, payload: command.payload || {} });
        setTimeout(loop, 0);
      } else {
        setTimeout(loop, Date.now() - lastCommandAt < ACTIVE_WINDOW_MS ? ACTIVE_POLL_MS : IDLE_POLL_MS);
      }
    }, function (err) {
      if (err && err.code === 'unreachable') {
        setRunning(false);
        startProgramThroughNativeHost(); // again once its pause is over
      }
      setTimeout(loop, OFFLINE_RETRY_MS);
    });
  };
  loop();
}

/**
 * The program recognises a new snapshot only by a later whole second of receipt, so snapshots go
 * out one at a time, each after the second in which the previous one was answered.
 */
var snapshotChain = Promise.resolve();

function postSnapshotInItsOwnSecond(post) {
  var run = snapshotChain.then(function () {
    var wait = (lastSnapshotSecond + 1) * 1000 - Date.now();
    return new Promise(function (resolve) { setTimeout(resolve, Math.max(0, wait) + 20); });
  }).then(post).then(function (answer) {
    lastSnapshotSecond = Math.floor(Date.now() / 1000);
    return answer;
  });
  snapshotChain = run.catch(function () {});
  return run;
}

/** Posts the pictures first, so that a snapshot that refers to them finds them in the program. */
function postWithImages(c, message) {
  // A save always sends its pictures; the once-a-second realtime answers skip those already sent.
  var images = (message.images || []).filter(function (img) {
    return !(message.dedupeImages && postedImages.has(img.key));
  });
  var chain = Promise.resolve();
  var imageErrors = 0;
  images.forEach(function (img) {
    chain = chain.then(function () {
      return c.post('image', { source: message.source || {}, payload: { key: img.key, data_uri: img.data_uri } })
        .then(function () { postedImages.add(img.key); }, function (err) {
          if (err && err.code === 'unreachable') throw err;
          imageErrors++;
        });
    });
  });
  var fields = { source: message.source || {} };
  if (message.payload !== undefined) fields.payload = message.payload;
  var post = function () { return c.post(message.event, fields); };
  return chain.then(function () {
    return message.event === 'snapshot' ? postSnapshotInItsOwnSecond(post) : post();
  }).then(function (answer) {
    return { imageErrors: imageErrors, answer: answer };
  });
}

/** Posts the page state of one chat tab; the program's answer tells whether it runs and its language. */
function postStatus(c, state) {
  return c.post('status', {
    source: { url: state.url, title: state.title, project: state.project },
    payload: { pageState: state.pageState, url: state.url, title: state.title, reason: state.reason }
  }).then(function () {
    setRunning(true);
    var widgetState = JSON.stringify(c.widgetState || null);
    if (widgetState !== lastWidgetState) {
      lastWidgetState = widgetState;
      broadcast({ type: 'program', running: true, widgetState: c.widgetState });
    }
  }, function (err) {
    if (err && err.code === 'unreachable') setRunning(false);
  });
}

/** Every 2 s while a chat tab is open: the state of the chat tab the user saw last. */
function statusLoop() {
  if (!ports.size) {
    statusTimer = null;
    return;
  }
  var port = activePort();
  var info = port && ports.get(port);
  if (info && info.state) receiverClient().then(function (c) { return postStatus(c, info.state); });
  if (Date.now() - lastKeepAlive > KEEP_ALIVE_MS) {
    lastKeepAlive = Date.now();
    chrome.runtime.getPlatformInfo(function () {});
  }
  statusTimer = setTimeout(statusLoop, STATUS_INTERVAL_MS);
}

function onPortMessage(port, message) {
  var info = ports.get(port);
  if (!info || !message || typeof message !== 'object') return;
  if (message.visible) info.visibleAt = Date.now();
  receiverClient().then(function (c) {
    if (message.type === 'status') {
      var changed = !info.state || info.state.url !== message.url || info.state.pageState !== message.pageState;
      info.state = message;
      if (changed && port === activePort()) return postStatus(c, message);
    }
    if (message.type === 'post') {
      // A tab that told the program to wait for its save and goes away must end that wait.
      if (message.event === 'widget_save_pending') info.savePending = true;
      if (message.event === 'widget_save_open') info.savePending = false;
      return postWithImages(c, message).then(function (result) {
        setRunning(true);
        port.postMessage({ type: 'posted', id: message.id, ok: true, imageErrors: result.imageErrors,
          widgetState: c.widgetState });
      }, function (err) {
        if (err && err.code === 'unreachable') setRunning(false);
        port.postMessage({ type: 'posted', id: message.id, ok: false, error: (err && err.code) || 'failed' });
      });
    }
    if (message.type === 'native_start') startProgramThroughNativeHost(true);
  });
}

chrome.runtime.onConnect.addListener(function (port) {
  if (port.name !== 'chat') return;
  ports.set(port, { tabId: port.sender && port.sender.tab ? port.sender.tab.id : -1, visibleAt: Date.now() });
  if (tabClosedTimer) { clearTimeout(tabClosedTimer); tabClosedTimer = null; }
  port.onMessage.addListener(function (message) { onPortMessage(port, message); });
  port.onDisconnect.addListener(function () {
    var info = ports.get(port);
    ports.delete(port);
    if (info && info.savePending) {
      receiverClient().then(function (c) {
        return c.post('widget_save_abandoned', { source: {}, payload: { reason: 'tab_closed' } });
      }).catch(function () { /* the program is not running: nothing waits */ });
    }
    if (ports.size) return;
    // The last chat tab closed (or left the chat): the program ends its run with it.
    tabClosedTimer = setTimeout(function () {
      tabClosedTimer = null;
      if (ports.size) return;
      receiverClient().then(function (c) { return c.post('tab_closed', { source: {}, payload: { reason: 'last_chat_tab_closed' } }); })
        .catch(function () { /* the program is not running: nothing to end */ });
    }, TAB_CLOSED_GRACE_MS);
  });
  receiverClient().then(function (c) { return c.health(); }).then(function (up) {
    programRunning = null;
    setRunning(up);
  });
  pollCommands();
  if (!statusTimer) statusTimer = setTimeout(statusLoop, STATUS_INTERVAL_MS);
});

// The extension on the chat page: reads the conversation with the shared converter, shows the
// widget, carries out the program's commands and hands every event to the service worker, which
// alone talks to the program.
'use strict';

(function () {
  if (window.top !== window || window.__quilletBridge) return;
  window.__quilletBridge = true;

  var parse = QUILLET_GEMINI_PARSE;
  var layout = QUILLET_PAGE_LAYOUT;
  var SCRIPT_VERSION = chrome.runtime.getManifest().version;
  var STATUS_INTERVAL_MS = 2000;
  var HISTORY_SETTLE_MS = 1500; // how long the top of the history must stay unchanged to count as loaded
  var PENDING_AFTER_MS = 2500; // a save that reads for longer tells the program to wait for it
  // A picture is sent as one event; the receiver takes at most 16 MiB, and Base64 grows by a third.
  var MAX_PICTURE_BYTES = 11 * 1024 * 1024;
  // The program waits 25 s for `capture_snapshot`, 7 s for the quick ones, and 300 s for a save
  // button press that it was told about with `widget_save_pending`.
  var LIMITS = {
    button: { historyMs: 14000, generationMs: 60000, picturesMs: 8000 },
    full: { historyMs: 10000, generationMs: 8000, picturesMs: 4000 },
    quick: { historyMs: 0, generationMs: 0, picturesMs: 2500 }
  };

  var port = null;
  var nextPostId = 1;
  var pendingPosts = new Map();
  var lastUrl = location.href;
  var saving = false;
  var pictureCache = new Map(); // key -> data URI, so that answers sent every second fetch a picture once
  var pictureCacheChars = 0;
  var PICTURE_CACHE_MAX_CHARS = 64 * 1024 * 1024;
  var realtime = null;
  var programRunning = null;
  var programStarting = false;
  var programQuit = false; // the person quit the program: it starts again only on their press
  var lastPageState = '';
  var lastPress = { until: 0 }; // the outcome of the last press stays in view for a while
  var RESULT_VISIBLE_MS = 15000;

  var widget = QUILLET_WIDGET.create(document, {
    save: onSavePressed,
    scrollSnap: function () { postFromWidget('widget_scroll_snap'); },
    realtime: function () { postFromWidget('widget_toggle_realtime'); },
    topmost: function () { postFromWidget('widget_toggle_topmost', true); },
    settings: function () { postFromWidget('widget_settings'); },
    // The person asks for the program: started through the native host, whatever came before.
    start: function () {
      programStarting = true;
      showResult('starting');
      send({ type: 'native_start' });
    }
  });
  widget.setLanguage(document.documentElement.lang || navigator.language);

  // ---- the port to the service worker ----

  function connect() {
    try {
      port = chrome.runtime.connect({ name: 'chat' });
    } catch (e) {
      port = null; // the extension was reloaded: this page keeps an orphaned script
      return;
    }
    port.onMessage.addListener(onWorkerMessage);
    port.onDisconnect.addListener(function () {
      port = null;
      pendingPosts.forEach(function (p) { p.reject(new Error('disconnected')); });
      pendingPosts.clear();
    });
  }

  function send(message) {
    if (!port) connect();
    if (!port) return false;
    try { port.postMessage(message); return true; } catch (e) { port = null; return false; }
  }

  /** Hands an event to the service worker; resolves when the program accepted it. */
  function post(event, source, payload, images, extra) {
    return new Promise(function (resolve, reject) {
      var id = nextPostId++;
      pendingPosts.set(id, { resolve: resolve, reject: reject });
      var message = Object.assign({ type: 'post', id: id, event: event, source: source, payload: payload,
        images: images || [] }, extra || {});
      if (!send(message)) {
        pendingPosts.delete(id);
        reject(new Error('disconnected'));
      }
    });
  }

  function onWorkerMessage(message) {
    if (!message) return;
    if (message.type === 'posted') {
      var pending = pendingPosts.get(message.id);
      if (!pending) return;
      pendingPosts.delete(message.id);
      if (message.widgetState) applyWidgetState(message.widgetState);
      if (message.ok) pending.resolve(message);
      else pending.reject(Object.assign(new Error(message.error), { code: message.error }));
    } else if (message.type === 'program') {
      if (message.running) programStarting = false;
      programQuit = !message.running && !!message.quitByPerson;
      programRunning = message.running;
      widget.setProgramRunning(message.running);
      if (message.widgetState) applyWidgetState(message.widgetState);
      refreshStatusLine();
    } else if (message.type === 'native') {
      programStarting = !!(message.ok && message.starting);
      programQuit = !!message.quitByPerson;
      if (!message.ok && !programQuit) showResult('not_installed', null, true);
      else if (programStarting) showResult('starting');
      refreshStatusLine();
    } else if (message.type === 'command') {
      runCommand(message.command, message.payload || {});
    }
  }

  /** Shows the outcome of a press; it stays until a newer one or for a while. */
  function showResult(key, args, error) {
    lastPress = { until: key ? Date.now() + RESULT_VISIBLE_MS : 0 };
    widget.setStatus(key, args, error);
  }

  /** Between presses the status line tells what stands in the way of a save, if anything. */
  function refreshStatusLine() {
    if (saving || Date.now() < lastPress.until) return;
    if (programRunning === false) {
      widget.setStatus(programStarting ? 'starting' : programQuit ? 'quit' : 'offline', null, !programStarting);
    }
    else if (['unsupported_page', 'login_required', 'human_check'].indexOf(lastPageState) >= 0) {
      widget.setStatus(lastPageState, null, true);
    } else widget.setStatus('');
  }

  function applyWidgetState(state) {
    if (state.lang) widget.setLanguage(state.lang);
    if (typeof state.dialog_topmost === 'boolean') widget.setTopmost(state.dialog_topmost);
  }

  // ---- the page state, handed to the service worker, which posts it to the program ----

  function source() {
    var info = parse.readPageInfo(document, location.href);
    return { url: location.href, title: info.title, project: info.project };
  }

  function tick() {
    var state = parse.readPageState(document, location.href);
    lastPageState = state.reason === 'not_a_chat' ? '' : state.pageState;
    refreshStatusLine();
    var src = source();
    send({ type: 'status', pageState: state.pageState, reason: state.reason, url: src.url, title: src.title,
      project: src.project, visible: document.visibilityState === 'visible' });
    confirmConversationId();
  }

  /** A new chat gets its real id in the address once the first answer arrives. */
  function confirmConversationId() {
    var now = location.href;
    if (now === lastUrl) return;
    var before = parse.conversationIdOf(lastUrl);
    var after = parse.conversationIdOf(now);
    lastUrl = now;
    if (!before && after) {
      post('conversation_id_confirmed', source(), { real_uuid: after, url: now }).catch(function () {});
    }
  }

  // ---- reading the conversation ----

  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  function turnCount(scroller) { return parse.all(scroller, layout.turn).length; }

  // ---- the top of the history ----
  // Older turns load when the history is scrolled to its top. The top counts as reached once the
  // history stood at its top with the same first turn for HISTORY_SETTLE_MS; it stays reached for
  // as long as that turn is the first one loaded.

  var historyTop = { first: null, since: 0, reached: null, timer: null };

  function firstTurn(scroller) { return parse.first(scroller, layout.turn); }

  function watchHistoryTop() {
    var state = parse.readPageState(document, location.href);
    if (!state.scroller) return;
    var first = firstTurn(state.scroller);
    if (state.scroller.scrollTop > 2 || !first) {
      historyTop.since = 0;
      return;
    }
    if (first !== historyTop.first || !historyTop.since) {
      historyTop.first = first;
      historyTop.since = Date.now();
    }
    if (Date.now() - historyTop.since >= HISTORY_SETTLE_MS) historyTop.reached = first;
    else if (!historyTop.timer) {
      historyTop.timer = setTimeout(function () { historyTop.timer = null; watchHistoryTop(); },
        HISTORY_SETTLE_MS - (Date.now() - historyTop.since) + 50);
    }
  }

  function historyTopReached(scroller) {
    watchHistoryTop();
    var first = firstTurn(scroller);
    return !!first && first === historyTop.reached;
  }

  document.addEventListener('scroll', watchHistoryTop, true);

  /**
   * Scrolls the history to the top until older turns stop arriving, then back where the user was.
   * Resolves true when the history settled within the time limit.
   */
  async function loadFullHistory(limitMs) {
    var state = parse.readPageState(document, location.href);
    if (!state.scroller) return true;
    var scroller = state.scroller;
    var fromBottom = scroller.scrollHeight - scroller.scrollTop;
    var end = Date.now() + limitMs;
    var settled = false;
    while (Date.now() < end) {
      var before = turnCount(scroller);
      scroller.scrollTop = 0;
      scroller.dispatchEvent(new Event('scroll'));
      var quietUntil = Date.now() + HISTORY_SETTLE_MS;
      var grew = false;
      while (Date.now() < Math.min(quietUntil, end)) {
        await sleep(100);
        if (turnCount(scroller) !== before) { grew = true; break; }
      }
      if (!grew) { settled = Date.now() >= quietUntil; break; }
    }
    if (settled) historyTop.reached = firstTurn(scroller);
    scroller.scrollTop = scroller.scrollHeight - fromBottom;
    return settled;
  }

  /** True once no answer is being written; false when one still is at the time limit. */
  async function waitForAnswerToFinish(limitMs) {
    var end = Date.now() + limitMs;
    while (parse.first(document, layout.stopButton)) {
      if (Date.now() >= end) return false;
      await sleep(250);
    }
    return true;
  }

  function blobToDataUri(blob) {
    return new Promise(function (resolve, reject) {
      var reader = new FileReader();
      reader.onload = function () { resolve(reader.result); };
      reader.onerror = function () { reject(reader.error); };
      reader.readAsDataURL(blob);
    });
  }

  /** Fetches a picture with the page's own cookies; null when it cannot be had. */
  async function fetchPicture(src, deadline) {
    // Only pictures the page itself could show: https and the page's own blob addresses.
    if (!/^(https:|blob:)/i.test(src || '')) return null;
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, Math.max(1, deadline - Date.now()));
    try {
      var response = await fetch(src, { credentials: 'include', signal: controller.signal });
      if (!response.ok) return null;
      var blob = await response.blob();
      if (!blob.size || blob.size > MAX_PICTURE_BYTES || !/^image\//.test(blob.type)) return null;
      return await blobToDataUri(blob);
    } catch (e) {
      return null;
    } finally {
      clearTimeout(timer);
    }
  }

  /** Fetches every picture the messages refer to; the ones that fail keep their address only. */
  async function collectPictures(messages, limitMs) {
    var deadline = Date.now() + limitMs;
    var wanted = parse.pendingImages(messages);
    var images = [];
    var failed = 0;
    await Promise.all(wanted.map(async function (item) {
      var data = pictureCache.get(item.key) || await fetchPicture(item.src, deadline);
      if (data) {
        if (!pictureCache.has(item.key)) {
          if (pictureCacheChars + data.length > PICTURE_CACHE_MAX_CHARS) {
            pictureCache.clear();
            pictureCacheChars = 0;
          }
          pictureCache.set(item.key, data);
          pictureCacheChars += data.length;
        }
        images.push({ key: item.key, data_uri: data });
      } else {
        failed++;
        parse.markImageFailed(messages, item.key);
      }
    }));
    return { images: images, failed: failed };
  }

  /**
   * One conversation as a snapshot. Refuses (with a reason) rather than answer a conversation
   * with missing turns: a page the table cannot read, or a history that did not finish loading.
   */
  async function capture(limits) {
    var state = parse.readPageState(document, location.href);
    if (state.pageState !== 'ready') return { error: state.pageState };
    var historyReady = limits.historyMs ? await loadFullHistory(limits.historyMs) : false;
    if (limits.historyMs && !historyReady) return { error: 'incomplete' };
    if (limits.generationMs && !(await waitForAnswerToFinish(limits.generationMs))) return { error: 'generating' };
    var reading = parse.readConversation(document, location.href);
    if (reading.pageState !== 'ready' || !reading.messages.length) return { error: reading.pageState || 'no_chat' };
    var pictures = await collectPictures(reading.messages, limits.picturesMs);
    return snapshotOf(reading, reading.messages, pictures, historyReady ? 'dom_full' : 'dom');
  }

  function snapshotOf(reading, messages, pictures, captureSource) {
    return {
      snapshot: {
        url: reading.url,
        title: reading.title,
        project: reading.project || undefined,
        timestamp: new Date().toISOString(),
        debug: {
          captureSource: captureSource,
          domMessageCount: messages.length,
          loadedTurnCount: reading.turnCount,
          fullHistoryReady: captureSource === 'dom_full',
          generating: !!reading.generating,
          isTemporaryChat: reading.isTemporaryChat,
          picturesFailed: pictures.failed,
          scriptVersion: SCRIPT_VERSION
        },
        messages: parse.wireMessages(messages)
      },
      images: pictures.images,
      failed: pictures.failed
    };
  }

  function snapshotEvent(result, extra) {
    var snap = result.snapshot;
    return post('snapshot', { url: snap.url, title: snap.title, project: snap.project },
      { messages: snap.messages, timestamp: snap.timestamp, debug: snap.debug }, result.images, extra);
  }

  // ---- realtime capture: every turn seen since the start, kept even if the page drops it ----

  function Realtime() {
    this.turns = new Map(); // turn id -> messages
    this.observer = null;
    this.timer = null;
  }

  Realtime.prototype.start = function () {
    var self = this;
    this.update();
    this.observer = new MutationObserver(function () {
      if (self.timer) return;
      self.timer = setTimeout(function () { self.timer = null; self.update(); }, 400);
    });
    this.observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  };

  Realtime.prototype.stop = function () {
    if (this.observer) this.observer.disconnect();
    if (this.timer) clearTimeout(this.timer);
    this.observer = null;
  };

  Realtime.prototype.update = function () {
    var reading = parse.readConversation(document, location.href);
    if (reading.pageState !== 'ready') return reading;
    var self = this;
    reading.messages.forEach(function (m) {
      var list = (self.turns.get(m.turn_key) || []).filter(function (old) { return old.role !== m.role; });
      list.push(m);
      list.sort(function (a, b) { return (a.role === 'user' ? 0 : 1) - (b.role === 'user' ? 0 : 1); });
      self.turns.set(m.turn_key, list);
    });
    return reading;
  };

  Realtime.prototype.messages = function () {
    var all = [];
    this.turns.forEach(function (list) { all = all.concat(list); });
    return all;
  };

  // ---- commands from the program ----

  async function runCommand(command, payload) {
    try {
      if (command === 'capture_snapshot' || command === 'capture_snapshot_quick') {
        var result = await capture(command === 'capture_snapshot' ? LIMITS.full : LIMITS.quick);
        if (!result.error) await snapshotEvent(result);
        else tick(); // the program learns why from the page state
      } else if (command === 'get_realtime_buffer') {
        await answerRealtimeBuffer();
      } else if (command === 'start_realtime_capture') {
        if (realtime) realtime.stop();
        realtime = new Realtime();
        realtime.start();
      } else if (command === 'stop_realtime_capture') {
        if (realtime) realtime.stop();
        realtime = null;
      } else if (command === 'get_dom_messages') {
        await answerDomMessages();
      }
    } catch (e) {
      // A failed answer is a missing answer: the program's own time limit reports it.
    }
    void payload;
  }

  async function answerRealtimeBuffer() {
    if (!realtime) {
      var quick = await capture(LIMITS.quick);
      if (!quick.error) await snapshotEvent(quick);
      return;
    }
    var reading = realtime.update();
    var messages = realtime.messages();
    if (!messages.length) return;
    var pictures = await collectPictures(messages, LIMITS.quick.picturesMs);
    reading.url = location.href;
    await snapshotEvent(snapshotOf(reading, messages, pictures, 'realtime'), { dedupeImages: true });
  }

  /**
   * Every turn the page has loaded now, and whether they start at the top of the history (the
   * user scrolls; the program merges the batches by turn identity).
   */
  async function answerDomMessages() {
    var state = parse.readPageState(document, location.href);
    if (!state.scroller) return;
    var reading = parse.readConversation(document, location.href);
    var pictures = await collectPictures(reading.messages, LIMITS.quick.picturesMs);
    await post('dom_messages', source(), {
      messages: parse.wireMessages(reading.messages),
      historyTop: historyTopReached(state.scroller),
      loadedTurns: reading.turnCount,
      scrollTop: state.scroller.scrollTop,
      scrollHeight: state.scroller.scrollHeight,
      clientHeight: state.scroller.clientHeight
    }, pictures.images, { dedupeImages: true });
  }

  // ---- widget buttons ----

  function explain(error) {
    var known = ['unsupported_page', 'login_required', 'human_check', 'incomplete', 'too_large', 'generating'];
    if (known.indexOf(error) >= 0) return error;
    if (error === 'unreachable') return 'offline';
    if (error === 'fetching' || error === 'content_ready' || error === 'no_chat') return 'no_chat';
    return 'failed';
  }

  var BUSY_REASONS = ['saving', 'scroll_snap', 'realtime', 'settings', 'window'];

  /** What the program did with a press: its answer carries what kept it busy, if anything. */
  function showPressOutcome(answer, acceptedKey, args) {
    var busy = answer && answer.widgetState && answer.widgetState.busy;
    if (busy) showResult('busy', { reason: BUSY_REASONS.indexOf(busy) >= 0 ? busy : 'window' }, true);
    else showResult(acceptedKey, args);
  }

  /** `anyTime`: a press the program carries out even while a window is open (the pin). */
  function postFromWidget(event, anyTime) {
    post(event, source(), {}).then(function (answer) {
      if (anyTime) showResult('');
      else showPressOutcome(answer, 'sent');
    }, function (e) {
      showResult(explain(e.code), null, true);
    });
  }

  /**
   * The save button: the snapshot rides in `widget_save_open`. When reading takes a while, the
   * program is told first (`widget_save_pending`) so it waits for it.
   */
  async function onSavePressed() {
    if (saving) return;
    saving = true;
    widget.setBusy(true);
    widget.setStatus('collecting');
    var pendingSent = false;
    var pendingTimer = setTimeout(function () {
      pendingSent = true;
      post('widget_save_pending', source(), {}).catch(function () {});
    }, PENDING_AFTER_MS);
    try {
      var captured = await capture(LIMITS.button);
      clearTimeout(pendingTimer);
      if (captured.error) {
        // A pending save must still end: an empty open lets the program refuse with its own message.
        if (pendingSent) await post('widget_save_open', source(), {}).catch(function () {});
        showResult(explain(captured.error), null, true);
        return;
      }
      var answer = await post('widget_save_open', source(), { snapshot: captured.snapshot }, captured.images);
      // After `widget_save_pending` the program is busy with this very save: that is no refusal.
      if (pendingSent) answer = null;
      if (captured.failed) showPressOutcome(answer, 'sent_with_missing_pictures', { n: captured.failed });
      else showPressOutcome(answer, 'sent');
    } catch (e) {
      clearTimeout(pendingTimer);
      if (pendingSent && e.code === 'too_large') await post('widget_save_open', source(), {}).catch(function () {});
      showResult(explain(e.code), null, true);
    } finally {
      saving = false;
      widget.setBusy(false);
    }
  }

  connect();
  tick();
  setInterval(tick, STATUS_INTERVAL_MS);
  document.addEventListener('visibilitychange', tick);
})();

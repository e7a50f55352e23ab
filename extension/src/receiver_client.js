// The program's loopback receiver as the service worker speaks to it: the token from /bridge-info
// (learnt again after a 403), events posted to /event, commands taken from /command/next.
'use strict';

var QUILLET_RECEIVER = (function () {
  var DEFAULT_PORT = 32112;
  // The receiver refuses larger bodies with 413; checking first saves sending them.
  var MAX_BODY_BYTES = 16777216;

  function ReceiverError(code, status, detail) {
    var e = new Error(code + (detail ? ': ' + detail : ''));
    e.code = code;
    e.status = status || 0;
    return e;
  }

  /**
   * @param {object} options  port; fetch (injectable); timeoutMs per request.
   */
  function ReceiverClient(options) {
    options = options || {};
    this.port = options.port || DEFAULT_PORT;
    this.fetch = options.fetch || fetch.bind(globalThis);
    this.timeoutMs = options.timeoutMs || 5000;
    this.token = '';
    this.widgetState = null;
  }

  ReceiverClient.prototype.base = function () { return 'http://127.0.0.1:' + this.port; };

  ReceiverClient.prototype.request = function (method, path, body, timeoutMs) {
    var controller = new AbortController();
    var timer = setTimeout(function () { controller.abort(); }, timeoutMs || this.timeoutMs);
    var init = { method: method, signal: controller.signal, cache: 'no-store', credentials: 'omit' };
    if (body !== undefined) {
      init.body = body;
      init.headers = { 'Content-Type': 'application/json' };
    }
    return this.fetch(this.base() + path, init).then(function (response) {
      return response.text().then(function (text) {
        var json = null;
        try { json = JSON.parse(text); } catch (e) { json = null; }
        return { status: response.status, json: json };
      });
    }, function (err) {
      throw ReceiverError('unreachable', 0, err && err.message);
    }).finally(function () { clearTimeout(timer); });
  };

  /** True when the program answers /health as itself. */
  ReceiverClient.prototype.health = function () {
    return this.request('GET', '/health', undefined, 1500).then(function (r) {
      return r.status === 200 && !!r.json && r.json.ok === true;
    }, function () { return false; });
  };

  ReceiverClient.prototype.refreshToken = function () {
    var self = this;
    return this.request('GET', '/bridge-info').then(function (r) {
      if (r.status !== 200 || !r.json || !r.json.token) throw ReceiverError('no_token', r.status);
      self.token = String(r.json.token);
      return self.token;
    });
  };

  ReceiverClient.prototype.ensureToken = function () {
    return this.token ? Promise.resolve(this.token) : this.refreshToken();
  };

  /** Runs one authenticated call; a 403 means the program restarted with a new token: learn it, try once more. */
  ReceiverClient.prototype.withToken = function (call) {
    var self = this;
    return this.ensureToken().then(call).then(function (r) {
      if (r.status !== 403) return r;
      self.token = '';
      return self.refreshToken().then(call);
    });
  };

  /**
   * Posts one event. Resolves with the receiver's answer (and remembers its widget state);
   * rejects with code `too_large`, `unreachable`, `forbidden` or `rejected`.
   */
  ReceiverClient.prototype.post = function (event, fields) {
    var self = this;
    var call = function (token) {
      var body = Object.assign({}, fields || {}, { token: token, event: event });
      var text = JSON.stringify(body);
      if (utf8Length(text) > MAX_BODY_BYTES) return Promise.reject(ReceiverError('too_large', 413));
      return self.request('POST', '/event', text, 30000);
    };
    return this.withToken(call).then(function (r) {
      if (r.status === 202 || r.status === 200) {
        if (r.json && r.json.widget_state) self.widgetState = r.json.widget_state;
        return r.json || {};
      }
      if (r.status === 413) throw ReceiverError('too_large', 413);
      if (r.status === 403) throw ReceiverError('forbidden', 403);
      throw ReceiverError('rejected', r.status, r.json && r.json.error);
    });
  };

  /** The oldest queued command, or null. */
  ReceiverClient.prototype.nextCommand = function () {
    var self = this;
    return this.withToken(function (token) {
      return self.request('GET', '/command/next?token=' + encodeURIComponent(token));
    }).then(function (r) {
      if (r.status !== 200 || !r.json) throw ReceiverError('rejected', r.status);
      return r.json.command || null;
    });
  };

  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }

  return { ReceiverClient: ReceiverClient, DEFAULT_PORT: DEFAULT_PORT, MAX_BODY_BYTES: MAX_BODY_BYTES, utf8Length: utf8Length };
})();

if (typeof module !== 'undefined') module.exports = QUILLET_RECEIVER;

'use strict';
// The program's receiver as far as the wire goes (token, /health, /bridge-info, /command/next,
// /event), for the tests that need to queue commands or misbehave on purpose: a token that
// changes, a body limit, a receiver that stops answering. The real program plays it wherever it can.
const http = require('node:http');
const crypto = require('node:crypto');

function startFakeReceiver(options = {}) {
  const state = {
    token: crypto.randomBytes(24).toString('base64url'),
    commands: [],
    events: [],
    maxBodyBytes: options.maxBodyBytes || 16777216,
    widgetState: options.widgetState || { lang: 'en', dialog_topmost: true },
    origins: []
  };
  const json = (res, status, body) => {
    const text = JSON.stringify(body);
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const route = url.pathname.replace(/\/+$/, '');
    if (req.headers.origin) state.origins.push(req.headers.origin);
    if (req.method === 'GET' && route === '/health') return json(res, 200, { ok: true, tool: 'gemini_quillet', version: 1 });
    if (req.method === 'GET' && route === '/bridge-info') return json(res, 200, { ok: true, token: state.token });
    if (req.method === 'GET' && route === '/command/next') {
      if (url.searchParams.get('token') !== state.token) return json(res, 403, { ok: false, error: 'forbidden' });
      return json(res, 200, { ok: true, command: state.commands.shift() || null });
    }
    if (req.method === 'POST' && (route === '/event' || route === '')) {
      const length = parseInt(req.headers['content-length'], 10);
      if (length > state.maxBodyBytes) {
        req.resume();
        return json(res, 413, { ok: false, error: 'payload_too_large' });
      }
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        let body;
        try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch (e) { return json(res, 400, { ok: false, error: 'invalid_json' }); }
        if (body.token !== state.token) return json(res, 403, { ok: false, error: 'forbidden' });
        state.events.push({ event: body.event, body, at: Date.now() });
        return json(res, 202, { ok: true, accepted: body.event, widget_state: state.widgetState });
      });
      return undefined;
    }
    return json(res, 404, { ok: false, error: 'not_found' });
  });
  return new Promise((resolve) => {
    server.listen(options.port || 0, '127.0.0.1', () => {
      resolve({
        port: server.address().port,
        state,
        enqueue: (command, payload = {}) => state.commands.push({ command, payload, queued_at: new Date().toISOString() }),
        rotateToken: () => { state.token = crypto.randomBytes(24).toString('base64url'); },
        eventsNamed: (name) => state.events.filter((e) => e.event === name),
        /** Waits for an event of that name that arrived after `since` (ms since the epoch) and fits `accept`. */
        waitForEvent: async (name, since = 0, timeoutMs = 15000, accept = () => true) => {
          const end = Date.now() + timeoutMs;
          let last = null;
          for (let first = true; first || Date.now() < end; first = false) {
            const candidates = state.events.filter((e) => e.event === name && e.at >= since);
            const found = candidates.find((e) => accept(e.body));
            if (found) return found;
            last = candidates[candidates.length - 1] || last;
            await new Promise((r) => setTimeout(r, 50));
          }
          throw new Error(`no fitting ${name} event within ${timeoutMs} ms; last: ${last && JSON.stringify(last.body.payload).slice(0, 300)}`);
        },
        close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); })
      });
    });
  });
}

module.exports = { startFakeReceiver };

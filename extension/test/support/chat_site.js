'use strict';
// A local HTTPS server that plays the chat site: every fixture page at its own address, the
// fixture pictures under /assets/. The browser reaches it through a host-resolver rule, with a
// certificate for the site's host name made here and thrown away afterwards.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const https = require('node:https');
const { execFileSync } = require('node:child_process');
const { fixtureDir, chatPageFixtures } = require('./fixtures.js');

const SITE_HOST = 'gemini.google.com';

function makeCertificate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillet-cert-'));
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '2', '-subj', '/CN=' + SITE_HOST, '-addext', 'subjectAltName=DNS:' + SITE_HOST], { stdio: 'ignore' });
  const pair = { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
  fs.rmSync(dir, { recursive: true, force: true });
  return pair;
}

const TYPES = { '.png': 'image/png', '.css': 'text/css', '.html': 'text/html; charset=utf-8' };

/**
 * Starts the site. `pages` maps extra paths to HTML (tests that build a page of their own),
 * `files` extra paths to { type, body } (pictures made by a test).
 * Resolves { port, close, requests } once it listens.
 */
function startChatSite(pages = {}, files = {}) {
  const routes = new Map();
  for (const f of chatPageFixtures()) routes.set(new URL(f.expected.url).pathname, f.html);
  for (const [p, html] of Object.entries(pages)) routes.set(p, html);
  const requests = [];
  const server = https.createServer(makeCertificate(), (req, res) => {
    const url = new URL(req.url, 'https://' + SITE_HOST);
    requests.push(url.pathname);
    if (routes.has(url.pathname)) {
      res.writeHead(200, { 'Content-Type': TYPES['.html'], 'Cache-Control': 'no-store' });
      res.end(routes.get(url.pathname));
      return;
    }
    if (files[url.pathname]) {
      res.writeHead(200, { 'Content-Type': files[url.pathname].type });
      res.end(files[url.pathname].body);
      return;
    }
    const asset = path.join(fixtureDir, path.normalize(url.pathname).replace(/^([/\\])+/, ''));
    if (url.pathname.startsWith('/assets/') && asset.startsWith(fixtureDir) && fs.existsSync(asset)) {
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(asset)] || 'application/octet-stream' });
      res.end(fs.readFileSync(asset));
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ port: server.address().port, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { startChatSite, SITE_HOST };

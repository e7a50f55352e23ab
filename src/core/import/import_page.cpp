#include "core/import/import_page.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "common/html_escape.h"
#include "common/text.h"
#include "core/i18n/i18n.h"

namespace quillet {

namespace {

constexpr std::string_view kTextPrefix = "import.page.";

constexpr std::string_view kStyle = R"CSS(
:root { color-scheme: light dark; }
body { margin: 0; padding: 20px 24px 100px; font-family: "Segoe UI", "Yu Gothic UI", sans-serif; font-size: 14px;
  background: #fafafa; color: #1c1c1e; }
h1 { font-size: 22px; margin: 0 0 8px; }
h1 small { font-weight: normal; font-size: 14px; margin-left: 10px; color: #6e6e73; }
.lead { margin: 0 0 14px; line-height: 1.55; }
#drop { border: 2px dashed #b0b0b8; border-radius: 8px; padding: 22px; text-align: center; cursor: pointer;
  background: #fff; margin-bottom: 12px; outline: none; }
#drop:hover, #drop:focus, #drop.over { border-color: #10a37f; }
#drop.over { background: #eafaf4; }
#drop.warn { color: #a33; }
.bar { display: flex; align-items: center; gap: 8px; margin: 8px 0; flex-wrap: wrap; }
.bar .info { color: #6e6e73; overflow-wrap: anywhere; }
button { font: inherit; padding: 5px 12px; border-radius: 6px; border: 1px solid #c7c7cc; background: #fff;
  color: inherit; cursor: pointer; }
button:disabled { opacity: .45; cursor: default; }
button.primary { background: #10a37f; border-color: #10a37f; color: #fff; }
button.primary:hover:not(:disabled) { background: #0d8c6d; }
.wrap { max-height: 52vh; overflow: auto; border: 1px solid #d1d1d6; border-radius: 6px; background: #fff; }
/* The list keeps its table markup but is laid out as a stack of grid rows: a table lays all its rows out again
   whenever one cell changes, and only outside a table can the rows out of view be left unrendered. */
table, thead, tbody { display: block; }
thead { position: sticky; top: 0; z-index: 1; background: #f2f2f7; }
tr { display: grid; grid-template-columns: 34px minmax(0, 1fr) 70px 60px 150px 90px; align-items: center;
  border-bottom: 1px solid #ececf0; }
tbody tr { content-visibility: auto; contain-intrinsic-size: auto 31px; }
th, td { padding: 5px 8px; text-align: left; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
th { font-weight: 600; }
td.num, th.num { text-align: right; }
th { font-size: 12px; padding: 5px 4px; }
tr > :first-child { padding: 0 0 0 9px; text-overflow: clip; }
tr > :first-child input { margin: 0; vertical-align: middle; }
td.note { grid-column: 1 / -1; text-align: center; color: #6e6e73; padding: 18px; white-space: normal; }
.badge { display: inline-block; font-size: 11px; border-radius: 9px; padding: 1px 8px; background: #ececf0;
  color: #3a3a3c; }
.badge.imported { background: #d8efe6; color: #0b6b52; }
.badge.empty { color: #8e8e93; }
footer { position: fixed; left: 0; right: 0; bottom: 0; display: flex; align-items: center; gap: 10px;
  padding: 12px 24px; background: #fafafa; border-top: 1px solid #d1d1d6; }
progress { width: 260px; height: 14px; flex: none; }
#status { flex: 1; overflow-wrap: anywhere; }
.warn { color: #a33; }
@media (prefers-color-scheme: dark) {
  body, footer { background: #1c1c1e; color: #f2f2f7; }
  #drop, .wrap, button { background: #2c2c2e; border-color: #3a3a3c; }
  #drop.over { background: #17342c; }
  thead { background: #2c2c2e; }
  tr { border-color: #3a3a3c; }
  footer { border-color: #3a3a3c; }
  h1 small, .bar .info, td.note { color: #aeaeb2; }
  .badge { background: #3a3a3c; color: #e5e5ea; }
  .badge.imported { background: #d8efe6; color: #0b6b52; }
  .warn, #drop.warn { color: #ff6961; }
}
)CSS";

constexpr std::string_view kBody = R"HTML(
<h1><span data-t="h1"></span><small id="edition"></small></h1>
<p class="lead" data-t="lead"></p>
<div id="drop" role="button" tabindex="0" data-t="drop"></div>
<div class="bar"><button id="clear" data-t="btn.clear"></button><button id="settings" data-t="btn.settings"></button>
<span id="zipname" class="info"></span></div>
<div class="bar"><button id="all" data-t="btn.all"></button><button id="none" data-t="btn.none"></button>
<button id="unimported" data-t="btn.unimported"></button><span id="count" class="info"></span></div>
<div class="bar"><label><input type="checkbox" id="keepfiles" checked> <span data-t="keepfiles"></span></label>
<span id="unplacedsize" class="info"></span></div>
<div class="wrap"><table id="tbl">
<thead><tr><th></th><th data-t="th.title"></th><th class="num" data-t="th.messages"></th>
<th class="num" data-t="th.images"></th><th class="num" data-t="th.updated"></th><th data-t="th.status"></th></tr></thead>
<tbody id="rows"></tbody></table></div>
<footer><button id="start" class="primary" disabled data-t="btn.start"></button>
<button id="cancel" disabled data-t="btn.cancel"></button><progress id="bar" value="0" max="1"></progress>
<span id="status"></span></footer>
)HTML";

constexpr std::string_view kScript = R"JS(
'use strict';
(function () {
  const TOKEN = __TOKEN__;
  const VENDOR = __VENDOR__;
  let T = __I18N__;
  const PARSER_GLOBAL = __PARSER_GLOBAL__;
  const PARSER_ENTRY = __PARSER_ENTRY__;
  const CONV_URL_PREFIX = __CONV_URL_PREFIX__;

  const SERVICE_LABELS = { chatgpt: 'ChatGPT', claude: 'Claude' };
  const FORMAT_COST = { html: [15 * 1024, 1.11], pdf: [155 * 1024, 4.90], md: [512, 1.01], txt: [512, 1.01] };
  const FORMAT_ORDER = ['html', 'pdf', 'md', 'txt'];
  const ROWS_PER_SLICE = 200;

  let rows = [];
  let running = false;
  let cancelled = false;
  let zipPath = '';
  let zipDisplay = '';
  let lang = document.documentElement.lang;
  let result = null;
  let sizes = null;
  let formats = null;
  let statusView = null;
  let dropView = null;
  let drawGeneration = 0;

  const $ = (id) => document.getElementById(id);

  /** `{name}` replaced by the value of `name`; a placeholder without a value stays. */
  function fill(text, values) {
    return String(text == null ? '' : text).replace(/\{(\w+)\}/g, (whole, name) =>
      values && Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole);
  }
  function tx(key, values) { return fill(T[key], values); }
  function escapeHtml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }
  // Other services are named by their word with a capital letter (the page's own vendor word is one).
  function serviceLabel(kind) {
    if (SERVICE_LABELS[kind]) return SERVICE_LABELS[kind];
    return kind && kind !== 'unknown' ? kind.charAt(0).toUpperCase() + kind.slice(1) : T['vendor.unknown'];
  }

  /** Every request names the token first; answers are { ok, status, data }. A dead program throws. */
  function address(path, params) {
    let url = path + '?token=' + encodeURIComponent(TOKEN);
    for (const [name, value] of Object.entries(params || {})) url += '&' + name + '=' + encodeURIComponent(value);
    return url;
  }
  async function api(path, options) {
    options = options || {};
    const init = { method: options.method || 'GET', cache: 'no-store', headers: {} };
    if (options.json !== undefined) {
      init.body = JSON.stringify(options.json);
      init.headers['Content-Type'] = 'application/json';
    } else if (options.bytes !== undefined) {
      init.body = options.bytes;
      init.headers['Content-Type'] = 'application/octet-stream';
    }
    const response = await fetch(address(path, options.params), init);
    let data = {};
    try { data = await response.json(); } catch (e) { data = {}; }
    return { ok: response.ok && data.ok !== false, status: response.status, data: data };
  }
  function programGone(error) { return error instanceof TypeError; }

  // Status line and drop zone keep how to draw themselves, so a language change redraws them.
  function showStatus(render, warn) {
    statusView = { render: render, warn: !!warn };
    drawStatus();
  }
  function drawStatus() {
    const el = $('status');
    el.textContent = '';
    const parts = statusView ? statusView.render() : [tx('status.idle')];
    (Array.isArray(parts) ? parts : [parts]).forEach((part, i) => {
      const span = document.createElement('span');
      const text = typeof part === 'string' ? part : part.text;
      span.textContent = (i ? ' ' : '') + text;
      if ((statusView && statusView.warn) || part.warn) span.className = 'warn';
      el.appendChild(span);
    });
  }
  function showDrop(render, warn) {
    dropView = render ? { render: render, warn: !!warn } : null;
    drawDrop();
  }
  function drawDrop() {
    const el = $('drop');
    el.classList.toggle('warn', !!(dropView && dropView.warn));
    if (dropView) el.textContent = dropView.render();
    else el.innerHTML = T['drop'];
  }

  function applyTexts() {
    document.title = T['title'];
    document.querySelectorAll('[data-t]').forEach((el) => {
      const key = el.getAttribute('data-t');
      if (key === 'lead') el.innerHTML = T[key];
      else if (key !== 'drop') el.textContent = T[key];
    });
    drawDrop();
    drawZipName();
    $('edition').textContent = rows.length || zipPath ? tx('edition', { vendor: serviceLabel(VENDOR) }) : '';
  }
  function drawZipName() { $('zipname').textContent = zipDisplay || T['zip.none']; }

  function pad(n) { return String(n).padStart(2, '0'); }
  function localTime(seconds) {
    if (seconds === null || seconds === undefined || !isFinite(seconds)) return '-';
    const d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' +
      pad(d.getMinutes());
  }

  function noteRow(text) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 6;
    td.className = 'note';
    td.textContent = text;
    tr.appendChild(td);
    return tr;
  }
  function cell(tr, text, className) {
    const td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }
  function badgeOf(row) {
    const span = document.createElement('span');
    if (!row.messages) { span.className = 'badge empty'; span.textContent = T['badge.empty']; }
    else if (row.imported) { span.className = 'badge imported'; span.textContent = T['badge.imported']; }
    else { span.className = 'badge'; span.textContent = T['badge.new']; }
    return span;
  }
  function rowElement(row, index) {
    const tr = document.createElement('tr');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.dataset.index = String(index);
    box.checked = !!row.checked;
    box.disabled = !row.messages;
    cell(tr, '').appendChild(box);
    // Titles come from the archive: text only, never markup.
    const title = cell(tr, row.title);
    title.title = row.title;
    cell(tr, String(row.messages), 'num');
    cell(tr, row.images ? String(row.images) : '', 'num');
    cell(tr, localTime(row.updated), 'num');
    cell(tr, '').appendChild(badgeOf(row));
    row.box = box;
    row.tr = tr;
    return tr;
  }
  /** Draws the first slice at once and the rest a slice per frame, so long lists stay responsive. */
  function drawTable(emptyText) {
    const body = $('rows');
    const generation = ++drawGeneration;
    body.textContent = '';
    if (!rows.length) {
      body.appendChild(noteRow(emptyText || T['rows.empty']));
      return;
    }
    let next = 0;
    const slice = () => {
      if (generation !== drawGeneration) return;
      const fragment = document.createDocumentFragment();
      const end = Math.min(rows.length, next + ROWS_PER_SLICE);
      for (; next < end; next++) fragment.appendChild(rowElement(rows[next], next));
      body.appendChild(fragment);
      if (next < rows.length) requestAnimationFrame(slice);
      else body.dataset.drawn = String(generation);
    };
    slice();
  }
  function redrawRow(row) {
    if (!row.tr || !row.tr.parentNode) return;
    row.box.checked = !!row.checked;
    const status = row.tr.lastChild;
    status.textContent = '';
    status.appendChild(badgeOf(row));
    if (row.tooLarge) {
      const note = document.createElement('span');
      note.className = 'warn';
      note.textContent = ' ' + tx('row.too_large', { n: row.tooLarge });
      status.appendChild(note);
    }
  }

  function formatSize(bytes) {
    if (!bytes) return '0MB';
    const mb = bytes / 1048576;
    if (mb >= 1024) return (mb / 1024).toFixed(1) + 'GB';
    return mb < 10 ? mb.toFixed(1) + 'MB' : Math.round(mb) + 'MB';
  }
  function estimate(selected) {
    const chosen = formats && formats.length ? formats : null;
    let bytes = 0;
    for (const row of selected) {
      const s = sizes && sizes.conversations ? sizes.conversations[row.id] : null;
      if (!s) continue;
      for (const f of chosen || ['html']) {
        const [fixed, rate] = FORMAT_COST[f] || FORMAT_COST.html;
        bytes += fixed + (s.text || 0) * rate;
      }
      bytes += (s.embed || 0) * Math.max(1, chosen ? chosen.length : 1) * 1.33 + (s.copy || 0);
    }
    if ($('keepfiles').checked && sizes) bytes += sizes.unplaced || 0;
    return bytes;
  }
  function formatLabels() {
    const sorted = formats.slice().sort((a, b) => FORMAT_ORDER.indexOf(a) - FORMAT_ORDER.indexOf(b));
    return sorted.map((f) => ({ html: 'HTML', pdf: 'PDF', md: 'Markdown', txt: T['format.txt'] }[f] || f)).join(' + ');
  }
  function updateCount() {
    const selected = rows.filter((r) => r.checked);
    let line = tx('count.selected', { n: selected.length, total: rows.length });
    if (rows.length) {
      line += tx('count.estimate', { size: formatSize(estimate(selected)) });
      if (formats && formats.length) line += tx('count.formats', { formats: formatLabels() });
    }
    $('count').textContent = rows.length || zipPath ? line : '';
    const unplaced = sizes ? sizes.unplaced || 0 : 0;
    $('unplacedsize').textContent = unplaced ? tx('count.unplaced', { size: formatSize(unplaced) }) : '';
    $('start').disabled = running || !selected.length;
  }

  async function refreshFormats() {
    try {
      const r = await api('/import/api/formats');
      if (r.ok && Array.isArray(r.data.formats)) formats = r.data.formats;
    } catch (e) { /* the estimate is decoration */ }
    updateCount();
  }
  async function refreshSizes(path) {
    try {
      const r = await api('/import/api/sizes', { params: { zip: path } });
      if (r.ok && path === zipPath) sizes = r.data;
    } catch (e) { /* the estimate is decoration */ }
    updateCount();
  }

  function lastSegment(path) { return String(path).split(/[\\/]/).filter(Boolean).pop() || String(path); }

  async function readArchive(path, display) {
    if (!path) return;
    zipPath = path;
    zipDisplay = display || lastSegment(path);
    drawZipName();
    showStatus(() => tx('status.loading'));
    let r;
    try {
      r = await api('/import/api/list', { params: { zip: path } });
    } catch (e) {
      showStatus(() => tx('error.program_gone'), true);
      return;
    }
    if (!r.ok) {
      // The rows of an earlier archive must not be saved under this archive's path.
      rows = [];
      sizes = null;
      drawTable(T['rows.initial']);
      updateCount();
      if (r.data.error === 'wrong_vendor') {
        const kind = r.data.detected;
        showStatus(() => tx('handoff.progress', { vendor: serviceLabel(kind) }), true);
        handOff(kind, path);
      } else {
        const code = r.data.error || String(r.status);
        showStatus(() => tx('error.read_failed', { error: code }), true);
      }
      return;
    }
    result = null;
    sizes = null;
    rows = (r.data.conversations || []).map((c) => Object.assign({}, c, { checked: !c.imported && c.messages > 0 }));
    $('edition').textContent = tx('edition', { vendor: serviceLabel(VENDOR) });
    drawTable();
    showStatus(() => tx('status.idle'));
    updateCount();
    refreshSizes(path);
    refreshFormats();
  }

  async function handOff(kind, path) {
    const label = serviceLabel(kind);
    try {
      const r = await api('/import/api/handoff', { method: 'POST', params: { kind: kind, zip: path } });
      if (r.data.ok && r.data.url) {
        location.replace(r.data.url);
        return;
      }
      const reason = r.data.reason || r.data.error || '';
      const why = reason === 'not_installed' ? tx('handoff.not_installed', { vendor: label })
        : tx('handoff.failed_reason', { vendor: label, reason: reason || T['reason.unknown'] });
      showStatus(() => [tx('handoff.this_zip', { vendor: label }), why], true);
    } catch (e) {
      showStatus(() => tx('handoff.failed'), true);
    }
  }

  function replaceWidgetMarkers(message) {
    const pending = Array.isArray(message._pl115pending) ? message._pl115pending : [];
    let text = typeof message.text === 'string' ? message.text : '';
    pending.forEach((entry, i) => {
      const title = entry && entry.title ? entry.title : '';
      const label = title ? tx('widget.labeled', { title: title }) : T['widget.generic'];
      text = text.split('[[QUILLET_WIDGET_' + i + ']]').join('[' + label + ']');
    });
    delete message._pl115pending;
    message.text = text.replace(/\[\[QUILLET_WIDGET_\d+\]\]/g, '[' + T['widget.generic'] + ']');
  }

  /** Converts one conversation and hands it to the program: 'saved', 'skipped', 'failed' or 'cancelled'. */
  async function importOne(row, force) {
    const raw = await api('/import/api/conversation', { params: { zip: zipPath, id: row.id } });
    if (!raw.ok || !raw.data.conversation) return 'failed';
    let messages;
    try {
      const component = window[PARSER_GLOBAL];
      messages = component[PARSER_ENTRY](JSON.stringify(raw.data.conversation));
      if (Array.isArray(messages) && typeof component.rasterizeSvgBlocks === 'function') {
        await component.rasterizeSvgBlocks(messages);
      }
    } catch (e) {
      return 'failed';
    }
    if (!Array.isArray(messages) || !messages.length) return 'failed';
    messages.forEach(replaceWidgetMarkers);
    const saved = await api('/import/api/save', {
      method: 'POST',
      json: { zip: zipPath, id: row.id, title: row.title, updated: row.updated === undefined ? null : row.updated,
        messages: messages, url: CONV_URL_PREFIX + row.id, force: force }
    });
    if (!saved.ok) return 'failed';
    if (saved.data.cancelled) return 'cancelled';
    const images = saved.data.images || {};
    row.tooLarge = (images.too_big || 0) + (Array.isArray(saved.data.files_too_large) ? saved.data.files_too_large.length : 0);
    return saved.data.saved ? 'saved' : saved.data.skipped ? 'skipped' : 'failed';
  }

  function resultParts() {
    const r = result;
    const parts = [tx('result.saved', { n: r.saved })];
    if (r.skipped) parts.push(tx('result.skipped', { n: r.skipped }));
    if (r.failed) parts.push(tx('result.failed', { n: r.failed }));
    if (r.cancelled) parts.push(T['result.cancelled']);
    if (r.unplaced) parts.push(tx('result.unplaced', { n: r.unplaced }));
    if (r.tooLarge) parts.push(tx('result.too_large', { n: r.tooLarge }));
    const line = [parts.join(' / ')];
    if (r.pdfUnavailable) line.push({ text: T['error.pdf_unavailable'], warn: true });
    if (r.gone) line.push({ text: T['error.program_gone'], warn: true });
    return line;
  }
  function showResult() { showStatus(resultParts); }

  function setRunning(on) {
    running = on;
    $('cancel').disabled = !on;
    updateCount();
  }

  async function start() {
    if (running) return;
    const targets = rows.filter((r) => r.checked);
    if (!targets.length) return;
    const again = targets.filter((r) => r.imported).length;
    let force = false;
    if (again) {
      if (!window.confirm(tx('confirm.reimport', { again: again, total: targets.length }))) return;
      force = true;
    }
    cancelled = false;
    result = null;
    setRunning(true);
    const bar = $('bar');
    bar.max = targets.length;
    bar.value = 0;
    const r = { saved: 0, skipped: 0, failed: 0, cancelled: false, unplaced: 0, tooLarge: 0, pdfUnavailable: false,
      gone: false };
    for (let i = 0; i < targets.length && !cancelled; i++) {
      const row = targets[i];
      showStatus(() => tx('status.item', { i: i + 1, total: targets.length, title: row.title }));
      let outcome;
      try {
        outcome = await importOne(row, force);
      } catch (e) {
        outcome = 'failed';
        r.gone = programGone(e);
      }
      if (outcome === 'cancelled') cancelled = true;
      else r[outcome] += 1;
      r.tooLarge += row.tooLarge || 0;
      if (outcome === 'saved' || outcome === 'skipped') {
        row.imported = true;
        row.checked = false;
        redrawRow(row);
      }
      bar.value = i + 1;
      if (r.gone) break;  // nothing more can be saved; what was saved stays saved
    }
    r.cancelled = cancelled;
    running = false;
    $('cancel').disabled = true;
    result = r;
    showResult();
    updateCount();
    if (r.gone) return;
    if (r.saved > 0 && !r.cancelled && $('keepfiles').checked) {
      try {
        const u = await api('/import/api/unplaced', { method: 'POST', params: { zip: zipPath } });
        if (u.ok && u.data.files) r.unplaced = u.data.files;
      } catch (e) { /* the conversations are saved already */ }
    }
    try {
      const p = await api('/import/api/progress');
      if (p.ok && p.data.progress && p.data.progress.pdf_unavailable) r.pdfUnavailable = true;
    } catch (e) { /* nothing to add */ }
    if (result === r) showResult();
  }

  function stop() {
    if (!running) return;
    cancelled = true;
    api('/import/api/cancel', { method: 'POST' }).catch(() => {});
    showStatus(() => tx('status.cancelling'));
  }

  function refuseWhileRunning() {
    showDrop(() => tx('drop.busy'), true);
    setTimeout(() => { if (dropView) showDrop(null); }, 4000);
  }

  async function upload(file) {
    const progress = (received) => {
      const percent = file.size ? Math.floor((received * 100) / file.size) : 100;
      showDrop(() => tx('upload.progress', { name: file.name, percent: percent }));
    };
    progress(0);
    let begun;
    try { begun = await api('/import/api/upload/begin', { method: 'POST', json: { name: file.name, size: file.size } }); }
    catch (e) { begun = { ok: false }; }
    if (!begun.ok) return showDrop(() => tx('upload.begin_failed'), true);
    const id = begun.data.upload_id;
    const chunk = begun.data.chunk_size || 8388608;
    for (let offset = 0; offset < file.size; offset += chunk) {
      let sent;
      try {
        sent = await api('/import/api/upload/chunk',
          { method: 'POST', params: { id: id, offset: offset }, bytes: file.slice(offset, offset + chunk) });
      } catch (e) { sent = { ok: false }; }
      if (!sent.ok) return showDrop(() => tx('upload.chunk_failed'), true);
      progress(sent.data.received || offset + chunk);
    }
    let ended;
    try { ended = await api('/import/api/upload/end', { method: 'POST', params: { id: id } }); }
    catch (e) { ended = { ok: false }; }
    if (!ended.ok || !ended.data.path) return showDrop(() => tx('upload.end_failed'), true);
    showDrop(null);
    await readArchive(ended.data.path, file.name);
  }

  function takeDroppedFile(file) {
    if (!file) return;
    if (running) return refuseWhileRunning();
    if (!/\.zip$/i.test(file.name)) return showDrop(() => tx('drop.not_zip'), true);
    upload(file);
  }

  async function pick() {
    if (running) return refuseWhileRunning();
    showStatus(() => tx('status.picking'));
    let r;
    try {
      r = await api('/import/api/pick', { method: 'POST' });
    } catch (e) {
      const message = e && e.message ? e.message : String(e);
      return showStatus(() => tx('error.pick_failed', { error: message }), true);
    }
    if (r.ok && r.data.path) return readArchive(r.data.path);
    if (r.ok && r.data.reason === 'cancelled') return showStatus(() => tx('status.pick_cancelled'));
    const why = r.data.error || r.data.reason || '';
    showStatus(() => tx('error.pick_window', { error: why || T['reason.unknown'] }), true);
  }

  function clearAll() {
    if (running) return;
    rows = [];
    result = null;
    sizes = null;
    zipPath = '';
    zipDisplay = '';
    drawTable(T['rows.initial']);
    drawZipName();
    $('edition').textContent = '';
    $('bar').value = 0;
    $('bar').max = 1;
    showStatus(() => tx('status.idle'));
    updateCount();
  }

  function select(which) {
    for (const row of rows) {
      row.checked = which === 'all' ? row.messages > 0 : which === 'unimported' ? row.messages > 0 && !row.imported : false;
      redrawRow(row);
    }
    updateCount();
  }

  async function refreshTexts() {
    try {
      const r = await api('/import/api/texts');
      if (!r.ok || !r.data.texts || r.data.lang === lang) return;
      T = Object.assign({}, T, r.data.texts);
      document.documentElement.lang = r.data.lang;
      applyTexts();
      drawTable(rows.length || zipPath ? undefined : T['rows.initial']);
      if (!running && result) showResult();
      else drawStatus();
      updateCount();
      lang = r.data.lang;
    } catch (e) { /* tried again at the next focus */ }
  }

  function wire() {
    const drop = $('drop');
    drop.addEventListener('click', pick);
    drop.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pick(); }
    });
    drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (e) => {
      e.preventDefault();
      drop.classList.remove('over');
      const files = e.dataTransfer && e.dataTransfer.files;
      takeDroppedFile(files && files[0]);
    });
    // A file dropped beside the zone must not make the browser leave the page.
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => e.preventDefault());
    $('rows').addEventListener('change', (e) => {
      const row = rows[Number(e.target.dataset.index)];
      if (!row) return;
      row.checked = e.target.checked;
      updateCount();
    });
    $('clear').addEventListener('click', clearAll);
    $('settings').addEventListener('click', () => { api('/import/api/settings', { method: 'POST' }).catch(() => {}); });
    $('all').addEventListener('click', () => select('all'));
    $('none').addEventListener('click', () => select('none'));
    $('unimported').addEventListener('click', () => select('unimported'));
    $('keepfiles').addEventListener('change', updateCount);
    $('start').addEventListener('click', start);
    $('cancel').addEventListener('click', stop);
    window.addEventListener('focus', () => { refreshFormats(); refreshTexts(); });
    setInterval(() => { api('/import/api/ping', { method: 'POST' }).catch(() => {}); }, 15000);
    window.addEventListener('pagehide', () => {
      navigator.sendBeacon(address('/import/api/closed'), new Blob([''], { type: 'application/json' }));
    });
  }

  applyTexts();
  drawTable(T['rows.initial']);
  drawStatus();
  wire();
  refreshFormats();
  const handed = new URLSearchParams(location.search).get('zip');
  if (handed) readArchive(handed);
})();
)JS";

/// A value as a JSON literal that cannot end the script element it sits in.
std::string script_literal(const Json& value) {
  return replace_all(value.dump(-1, ' ', false, Json::error_handler_t::replace), "<", "\\u003c");
}

/// One pass over the script, so a value that happens to hold a placeholder's name is never replaced again.
std::string fill_placeholders(std::string_view script, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  out.reserve(script.size() + 4096);
  std::size_t i = 0;
  while (i < script.size()) {
    bool replaced = false;
    if (script[i] == '_')
      for (const auto& [name, literal] : values)
        if (script.substr(i, name.size()) == name) {
          out += literal;
          i += name.size();
          replaced = true;
          break;
        }
    if (!replaced) out += script[i++];
  }
  return out;
}

}  // namespace

Json import_page_texts(const std::string& lang) {
  std::set<std::string> keys;
  for (const auto& [table_lang, table] : registered_translations())
    for (const auto& [key, text] : table)
      if (starts_with(key, kTextPrefix)) keys.insert(key);
  Json texts = Json::object();
  for (const std::string& key : keys) texts[key.substr(kTextPrefix.size())] = t(key, std::nullopt, lang);
  return texts;
}

std::string build_import_page(const ImportPageValues& v) {
  const std::string script = fill_placeholders(kScript, {{"__TOKEN__", script_literal(v.token)},
                                                         {"__VENDOR__", script_literal(v.vendor)},
                                                         {"__I18N__", script_literal(import_page_texts(v.lang))},
                                                         {"__PARSER_GLOBAL__", script_literal(v.parser_global)},
                                                         {"__PARSER_ENTRY__", script_literal(v.parser_entry)},
                                                         {"__CONV_URL_PREFIX__", script_literal(v.conv_url_prefix)}});
  const std::string nonce = html::escape_attribute(v.nonce);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"" + html::escape_attribute(v.lang) + "\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  page += "<title>" + html::escape_attribute(t("import.page.title", std::nullopt, v.lang)) + "</title>\n";
  page += "<style nonce=\"" + nonce + "\">" + std::string(kStyle) + "</style>\n</head>\n<body>";
  page += kBody;
  page += "<script nonce=\"" + nonce + "\" src=\"/import/parser.js?token=" + percent_encode(v.token) + "\"></script>\n";
  page += "<script nonce=\"" + nonce + "\">" + script + "</script>\n</body>\n</html>\n";
  return page;
}

std::string import_page_policy(const std::string& nonce) {
  return "default-src 'none'; script-src 'nonce-" + nonce + "'; style-src 'nonce-" + nonce +
         "'; connect-src 'self'; img-src 'self' data: blob:; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace quillet

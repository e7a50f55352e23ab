'use strict';
// The import page's script. The program fills in its values (token, texts, the converter's names) as a
// JSON data element; node loads the same file for its helpers, which take everything they need as
// arguments.
(function () {
  const SERVICE_LABELS = { chatgpt: 'ChatGPT', claude: 'Claude' };
  // What one saved conversation takes per format, measured on mixed archives (bench/import_estimate.js):
  // a fixed part (page frame and style sheet, or the PDF's fonts) and a rate on the archive's text; a PDF
  // carries the glyphs of a CJK font besides, the more of them the larger the CJK share of its text (a
  // few Japanese words in English text take little, a Japanese conversation the whole `cjk`). Pictures: HTML holds them in Base64,
  // those over the size kept as it is shrunk first (to about `shrunk` bytes); a PDF holds their pixels,
  // compressed, several times a picture's bytes up to what one picture of the largest size drawn takes;
  // Markdown and text hold no pictures.
  const FORMAT_COST = {
    html: { fixed: 16 * 1024, rate: 1.08, picture: (b) => 1.34 * (b <= 200 * 1024 ? b : 100 * 1024) },
    pdf: { fixed: 48 * 1024, rate: 5.0, cjk: 800 * 1024, picture: (b) => Math.min(14 * b, 1.9 * 1048576) },
    md: { fixed: 1024, rate: 1.08, picture: () => 0 },
    txt: { fixed: 1024, rate: 1.09, picture: () => 0 }
  };
  const FORMAT_ORDER = ['html', 'pdf', 'md', 'txt'];

  /** `{name}` replaced by the value of `name`; a placeholder without a value stays. */
  function fill(text, values) {
    return String(text == null ? '' : text).replace(/\{(\w+)\}/g, (whole, name) =>
      values && Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole);
  }
  // Other services are named by their word with a capital letter (the page's own vendor word is one).
  function serviceLabel(kind, texts) {
    if (SERVICE_LABELS[kind]) return SERVICE_LABELS[kind];
    return kind && kind !== 'unknown' ? kind.charAt(0).toUpperCase() + kind.slice(1) : texts['vendor.unknown'];
  }
  function pad(n) { return String(n).padStart(2, '0'); }
  function localTime(seconds) {
    if (seconds === null || seconds === undefined || !isFinite(seconds)) return '-';
    const d = new Date(seconds * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' +
      pad(d.getMinutes());
  }
  /** MB with one decimal below 10 MB, whole above, GB from 1024 MB; below 1 MB in whole KB, rounded up, so a
      small selection never reads as nothing. */
  function formatSize(bytes) {
    if (!bytes) return '0MB';
    if (bytes < 1048576) return Math.ceil(bytes / 1024) + 'KB';
    const mb = bytes / 1048576;
    if (mb >= 1024) return (mb / 1024).toFixed(1) + 'GB';
    return mb < 10 ? mb.toFixed(1) + 'MB' : Math.round(mb) + 'MB';
  }
  /** 0 to 1: how much of a CJK font a conversation's text needs, from the share of its bytes in CJK
      characters (three bytes each): none below 5 %, all from 30 %. */
  function cjkShare(s) {
    const share = s.text ? (3 * (s.cjk || 0)) / s.text : 0;
    return Math.min(1, Math.max(0, (share - 0.05) / 0.25));
  }
  /** Bytes the chosen formats will write for the selected rows, from the archive's measures; attached
      files are copied once whatever the formats. */
  function estimateBytes(selected, sizes, formats, keepFiles) {
    const chosen = formats && formats.length ? formats : ['html'];
    let bytes = 0;
    for (const row of selected) {
      const s = sizes && sizes.conversations ? sizes.conversations[row.id] : null;
      if (!s) continue;
      for (const f of chosen) {
        const cost = FORMAT_COST[f] || FORMAT_COST.html;
        bytes += cost.fixed + (s.text || 0) * cost.rate + (cost.cjk ? cost.cjk * cjkShare(s) : 0);
        for (const picture of s.pictures || []) bytes += cost.picture(picture);
      }
      bytes += s.copy || 0;
    }
    if (keepFiles && sizes) bytes += sizes.unplaced || 0;
    return bytes;
  }
  function formatLabels(formats, texts) {
    const sorted = formats.slice().sort((a, b) => FORMAT_ORDER.indexOf(a) - FORMAT_ORDER.indexOf(b));
    return sorted.map((f) => ({ html: 'HTML', pdf: 'PDF', md: 'Markdown', txt: texts['format.txt'] }[f] || f)).join(' + ');
  }

  /** A refusal of the program as a sentence with advice; a code without one is named in the general line. */
  function errorSentence(code, texts) {
    return texts['error.code.' + code] || fill(texts['error.read_failed'], { error: code });
  }
  /** Whether a file's first bytes are those of a ZIP archive (a member, or the end of an empty one). */
  function isZipStart(bytes) {
    return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b &&
      ((bytes[2] === 3 && bytes[3] === 4) || (bytes[2] === 5 && bytes[3] === 6));
  }

  const helpers = { fill, serviceLabel, localTime, formatSize, estimateBytes, formatLabels, errorSentence, isZipStart };
  if (typeof module === 'object' && module.exports) module.exports = helpers;
  else startPage(JSON.parse(document.getElementById('page-values').textContent));

  function startPage(values) {
    const TOKEN = values.token;
    const VENDOR = values.vendor;
    let T = values.texts;
    const PARSER_GLOBAL = values.parser_global;
    const PARSER_ENTRY = values.parser_entry;
    const CONV_URL_PREFIX = values.conv_url_prefix;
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
    let lost = '';
    let savedIn = '';  // the save folder the program answered last
    // The program tells pages apart by this name, so a reload (this page closes, the next one pings) is no closing.
    const PAGE_ID = typeof crypto.randomUUID === 'function' ? crypto.randomUUID() : String(Math.random()).slice(2);

    function tx(key, values) { return fill(T[key], values); }
    const $ = (id) => document.getElementById(id);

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
      let response;
      try {
        response = await fetch(address(path, options.params), init);
      } catch (e) {
        throw programLost('gone');
      }
      // Only this page's key is refused with 403: the program answering now is not the one that made the page.
      if (response.status === 403) throw programLost('restarted');
      let data = {};
      try { data = await response.json(); } catch (e) { data = {}; }
      if (lost) programFound();
      return { ok: response.ok && data.ok !== false, status: response.status, data: data };
    }

    // The program that served this page is gone ('gone': nothing answers) or was started anew
    // ('restarted': it refuses this page's key); the page says so at once and what to do.
    function programLost(kind) {
      const error = new Error('program ' + kind);
      error.lost = kind;
      if (lost !== kind) {
        lost = kind;
        if (!running) showStatus(lostLine, true);
      }
      return error;
    }
    function programFound() {
      lost = '';
      if (!running) result ? showResult() : showStatus(() => tx('status.idle'));
    }
    function lostLine() { return T['error.program_' + lost] || T['error.program_gone']; }

    // Status line and drop zone keep how to draw themselves, so a language change redraws them.
    function showStatus(render, warn) {
      $('openfolder').hidden = true;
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
        // Each part is a sentence of its own (counts, folder, warning): one line each on screen.
        if (i) span.classList.add('line');
        if ((statusView && statusView.warn) || part.warn) span.classList.add('warn');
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
      $('edition').textContent = rows.length || zipPath ? tx('edition', { vendor: serviceLabel(VENDOR, T) }) : '';
    }
    function drawZipName() { $('zipname').textContent = zipDisplay || T['zip.none']; }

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

    function updateCount() {
      const selected = rows.filter((r) => r.checked);
      let line = tx('count.selected', { n: selected.length, total: rows.length });
      // Nothing selected writes nothing: no estimate (the unplaced files are written only beside a save).
      if (selected.length) {
        line += tx('count.estimate', { size: formatSize(estimateBytes(selected, sizes, formats, $('keepfiles').checked)) });
        if (formats && formats.length) line += tx('count.formats', { formats: formatLabels(formats, T) });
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
        showStatus(lostLine, true);
        return;
      }
      if (!r.ok) {
        // The rows of an earlier archive must not be saved under this archive's path; a refused archive
        // has no count line.
        rows = [];
        sizes = null;
        zipPath = '';
        drawTable(T['rows.initial']);
        updateCount();
        if (r.data.error === 'wrong_vendor') {
          const kind = r.data.detected;
          showStatus(() => tx('handoff.progress', { vendor: serviceLabel(kind, T) }), true);
          handOff(kind, path);
        } else {
          const code = r.data.error || String(r.status);
          showStatus(() => errorSentence(code, T), true);
        }
        return;
      }
      result = null;
      sizes = null;
      rows = (r.data.conversations || []).map((c) => Object.assign({}, c, { checked: !c.imported && c.messages > 0 }));
      $('edition').textContent = tx('edition', { vendor: serviceLabel(VENDOR, T) });
      drawTable();
      const lookedIn = r.data.looked_in;
      if (!rows.length && lookedIn) showStatus(() => tx('error.no_conversations', { folder: lookedIn }), true);
      else showStatus(() => tx('status.idle'));
      updateCount();
      refreshSizes(path);
      refreshFormats();
    }

    async function handOff(kind, path) {
      const label = serviceLabel(kind, T);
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
      if (saved.data.folder) savedIn = saved.data.folder;
      const images = saved.data.images || {};
      const files = Array.isArray(saved.data.files_too_large) ? saved.data.files_too_large.length : 0;
      row.tooLarge = (images.too_big || 0) + files;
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
      if (r.folder) line.push(tx('result.folder', { folder: r.folder }));
      if (r.pdfUnavailable) line.push({ text: T['error.pdf_unavailable'], warn: true });
      if (r.lost) line.push({ text: T['error.program_' + r.lost], warn: true });
      return line;
    }
    function showResult() {
      showStatus(resultParts);
      $('openfolder').hidden = !(result && result.folder);
    }
    async function openFolder() {
      let r;
      try { r = await api('/import/api/open-folder', { method: 'POST' }); } catch (e) { return; }
      if (r.ok) return;
      const why = r.data.detail || r.data.error || T['reason.unknown'];
      showStatus(() => resultParts().concat([{ text: tx('error.open_folder', { error: why }), warn: true }]));
    }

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
        lost: '', folder: '' };
      for (let i = 0; i < targets.length && !cancelled; i++) {
        const row = targets[i];
        showStatus(() => tx('status.item', { i: i + 1, total: targets.length, title: row.title }));
        let outcome;
        try {
          outcome = await importOne(row, force);
        } catch (e) {
          outcome = 'failed';
          r.lost = e.lost || '';
        }
        if (outcome === 'cancelled') cancelled = true;
        else r[outcome] += 1;
        r.tooLarge += row.tooLarge || 0;
        if (outcome === 'saved' || outcome === 'skipped') {
          row.imported = true;
          row.checked = false;
          redrawRow(row);
        }
        if (outcome === 'saved' && savedIn) r.folder = savedIn;
        bar.value = i + 1;
        updateCount();
        if (r.lost) break;  // nothing more can be saved; what was saved stays saved
      }
      r.cancelled = cancelled;
      running = false;
      $('cancel').disabled = true;
      result = r;
      showResult();
      updateCount();
      if (r.lost) return;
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

    function ping() { api('/import/api/ping', { method: 'POST', params: { page: PAGE_ID } }).catch(() => {}); }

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

    // Judged by content, as the program judges it: a downloaded archive may have lost its ".zip".
    async function takeDroppedFile(file) {
      if (!file) return;
      if (running) return refuseWhileRunning();
      let head;
      try { head = new Uint8Array(await file.slice(0, 4).arrayBuffer()); } catch (e) { head = new Uint8Array(0); }
      if (!isZipStart(head)) return showDrop(() => tx('drop.not_zip'), true);
      upload(file);
    }

    async function pick() {
      if (running) return refuseWhileRunning();
      showStatus(() => tx('status.picking'));
      let r;
      try {
        r = await api('/import/api/pick', { method: 'POST' });
      } catch (e) {
        if (e.lost) return showStatus(lostLine, true);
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
      $('openfolder').addEventListener('click', openFolder);
      window.addEventListener('focus', () => { ping(); refreshFormats(); refreshTexts(); });
      setInterval(ping, 15000);
      window.addEventListener('pageshow', ping);
      window.addEventListener('pagehide', () => {
        navigator.sendBeacon(address('/import/api/closed', { page: PAGE_ID }), new Blob([''], { type: 'application/json' }));
      });
    }

    applyTexts();
    drawTable(T['rows.initial']);
    drawStatus();
    wire();
    ping();
    refreshFormats();
    const handed = new URLSearchParams(location.search).get('zip');
    if (handed) readArchive(handed);
  }
})();

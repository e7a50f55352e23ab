// The one converter from the chat page's markup to message records: Markdown with the program's
// markers for code blocks and pictures, TeX kept for math, user text as typed. The content script
// reads the live page with it; the import page loads this same file for the conversations of an
// export. It touches no extension API and no global document, so both callers (and the tests) can
// hand it any DOM.
'use strict';

var QUILLET_GEMINI_PARSE = (function () {
  var layout = loadLayout();

  function loadLayout() {
    if (typeof QUILLET_PAGE_LAYOUT !== 'undefined') return QUILLET_PAGE_LAYOUT;
    if (typeof require === 'function') return require('./page_layout.js');
    // The import page loads this file alone: an export's plain HTML needs no selector of the chat
    // page, so every entry is empty and no address is a chat.
    return new Proxy({}, { get: function (_, name) { return /Path$/.test(name) ? /(?!)/ : []; } });
  }

  var ELEMENT = 1;
  var TEXT = 3;
  var BLOCK_TAGS = {
    P: 1, DIV: 1, H1: 1, H2: 1, H3: 1, H4: 1, H5: 1, H6: 1, UL: 1, OL: 1, LI: 1, BLOCKQUOTE: 1, TABLE: 1,
    PRE: 1, HR: 1, SECTION: 1, ARTICLE: 1, FIGURE: 1, 'CODE-BLOCK': 1, 'TABLE-BLOCK': 1, 'RESPONSE-ELEMENT': 1,
    'SINGLE-IMAGE': 1, 'GENERATED-IMAGE': 1
  };
  // Page furniture that is not part of the answer. Thinking sections are left out of saves.
  var SKIP_TAGS = {
    SCRIPT: 1, STYLE: 1, BUTTON: 1, 'MAT-ICON': 1, SVG: 1, TEMPLATE: 1, NOSCRIPT: 1, 'MODEL-THOUGHTS': 1,
    'SOURCES-LIST': 1, 'SOURCE-FOOTNOTE': 1, 'MESSAGE-ACTIONS': 1
  };
  var IMAGE_MARK_PREFIX = '[画像: ';

  function matches(el, selector) {
    try { return el.matches(selector); } catch (e) { return false; }
  }

  /** The first element matching any selector of a layout entry, in order of preference. */
  function first(root, names) {
    for (var i = 0; i < names.length; i++) {
      var found = null;
      try { found = root.querySelector(names[i]); } catch (e) { found = null; }
      if (found) return found;
    }
    return null;
  }

  /** Every element matching the first selector of a layout entry that matches anything. */
  function all(root, names) {
    for (var i = 0; i < names.length; i++) {
      var found = [];
      try { found = Array.prototype.slice.call(root.querySelectorAll(names[i])); } catch (e) { found = []; }
      if (found.length) return found;
    }
    return [];
  }

  function isAny(el, names) {
    for (var i = 0; i < names.length; i++) if (matches(el, names[i])) return true;
    return false;
  }

  function collapse(text) { return text.replace(/[ \t\r\n\f]+/g, ' '); }

  /** A stable key for a picture address, so the same picture sent twice has one key. */
  function imageKey(src) {
    var h = 0x811c9dc5;
    for (var i = 0; i < src.length; i++) {
      h ^= src.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return 'img_' + h.toString(16) + '_' + src.length.toString(16);
  }

  function absoluteUrl(src, base) {
    try { return new URL(src, base).href; } catch (e) { return src; }
  }

  function inlineCode(text) {
    var longest = 0;
    var runs = text.match(/`+/g) || [];
    for (var i = 0; i < runs.length; i++) longest = Math.max(longest, runs[i].length);
    var fence = new Array(longest + 2).join('`');
    var pad = /^`|`$/.test(text) ? ' ' : '';
    return fence + pad + text + pad + fence;
  }

  function texOf(el) {
    var tex = el.getAttribute('data-math');
    if (tex) return tex.trim();
    var annotation = el.querySelector('annotation[encoding="application/x-tex"]');
    return annotation ? annotation.textContent.trim() : '';
  }

  /** The per-message state of one conversion: code and image blocks, numbered as they appear. */
  function Collector(baseUrl, options) {
    this.baseUrl = baseUrl;
    this.codeBlocks = [];
    this.imageBlocks = [];
    // Conversions of an export keep pictures in the text, for the program to resolve.
    this.imagesInText = !!(options && options.imagesInText);
  }

  Collector.prototype.addCode = function (body, lang) {
    this.codeBlocks.push({ body: body, lang: (lang || '').trim() });
    return '[[QUILLET_CODE_BLOCK_' + (this.codeBlocks.length - 1) + ']]';
  };

  Collector.prototype.addImage = function (img, generated) {
    var raw = (img.getAttribute('src') || '').trim();
    if (!raw) return '';
    if (this.imagesInText) return imageInText(img, absoluteUrl(raw, this.baseUrl));
    var src = raw.indexOf('data:') === 0 ? raw : absoluteUrl(raw, this.baseUrl);
    var alt = img.getAttribute('alt') || '';
    var block = {
      alt: alt,
      src: /^https?:/i.test(src) ? src : '',
      data_uri: src.indexOf('data:') === 0 ? src : '',
      title: (img.getAttribute('title') || alt).trim(),
      img_ref: src.indexOf('data:') === 0 ? '' : imageKey(src),
      inline: false,
      gen: !!generated
    };
    block.fetch_src = src;
    this.imageBlocks.push(block);
    return '[[QUILLET_IMAGE_' + (this.imageBlocks.length - 1) + ']]';
  };

  // A picture of an export: one Gemini generated (on its picture host) as the program's marker for
  // those, any other as a Markdown image with its address unchanged.
  function imageInText(img, src) {
    if (/^https?:\/\/[^/]*googleusercontent\.com\//i.test(src)) return '[[QUILLET_GEMIMG:' + src + ']]';
    var alt = (img.getAttribute('alt') || '').replace(/[[\]\r\n]/g, ' ').trim();
    return '![' + alt + '](' + src.replace(/[()\s]/g, escapeUrlChar) + ')';
  }

  function escapeUrlChar(ch) { return '%' + ch.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0'); }

  function codeLanguage(codeBlock) {
    var header = first(codeBlock, layout.codeLanguage);
    if (!header) return '';
    var text = '';
    var walk = function (node) {
      if (node.nodeType === TEXT) text += node.nodeValue;
      else if (node.nodeType === ELEMENT && !SKIP_TAGS[node.tagName.toUpperCase()]) node.childNodes.forEach(walk);
    };
    walk(header);
    return text.trim().split(/\s+/)[0] || '';
  }

  /** Inline Markdown of a node's children. */
  function inlineOf(node, c) {
    var out = '';
    node.childNodes.forEach(function (child) { out += inline(child, c); });
    return out;
  }

  function inline(node, c) {
    if (node.nodeType === TEXT) return collapse(node.nodeValue);
    if (node.nodeType !== ELEMENT) return '';
    var tag = node.tagName.toUpperCase();
    if (SKIP_TAGS[tag]) return '';
    if (isAny(node, layout.mathInline)) {
      var tex = texOf(node);
      return tex ? '$' + tex + '$' : '';
    }
    if (tag === 'MATH') {
      var mtex = texOf(node);
      return mtex ? (node.getAttribute('display') === 'block' ? '$$' + mtex + '$$' : '$' + mtex + '$') : '';
    }
    switch (tag) {
      case 'BR': return '\n';
      case 'STRONG': case 'B': return wrap('**', inlineOf(node, c));
      case 'EM': case 'I': return wrap('*', inlineOf(node, c));
      case 'DEL': case 'S': return wrap('~~', inlineOf(node, c));
      case 'CODE': return inlineCode(node.textContent);
      case 'IMG': return c.addImage(node, false);
      case 'A': {
        var text = inlineOf(node, c).trim();
        var href = absoluteUrl(node.getAttribute('href') || '', c.baseUrl);
        if (!/^https?:/i.test(href)) return text;
        if (!text || text === href) return '<' + href + '>';
        return '[' + text.replace(/[[\]]/g, '\\$&') + '](' + href.replace(/[()\s]/g, escapeUrlChar) + ')';
      }
      default: return inlineOf(node, c);
    }
  }

  function wrap(mark, text) {
    var trimmed = text.trim();
    if (!trimmed) return text;
    var lead = text.slice(0, text.indexOf(trimmed[0]));
    var tail = text.slice(text.lastIndexOf(trimmed[trimmed.length - 1]) + 1);
    return lead + mark + trimmed + mark + tail;
  }

  function cleanParagraph(text) {
    return text.split('\n').map(function (line) { return line.replace(/^ +| +$/g, ''); }).join('\n').trim();
  }

  /** Block Markdown of a node's children: a list of blocks, joined by blank lines. */
  function blocksOf(node, c) {
    var blocks = [];
    var run = '';
    var flush = function () {
      var para = cleanParagraph(run);
      if (para) blocks.push(para);
      run = '';
    };
    node.childNodes.forEach(function (child) {
      if (child.nodeType === ELEMENT && isBlock(child)) {
        flush();
        blocks = blocks.concat(block(child, c));
      } else {
        run += inline(child, c);
      }
    });
    flush();
    return blocks;
  }

  function isBlock(el) {
    var tag = el.tagName.toUpperCase();
    return !!BLOCK_TAGS[tag] || isAny(el, layout.mathBlock) || isAny(el, layout.codeBlock) ||
      (tag === 'MATH' && el.getAttribute('display') === 'block');
  }

  function block(el, c) {
    var tag = el.tagName.toUpperCase();
    if (SKIP_TAGS[tag]) return [];
    if (isAny(el, layout.mathBlock) || tag === 'MATH') {
      var tex = texOf(el);
      return tex ? ['$$\n' + tex + '\n$$'] : [];
    }
    if (isAny(el, layout.codeBlock)) {
      var code = first(el, layout.codeBody);
      return [c.addCode(code ? code.textContent.replace(/\n$/, '') : '', codeLanguage(el))];
    }
    if (tag === 'PRE') {
      var inner = el.querySelector('code[class*="language-"]');
      var lang = inner ? (/language-([\w+#.-]+)/.exec(inner.className) || [])[1] : '';
      return [c.addCode(el.textContent.replace(/\n$/, ''), lang || '')];
    }
    if (isAny(el, layout.generatedImage)) {
      return all(el, ['img']).map(function (img) { return c.addImage(img, true); }).filter(Boolean);
    }
    var level = /^H([1-6])$/.exec(tag);
    if (level) {
      var heading = cleanParagraph(inlineOf(el, c)).replace(/\n/g, ' ');
      return heading ? [new Array(+level[1] + 1).join('#') + ' ' + heading] : [];
    }
    switch (tag) {
      case 'HR': return ['---'];
      case 'UL': case 'OL': return [list(el, c)];
      case 'BLOCKQUOTE':
        return [blocksOf(el, c).join('\n\n').split('\n').map(function (l) { return l ? '> ' + l : '>'; }).join('\n')];
      case 'TABLE': return [table(el, c)];
      default: return blocksOf(el, c);
    }
  }

  function list(el, c) {
    var ordered = el.tagName.toUpperCase() === 'OL';
    var n = parseInt(el.getAttribute('start') || '1', 10) || 1;
    var items = [];
    Array.prototype.forEach.call(el.children, function (li) {
      if (li.tagName.toUpperCase() !== 'LI') return;
      var marker = ordered ? (n++) + '. ' : '- ';
      var indent = new Array(marker.length + 1).join(' ');
      var body = blocksOf(li, c);
      // A tight list keeps its items' first paragraph and nested lists on adjacent lines.
      var text = body.join('\n').split('\n').map(function (line, i) {
        return i === 0 ? marker + line : (line ? indent + line : '');
      }).join('\n');
      items.push(body.length ? text : marker.trim());
    });
    return items.join('\n');
  }

  function table(el, c) {
    var rows = Array.prototype.filter.call(el.querySelectorAll('tr'), function (tr) { return tr.closest('table') === el; });
    var grid = rows.map(function (tr) {
      return Array.prototype.filter.call(tr.children, function (cell) { return /^T[HD]$/i.test(cell.tagName); })
        .map(function (cell) { return cleanParagraph(inlineOf(cell, c)).replace(/\n/g, ' ').replace(/\|/g, '\\|'); });
    });
    if (!grid.length) return '';
    var width = Math.max.apply(null, grid.map(function (r) { return r.length; }));
    var line = function (cells) {
      var full = cells.slice();
      while (full.length < width) full.push('');
      return '| ' + full.join(' | ') + ' |';
    };
    var out = [line(grid[0]), line(grid[0].map(function () { return '---'; }).concat(
      new Array(Math.max(0, width - grid[0].length)).fill('---')))];
    for (var i = 1; i < grid.length; i++) out.push(line(grid[i]));
    return out.join('\n');
  }

  /** Markdown of an answer's markup, with its code and image blocks. */
  function htmlToMarkdown(element, baseUrl, options) {
    var c = new Collector(baseUrl || '', options);
    var text = blocksOf(element, c).join('\n\n');
    return { text: text, codeBlocks: c.codeBlocks, imageBlocks: c.imageBlocks };
  }

  function userMessage(query, turnId, baseUrl) {
    var c = new Collector(baseUrl);
    var markers = [];
    all(query, layout.userFiles).forEach(function (preview) {
      var imgs = all(preview, ['img']);
      imgs.forEach(function (img) { markers.push(c.addImage(img, false)); });
      if (!imgs.length) {
        var name = first(preview, layout.userFileName);
        var label = (name ? name.textContent : preview.textContent).trim();
        if (label) markers.push('📎 ' + label);
      }
    });
    var textEl = first(query, layout.userText);
    var text = '';
    if (textEl) {
      var lines = all(textEl, layout.userLine);
      text = lines.length ? lines.map(function (p) { return p.textContent; }).join('\n') : textEl.textContent;
      text = text.replace(/^\n+|\s+$/g, '');
    }
    var parts = markers.filter(Boolean);
    var full = parts.join('\n') + (parts.length && text ? '\n\n' : '') + text;
    if (!full.trim()) return null;
    var message = { role: 'user', text: full, msg_id: turnId ? turnId + ':q' : null, code_blocks: c.codeBlocks };
    if (c.imageBlocks.length) message.image_blocks = c.imageBlocks;
    if (!text.trim() && parts.length) message.attachment_only = true;
    return message;
  }

  function modelMessage(response, turnId, baseUrl) {
    var body = first(response, layout.modelMarkdown);
    if (!body) return null;
    var md = htmlToMarkdown(body, baseUrl);
    if (!md.text.trim()) return null;
    var message = { role: 'assistant', text: md.text, msg_id: turnId || null, code_blocks: md.codeBlocks };
    if (md.imageBlocks.length) message.image_blocks = md.imageBlocks;
    return message;
  }

  function conversationIdOf(url) {
    try {
      var m = layout.conversationPath.exec(new URL(url).pathname);
      return m ? m[1] : '';
    } catch (e) { return ''; }
  }

  function pathOf(url) {
    try { return new URL(url).pathname; } catch (e) { return ''; }
  }

  function textOf(el) { return el ? collapse(el.textContent).trim() : ''; }

  /** Title, notebook and temporary flag: cheap enough for every status tick. */
  function readPageInfo(doc, url) {
    var title = textOf(first(doc, layout.selectedTitle)) || textOf(first(doc, layout.topBarTitle));
    var project = /^(?:\/u\/\d+)?\/gem\//.test(pathOf(url)) ? textOf(first(doc, layout.notebookName)) : '';
    return { title: title, project: project, isTemporaryChat: !!first(doc, layout.temporaryChatBanner) };
  }

  /** The page state the program reacts to, from selectors only (no conversion). */
  function readPageState(doc, url) {
    if (first(doc, layout.humanCheck)) return { pageState: 'human_check', reason: 'challenge' };
    var chat = first(doc, layout.chatWindow);
    if (!chat && first(doc, layout.signInButton)) return { pageState: 'login_required', reason: 'signed_out' };
    var path = pathOf(url);
    var isConversation = layout.conversationPath.test(path);
    var isNewChat = layout.newChatPath.test(path);
    if (!chat || (!isConversation && !isNewChat)) return { pageState: 'unsupported_page', reason: 'not_a_chat' };
    var scroller = first(chat, layout.scroller) || first(doc, layout.scroller);
    if (!scroller) {
      return isNewChat ? { pageState: 'content_ready', reason: 'new_chat' }
        : { pageState: 'unsupported_page', reason: 'no_scroller' };
    }
    var turns = all(scroller, layout.turn);
    if (!turns.length) {
      if (textOf(scroller)) return { pageState: 'unsupported_page', reason: 'no_turns' };
      return isNewChat ? { pageState: 'content_ready', reason: 'new_chat' } : { pageState: 'fetching', reason: 'loading' };
    }
    var busy = generating(doc);
    for (var i = 0; i < turns.length; i++) {
      var problem = turnShapeProblem(turns[i], busy && i === turns.length - 1);
      if (problem) return { pageState: 'unsupported_page', reason: problem };
    }
    return { pageState: 'ready', reason: '', scroller: scroller, turns: turns };
  }

  /** Why a turn no longer matches the table ('' when it does); selectors only, cheap. */
  function turnShapeProblem(turn, beingWritten) {
    var query = first(turn, layout.userQuery);
    var response = first(turn, layout.modelResponse);
    if (!query && !response) return 'turn_shape';
    if (response && !beingWritten && !first(response, layout.modelMarkdown)) return 'model_shape';
    return '';
  }

  function generating(doc) { return !!first(doc, layout.stopButton); }

  /**
   * Reads the conversation as the page holds it now. Never answers a half conversation as
   * complete: a turn whose markup no longer matches the table turns the whole page into
   * `unsupported_page` with no messages.
   */
  function readConversation(doc, url, options) {
    options = options || {};
    var state = readPageState(doc, url);
    var info = readPageInfo(doc, url);
    var result = {
      url: url, pageState: state.pageState, reason: state.reason, title: info.title, project: info.project,
      isTemporaryChat: info.isTemporaryChat, generating: generating(doc), messages: [], turnCount: 0
    };
    if (state.pageState !== 'ready') return result;
    var turns = state.turns;
    if (options.onlyTurns) turns = turns.filter(options.onlyTurns);
    var messages = [];
    for (var i = 0; i < turns.length; i++) {
      var turn = turns[i];
      var query = first(turn, layout.userQuery);
      var response = first(turn, layout.modelResponse);
      var turnId = (turn.getAttribute('id') || '').trim();
      var turnKey = turnId || '#' + i;
      if (query) {
        var user = userMessage(query, turnId, url);
        if (!user) return drifted(result, 'user_shape');
        user.turn_key = turnKey;
        messages.push(user);
      }
      if (response) {
        var model = modelMessage(response, turnId, url);
        // The last answer may still be empty while it is being written.
        if (!model && !(result.generating && i === turns.length - 1)) return drifted(result, 'model_shape');
        if (model) {
          model.turn_key = turnKey;
          messages.push(model);
        }
      }
    }
    result.messages = messages;
    result.turnCount = turns.length;
    return result;
  }

  function drifted(result, reason) {
    result.pageState = 'unsupported_page';
    result.reason = reason;
    result.messages = [];
    return result;
  }

  /** Pictures a conversation refers to by key, once each: what the extension fetches and sends. */
  function pendingImages(messages) {
    var seen = {};
    var list = [];
    messages.forEach(function (m) {
      (m.image_blocks || []).forEach(function (b) {
        if (b.img_ref && !seen[b.img_ref]) {
          seen[b.img_ref] = true;
          list.push({ key: b.img_ref, src: b.fetch_src, title: b.title });
        }
      });
    });
    return list;
  }

  /** The records as the program reads them: the converter's own fields left out. */
  function wireMessages(messages) {
    return messages.map(function (m) {
      var copy = Object.assign({}, m);
      delete copy.turn_key;
      if (m.image_blocks) {
        copy.image_blocks = m.image_blocks.map(function (b) {
          var out = Object.assign({}, b);
          delete out.fetch_src;
          return out;
        });
      }
      return copy;
    });
  }

  /** A picture that could not be fetched: the page address stays as a reference, the key goes. */
  function markImageFailed(messages, key) {
    messages.forEach(function (m) {
      (m.image_blocks || []).forEach(function (b) { if (b.img_ref === key) b.img_ref = ''; });
    });
  }

  /**
   * One conversation of the activity export (its JSON text: `records` with `prompt` and answer
   * `html`, oldest first) as message records. `options.DOMParser` stands in where the page has none.
   */
  function parseGeminiActivityConversation(jsonText, options) {
    var raw = typeof jsonText === 'string' ? JSON.parse(jsonText) : jsonText;
    var Parser = (options && options.DOMParser) || (typeof DOMParser !== 'undefined' ? DOMParser : null);
    if (!raw || !Array.isArray(raw.records) || !Parser) return [];
    var base = raw.conv_id && raw.conv_id !== 'unplaced' ? 'https://gemini.google.com/app/' + raw.conv_id : '';
    var messages = [];
    raw.records.forEach(function (record) {
      if (!record || typeof record !== 'object') return;
      var prompt = typeof record.prompt === 'string' ? record.prompt : '';
      if (prompt.trim()) messages.push({ role: 'user', text: prompt, msg_id: null, code_blocks: [] });
      var html = typeof record.html === 'string' ? record.html : '';
      if (!html.trim()) return;
      var doc = new Parser().parseFromString('<!doctype html><body>' + html + '</body>', 'text/html');
      var md = htmlToMarkdown(doc.body, base, { imagesInText: true });
      if (!md.text.trim()) return;
      messages.push({ role: 'assistant', text: md.text, msg_id: null, code_blocks: md.codeBlocks });
    });
    return messages;
  }

  return {
    parseGeminiActivityConversation: parseGeminiActivityConversation,
    first: first,
    all: all,
    imageKey: imageKey,
    imageMarkPrefix: IMAGE_MARK_PREFIX,
    htmlToMarkdown: htmlToMarkdown,
    readPageState: readPageState,
    readPageInfo: readPageInfo,
    readConversation: readConversation,
    conversationIdOf: conversationIdOf,
    pendingImages: pendingImages,
    wireMessages: wireMessages,
    markImageFailed: markImageFailed
  };
})();

if (typeof module !== 'undefined') module.exports = QUILLET_GEMINI_PARSE;

// The floating widget on the chat page. It lives in a shadow root, so the site's styles
// cannot reach it, and it is made of real buttons, so it can be reached with the keyboard.
'use strict';

var QUILLET_WIDGET = (function () {
  var TEXTS = {
    ja: {
      label: 'Quillet',
      save: '保存',
      save_title: 'この会話を保存',
      scroll_snap: 'スクロール&スナップ',
      scroll_snap_title: '上へスクロールしながら集めて保存',
      realtime: 'リアルタイム',
      realtime_title: 'リアルタイム保存を開始',
      topmost: '最前面',
      topmost_title: 'Quillet のダイアログを最前面に表示するか切り替え',
      settings: '設定',
      settings_title: 'Quillet の設定を開く',
      collapse: '折りたたむ',
      expand: 'Quillet を開く',
      ready: '準備完了',
      offline: 'Quillet が起動していません',
      starting: 'Quillet を起動しています…',
      start: 'Quillet を起動',
      quit: 'Quillet は終了しました。「Quillet を起動」で再び起動します',
      start_title: 'ブラウザー連携を通して Quillet を起動します',
      not_installed: 'Quillet が起動していません。起動もできませんでした。Quillet をインストールし、ブラウザー連携を登録してください（scripts/native-host.sh install）',
      collecting: '会話を読み込んでいます…',
      sent: 'Quillet が受け付けました',
      busy: 'Quillet は{reason}のため、この操作を使えませんでした',
      busy_saving: '保存中',
      busy_scroll_snap: 'スクロール&スナップの最中',
      busy_realtime: 'リアルタイムキャプチャの最中',
      busy_settings: '設定画面を表示中',
      busy_window: 'ウィンドウを表示中',
      sent_with_missing_pictures: 'Quillet が受け付けました（画像 {n} 枚は取得できませんでした）',
      too_large: '会話が大きすぎて送れません',
      incomplete: '会話の全体を読み込めませんでした。もう一度試すか、スクロール&スナップを使ってください',
      generating: '回答の生成が終わってから、もう一度保存してください',
      unsupported_page: 'このページの会話は読み取れません（ページの形式が変わった可能性があります）',
      login_required: 'ログインしてください',
      human_check: 'ブラウザで確認を完了してください',
      no_chat: '会話を開いてください',
      failed: 'Quillet が受け付けませんでした'
    },
    en: {
      label: 'Quillet',
      save: 'Save',
      save_title: 'Save this conversation',
      scroll_snap: 'Scroll & Snap',
      scroll_snap_title: 'Save by collecting while you scroll up',
      realtime: 'Realtime',
      realtime_title: 'Start a realtime capture',
      topmost: 'On top',
      topmost_title: 'Toggle whether Quillet dialogs stay on top',
      settings: 'Settings',
      settings_title: 'Open the Quillet settings',
      collapse: 'Collapse',
      expand: 'Open Quillet',
      ready: 'Ready',
      offline: 'Quillet is not running',
      starting: 'Starting Quillet…',
      start: 'Start Quillet',
      quit: 'Quillet was quit. Press Start Quillet to run it again',
      start_title: 'Start Quillet through its browser helper',
      not_installed: 'Quillet is not running and could not be started. Install Quillet and register its browser helper (scripts/native-host.sh install)',
      collecting: 'Reading the conversation…',
      sent: 'Quillet accepted it',
      busy: 'Quillet is busy ({reason}): this press was not used',
      busy_saving: 'saving',
      busy_scroll_snap: 'a Scroll & Snap capture is open',
      busy_realtime: 'a realtime capture is running',
      busy_settings: 'the settings window is open',
      busy_window: 'a window is open',
      sent_with_missing_pictures: 'Quillet accepted it ({n} pictures could not be fetched)',
      too_large: 'The conversation is too large to send',
      incomplete: 'Could not load the whole conversation. Try again, or use Scroll & Snap',
      generating: 'An answer is still being written. Save again when it is done',
      unsupported_page: 'This page cannot be read (the site may have changed its layout)',
      login_required: 'Please sign in',
      human_check: 'Complete the check in the browser',
      no_chat: 'Open a conversation',
      failed: 'Quillet refused it'
    }
  };

  var STYLE = [
    ':host { all: initial; }',
    '.panel { position: fixed; right: 16px; bottom: 88px; z-index: 2147483646; display: flex; flex-direction: column;',
    '  gap: 6px; padding: 8px; min-width: 148px; max-width: 240px; border-radius: 12px; background: #ffffff;',
    '  color: #1f1f1f; box-shadow: 0 2px 10px rgba(0,0,0,.22); font: 13px/1.35 system-ui, "Noto Sans CJK JP", sans-serif; }',
    '.head { display: flex; align-items: center; gap: 6px; font-weight: 600; }',
    '.dot { width: 8px; height: 8px; border-radius: 50%; background: #9aa0a6; flex: none; }',
    '.dot.on { background: #1e8e3e; } .dot.off { background: #d93025; }',
    '.head .name { flex: 1; }',
    'button { font: inherit; color: inherit; cursor: pointer; border: 1px solid #c4c7c5; background: #f8fafd;',
    '  border-radius: 8px; padding: 5px 8px; text-align: left; }',
    'button:hover { background: #e9eef6; }',
    'button:focus-visible { outline: 2px solid #0b57d0; outline-offset: 1px; }',
    'button:disabled { opacity: .5; cursor: default; }',
    'button.primary { background: #0b57d0; color: #fff; border-color: #0b57d0; font-weight: 600; text-align: center; }',
    'button.primary:hover { background: #0842a0; }',
    'button.start { background: #1e8e3e; color: #fff; border-color: #1e8e3e; font-weight: 600; text-align: center; }',
    'button[hidden] { display: none; }',
    'button[aria-pressed="true"] { background: #d3e3fd; border-color: #0b57d0; }',
    '.row { display: flex; gap: 6px; } .row button { flex: 1; }',
    'button.mini { padding: 0 6px; border: none; background: none; font-size: 15px; line-height: 1; }',
    '.status { font-size: 12px; color: #444746; min-height: 1em; }',
    '.status.error { color: #b3261e; }',
    '.panel.collapsed > :not(.head) { display: none; }',
    '@media (prefers-color-scheme: dark) {',
    '  .panel { background: #1e1f20; color: #e3e3e3; } button { background: #282a2c; border-color: #444746; }',
    '  button:hover { background: #333537; } .status { color: #c4c7c5; } .status.error { color: #f2b8b5; }',
    '  button[aria-pressed="true"] { background: #004a77; } }'
  ].join('\n');

  /**
   * Builds the widget into `doc` and returns its handle.
   * @param {object} actions  save, scrollSnap, realtime, topmost, settings, start: called on a press.
   */
  function create(doc, actions) {
    var host = doc.createElement('quillet-widget');
    var shadow = host.attachShadow({ mode: 'open' });
    var style = doc.createElement('style');
    style.textContent = STYLE;
    shadow.appendChild(style);
    var panel = el(doc, 'div', 'panel');
    panel.setAttribute('role', 'region');
    var head = el(doc, 'div', 'head');
    var dot = el(doc, 'span', 'dot');
    var name = el(doc, 'span', 'name');
    var collapse = el(doc, 'button', 'mini');
    head.append(dot, name, collapse);
    var save = el(doc, 'button', 'primary');
    var scrollSnap = el(doc, 'button', '');
    var realtime = el(doc, 'button', '');
    var topmost = el(doc, 'button', '');
    var settings = el(doc, 'button', '');
    var start = el(doc, 'button', 'start');
    start.hidden = true; // only while the program is not running
    var row = el(doc, 'div', 'row');
    row.append(topmost, settings);
    var status = el(doc, 'div', 'status');
    status.setAttribute('role', 'status');
    status.setAttribute('aria-live', 'polite');
    panel.append(head, start, save, scrollSnap, realtime, row, status);
    shadow.appendChild(panel);

    var lang = 'en';
    var statusKey = '';
    var statusArgs = {};
    var collapsed = false;
    var buttons = { save: save, scrollSnap: scrollSnap, realtime: realtime, topmost: topmost, settings: settings,
      start: start };
    Object.keys(buttons).forEach(function (k) {
      buttons[k].type = 'button';
      buttons[k].addEventListener('click', function () { if (actions[k]) actions[k](); });
    });
    topmost.setAttribute('aria-pressed', 'true');
    collapse.addEventListener('click', function () {
      collapsed = !collapsed;
      panel.classList.toggle('collapsed', collapsed);
      relabel();
    });

    function text(key, args) {
      var s = (TEXTS[lang] && TEXTS[lang][key]) || TEXTS.en[key] || key;
      return s.replace(/\{(\w+)\}/g, function (_, k) {
        if (!args || !(k in args)) return '';
        // A reason is itself a key, so that it follows the language too.
        return k === 'reason' ? text('busy_' + args[k]) : String(args[k]);
      });
    }

    function relabel() {
      name.textContent = text('label');
      panel.setAttribute('aria-label', text('label'));
      [['save', save], ['scroll_snap', scrollSnap], ['realtime', realtime], ['topmost', topmost], ['settings', settings],
        ['start', start]]
        .forEach(function (pair) {
          pair[1].textContent = text(pair[0]);
          pair[1].title = text(pair[0] + '_title');
        });
      collapse.textContent = collapsed ? '▴' : '▾';
      collapse.setAttribute('aria-label', text(collapsed ? 'expand' : 'collapse'));
      collapse.setAttribute('aria-expanded', String(!collapsed));
      status.textContent = statusKey ? text(statusKey, statusArgs) : '';
    }

    var handle = {
      host: host,
      setLanguage: function (code) {
        var next = /^ja/i.test(code || '') ? 'ja' : 'en';
        if (next === lang) return;
        lang = next;
        relabel();
      },
      /** Shows a status text by key; `error` colours it. */
      setStatus: function (key, args, error) {
        statusKey = key || '';
        statusArgs = args || {};
        status.classList.toggle('error', !!error);
        status.textContent = statusKey ? text(statusKey, statusArgs) : '';
      },
      setProgramRunning: function (running) {
        dot.classList.toggle('on', running === true);
        dot.classList.toggle('off', running === false);
        start.hidden = running !== false;
      },
      setBusy: function (busy) {
        save.disabled = !!busy;
        scrollSnap.disabled = !!busy;
        realtime.disabled = !!busy;
      },
      setTopmost: function (on) { topmost.setAttribute('aria-pressed', String(!!on)); },
      buttons: buttons
    };
    relabel();
    (doc.body || doc.documentElement).appendChild(host);
    return handle;
  }

  function el(doc, tag, cls) {
    var node = doc.createElement(tag);
    if (cls) node.className = cls;
    return node;
  }

  return { create: create, TEXTS: TEXTS };
})();

if (typeof module !== 'undefined') module.exports = QUILLET_WIDGET;

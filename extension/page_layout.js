// Every selector of the chat site, in one table. The site changes its markup often: when it does,
// this file is the one to change. Each entry lists selectors in order of preference; the first
// that matches wins, the rest are fallbacks for older or newer markup.
'use strict';

var QUILLET_PAGE_LAYOUT = {
  // The scrolling conversation history.
  scroller: ['infinite-scroller.chat-history', 'infinite-scroller', '[data-test-id="chat-history-container"]', '.chat-history'],
  // The chat window; its absence (with a sign-in button) means signed out.
  chatWindow: ['chat-window', '[data-test-id="chat-window"]'],
  // One question/answer pair; its id is the turn id.
  turn: ['div.conversation-container', '.conversation-container'],
  userQuery: ['user-query'],
  modelResponse: ['model-response'],
  // Inside a user turn.
  userText: ['.query-text'],
  userLine: ['p.query-text-line', '.query-text-line'],
  userFiles: ['user-query-file-preview', '.file-preview-container', 'uploaded-file'],
  userFileName: ['.file-name', '[data-test-id="file-name"]'],
  // Inside a model turn.
  modelMarkdown: ['message-content div.markdown', 'message-content .markdown-main-panel', 'message-content'],
  thoughts: ['model-thoughts'],
  codeBlock: ['code-block'],
  codeLanguage: ['.code-block-decoration > span', '.code-block-decoration'],
  codeBody: ['pre > code[data-test-id="code-content"]', 'pre > code', 'pre'],
  mathInline: ['span.math-inline'],
  mathBlock: ['div.math-block'],
  tableWrapper: ['table-block'],
  generatedImage: ['generated-image'],
  singleImage: ['single-image'],
  // A turn still being written: the send area shows a stop button.
  stopButton: ['button[aria-label*="Stop"]', 'button.stop', '[data-test-id="stop-button"]', 'button[aria-label*="停止"]'],
  // Title and notebook.
  selectedTitle: ['conversations-list .conversation.selected .conversation-title', '.conversation.selected .conversation-title'],
  topBarTitle: ['[data-test-id="conversation-title"]', '.conversation-title-container .title'],
  notebookName: ['[data-test-id="bot-name"]', '.bot-name', 'bot-info-card .bot-name'],
  // Page states.
  signInButton: ['a[href*="accounts.google.com/ServiceLogin"]', 'a[href*="accounts.google.com"][aria-label*="Sign in"]', '[data-test-id="sign-in-button"]', 'a.sign-in-button'],
  humanCheck: ['form#captcha-form', '#recaptcha', 'iframe[src*="recaptcha"]', '[data-test-id="human-check"]'],
  temporaryChatBanner: ['[data-test-id="temp-chat-indicator"]', '.temporary-chat-indicator', 'temporary-chat-indicator']
};

// Addresses of a conversation; the program has its own URL rules, these only pick the id.
QUILLET_PAGE_LAYOUT.conversationPath = /^(?:\/u\/\d+)?\/(?:app|gem\/[^/]+)\/([0-9a-f]{16,})(?:[/?#]|$)/i;
QUILLET_PAGE_LAYOUT.newChatPath = /^(?:\/u\/\d+)?\/(?:app|gem\/[^/]+)\/?$/i;

if (typeof module !== 'undefined') module.exports = QUILLET_PAGE_LAYOUT;

// The Gemini edition's overlay on the shared translation layer: the application name, the
// "notebook" wording for projects, the service's name in messages, the settings of the Chrome
// session this edition drives, and the keys of shared features this edition does not offer.
#include "edition/gemini/translations_gemini.h"

#include <iterator>

namespace quillet::gemini {

namespace {

// One overlay entry as plain pointers to string literals, so the table needs no allocation and its
// text lives as long as the program. Copies are made only when the overlay is built from the rows.
struct OverlayRow {
  // Must be unique in the table. A second row with the same key would overwrite the English text
  // of the first, while a null Japanese text in that second row would leave the first row's
  // Japanese in place, mixing two entries.
  const char* key;
  // Must never be null, because it is stored without a check; only the Japanese text may be
  // missing.
  const char* en;
  const char* ja;  // nullptr: the entry exists in English only
};

// Each long message is one string made of adjacent literals, so a space or \n at the end of a
// fragment is part of the text: without the space after "foreground and " the words would run
// together. The placeholders {shell}, {command} and {path} appear in both languages with the same
// spelling and must stay that way when a text is edited. Rows are sorted by key for reading only;
// the build loop visits them all, and with unique keys their order does not change the result.
// Entries take effect per language, not per row.
constexpr OverlayRow kOverlayRows[] = {
    {"app.already_running.message", "Quillet (Gemini) is already running. Another instance cannot be started.",
     "Quillet（Gemini）は既に起動中です。二重起動はできません。"},
    {"app.already_running.title", "Quillet（Gemini）", "Quillet（Gemini）"},
    {"app.name", "Quillet", "Quillet"},
    {"continue.title", "Quillet", "Quillet"},
    {"extension.bridge_disabled.body",
     "Could not retrieve the latest information from Quillet Bridge for Gemini.\n\n"
     "The Chrome extension may be disabled, or the conversation page may need to be reloaded.\n"
     "Also, if Chrome has not been in the foreground for a while, the information may not be retrieved correctly.\n\n"
     "Check the Chrome extension, reload the conversation page if needed, then bring Chrome to the foreground and "
     "try saving again.",
     "Quillet Bridge for Gemini から最新の情報を取得できませんでした。\n\n"
     "Chrome の拡張機能が無効になっているか、会話ページの再読み込みが必要な可能性があります。\n"
     "また、Chrome が最前面にない状態が続くと、情報を正しく取得できないことがあります。\n\n"
     "Chrome の拡張機能を確認し、必要なら会話ページを再読み込みして、Chrome "
     "を前面にした状態でもう一度保存してください。"},
    {"meta.url.temporary_chat", "(Gemini temporary chat; no URL is kept)",
     "（Gemini の一時チャットのため URL は残りません）"},
    {"no_messages_found.body", "No messages found. Open a Gemini conversation thread, then retry.",
     "メッセージが見つかりません。Geminiで会話スレッドを開いてから再試行してください。"},
    {"ok.message", "Saved.", nullptr},
    {"ok.ok", "OK", nullptr},
    {"ok.restore_page", "Back to the Gemini page", nullptr},
    {"ok.title", "Quillet", "Quillet"},
    {"pdf.warn.message",
     "PDF output is selected, but the PDF library (cairo and pango) is not installed.\n\n"
     "Set up PDF support now?\n\n"
     "To install it by hand, run in {shell}:\n{command}",
     "PDF 出力が選ばれていますが、PDF ライブラリ（cairo と pango）がインストールされていないため PDF "
     "は保存しませんでした。\n\n"
     "今すぐ PDF サポートをセットアップしますか？\n\n"
     "手動でインストールする場合は {shell} で次を実行してください:\n{command}"},
    {"pdf.warn.title", "Quillet", "Quillet"},
    {"profile.reset.confirm.body",
     "Reset the Chrome profile.\n\nTarget folder: {path}\n\n"
     "Your account will NOT be deleted.\n"
     "However, this PC's browser profile (login state/cookies/site settings/extensions, etc.) will be reset and you "
     "will need to sign in again.\n\n"
     "[Sign-in notes]\n"
     "- Signing in to your Google account will enable access to Gemini.\n"
     "- Quillet operates on the Gemini page in the first (leftmost) tab. After signing in, switch back to the first "
     "tab.\n\n"
     "Proceed?",
     "Chrome プロファイルをリセットします。\n\n対象フォルダ: {path}\n\n"
     "アカウント自体が削除されることはありません。\n"
     "ただしこのPC内のブラウザプロファイル（ログイン状態/クッキー/サイト設定/"
     "拡張機能など）は初期化され、再ログインが必要に"
     "なります。\n\n"
     "【再ログイン時の注意】\n"
     "- Google アカウントのログインを完了させれば Gemini も利用可能になります。\n"
     "- Quillet は Chrome ウィンドウの1枚目（左端）タブの Gemini "
     "を対象に動作します。ログイン後は1枚目タブに戻ってください。\n\n"
     "実行しますか？"},
    {"save.scroll_notice.body",
     "Scroll the Gemini conversation up to its first message so that every message is captured, then press Save.",
     "すべてのメッセージを取得するため、Gemini の会話を最初のメッセージまでスクロールしてから保存を押してください。"},
    {"save.scroll_notice.title", "Before saving", "保存の前に"},
    {"scroll_snap.no_response", "The Gemini page did not respond. Reload the page, then try again.",
     "Gemini のページから応答がありません。ページを再読み込みしてからもう一度お試しください。"},
    {"settings.apply", "Apply", "適用"},
    {"settings.auto_scroll.tos_notice",
     "Automatic scrolling operates the Gemini page for you. Use it within Google's terms of service.",
     "自動スクロールは Gemini のページを自動で操作します。Google の利用規約の範囲内でご利用ください。"},
    {"settings.cancel", "Cancel", "キャンセル"},
    {"settings.flag.auto_clean_chrome_cache", "Clean the Chrome cache automatically when it grows large",
     "Chrome のキャッシュが大きくなったら自動で削除する"},
    {"settings.flag.batch_save", "Save without confirmation (batch mode)", "確認なしで保存する（一括モード）"},
    {"settings.flag.cancel_notify", "Notify me when a save is cancelled", "保存を中止したときに通知する"},
    {"settings.flag.clean_chrome_cache", "Clean the Chrome cache at start-up",
     "起動時に Chrome のキャッシュを削除する"},
    {"settings.flag.headless", "Run Chrome hidden (headless)", "Chrome を非表示で動かす（ヘッドレス）"},
    {"settings.flag.title_confirm", "Confirm title before saving", nullptr},
    {"settings.flag.use_project_subfolder", "Create a notebook-name subfolder under each format",
     "ノートブック名のサブフォルダを作成して保存"},
    {"settings.flag.use_quillet_log_subfolder", "Create a Gemini_Quillet_Log folder and save inside it",
     "Gemini_Quillet_Log フォルダを作成してその中に保存"},
    {"settings.flag.use_temporary_chat_subfolder", "Save temporary chats in a subfolder",
     "一時チャットのサブフォルダを作成して保存"},
    {"settings.flags.title", "Options", "オプション"},
    {"settings.installing", "Installing PDF support…", "PDFサポートをインストール中…"},
    {"settings.pdf.installing.message", "Installing the PDF library (cairo and pango). This may take a while…",
     "PDF ライブラリ（cairo と pango）をインストールしています。しばらく時間がかかる場合があります…"},
    {"settings.pdf.uninstall.confirm", "Uninstall PDF support? PDF output will no longer be available.",
     "PDFサポートをアンインストールしますか？PDF 出力は使えなくなります。"},
    {"settings.pdf.uninstalling.message", "Uninstalling the PDF library (cairo and pango)…",
     "PDF ライブラリ（cairo と pango）をアンインストールしています…"},
    {"settings.text.save_directory", "Save directory (empty = Gemini_Quillet_Log next to the app folder)",
     "チャットログ保存先（空ならアプリと同じ階層の Gemini_Quillet_Log）"},
    {"settings.text.scroll_step_sleep", "Wait per scroll step (seconds)", "スクロール1回ごとの待ち時間（秒）"},
    {"settings.text.user_agent", "Chrome user agent (empty = default)", "Chrome のユーザーエージェント（空なら既定）"},
    {"settings.title", "Quillet Settings", "Quillet 設定"},
    {"settings.title_parts.project", "Notebook", "ノートブック"},
    {"settings.values.title", "Values", "設定値"},
    {"title.temporary_chat", "Temporary Chat", "一時チャット"},
};

// Shared features this edition does not offer; no code of this edition looks them up.
constexpr const char* kDeletedKeys[] = {
    "tool.icon_gallery.apply",
    "tool.icon_gallery.apply.done",
    "tool.icon_gallery.apply.failed",
    "tool.icon_gallery.cancel",
    "tool.icon_gallery.close",
    "tool.icon_gallery.copied",
    "tool.icon_gallery.copy_name",
    "tool.icon_gallery.count",
    "tool.icon_gallery.count.filtered",
    "tool.icon_gallery.current",
    "tool.icon_gallery.description",
    "tool.icon_gallery.empty",
    "tool.icon_gallery.favorite.add",
    "tool.icon_gallery.favorite.remove",
    "tool.icon_gallery.filter.all",
    "tool.icon_gallery.filter.favorites",
    "tool.icon_gallery.filter.label",
    "tool.icon_gallery.filter.recent",
    "tool.icon_gallery.load_failed",
    "tool.icon_gallery.loading",
    "tool.icon_gallery.missing",
    "tool.icon_gallery.open_folder",
    "tool.icon_gallery.open_folder.failed",
    "tool.icon_gallery.preview",
    "tool.icon_gallery.preview.none",
    "tool.icon_gallery.reset",
    "tool.icon_gallery.reset.confirm",
    "tool.icon_gallery.reset.done",
    "tool.icon_gallery.search.clear",
    "tool.icon_gallery.search.label",
    "tool.icon_gallery.search.placeholder",
    "tool.icon_gallery.selected",
    "tool.icon_gallery.size.label",
    "tool.icon_gallery.size.large",
    "tool.icon_gallery.size.medium",
    "tool.icon_gallery.size.small",
    "tool.icon_gallery.title",
    "tool.icon_gallery.tooltip",
    "wait.body",
    "wait.cancel",
    "wait.elapsed",
    "wait.retry",
    "wait.timeout",
    "wait.title",
    "ok.compact",
    "ok.restore_view",
    "ok.topmost.toggle",
    "settings.appearance.theme",
    "settings.appearance.theme.hint",
    "settings.appearance.icon_gallery",
    "settings.appearance.icon_gallery.missing",
    "settings.appearance.icon_gallery.failed",
    "profile.reset.busy.body",
    "settings.flag.title_input_on_fail",
    "settings.flag.dialog_topmost",
    "settings.text.title_separator",
    "settings.title_separator.hint.space",
    "settings.title_separator.hint.empty",
    "settings.tags.list.label",
    "settings.tags.limit_note",
    "settings.tags.add.button",
    "settings.tags.apply_format",
    "settings.pdf.install.frozen.fail",
    "settings.pdf.uninstall.frozen.fail",
};

}  // namespace

// Hands out one shared, read-only overlay. The reference stays valid until static objects are
// destroyed at program exit, so callers may keep it without copying.
const TranslationOverlay& gemini_translation_overlay() {
  // Built on the first call, not at program start. The language runs this initializer once even
  // when several threads arrive together, and the others wait for it. If building throws, for
  // example when memory runs out, nothing is kept and the next call starts again.
  static const TranslationOverlay overlay = [] {
    TranslationOverlay built;
    // Turns the flat rows into one table per language. The row for app.name yields two entries,
    // one under "en" and one under "ja"; the row for ok.message yields only the English one.
    for (const auto& row : kOverlayRows) {
      built.entries["en"][row.key] = row.en;
      // A null text must be skipped, not stored as an empty one: an empty Japanese entry would be
      // an override that blanks the wording. Four rows take this path: ok.message, ok.ok,
      // ok.restore_page and settings.flag.title_confirm. For them the overlay carries no Japanese
      // entry at all.
      if (row.ja) built.entries["ja"][row.key] = row.ja;
    }
    // Deletions carry no language, unlike the entries above. No key is in both lists, so the
    // result does not depend on whether entries or deletions are applied first; keep it so when
    // adding a row, and take a key off the deletion list before giving it a text here.
    built.deletions.assign(std::begin(kDeletedKeys), std::end(kDeletedKeys));
    return built;
  }();
  return overlay;
}

// Returns the table by value, so a caller may change its own without touching the overlay or the
// table of another caller. The merge runs again on each call, since only the overlay is kept
// between calls; code that looks up many texts should hold on to one result.
TranslationTable gemini_translations() {
  return apply_translation_overlay(shared_translations(), gemini_translation_overlay());
}

}  // namespace quillet::gemini

// The shared translation layer: the texts of every feature of the common core, one row per key
// with its English and Japanese text. Editions copy this layer and reshape it (translations.h).
#include <iterator>

#include "core/i18n/translations.h"

namespace quillet {

namespace {

// Turns a constant list of rows, each holding one key with its English and Japanese wording, into
// the nested language -> key -> text table that the i18n functions take. The rows are plain
// literals, and the first call of the accessor at the end copies them into a table that is built
// once and then shared read-only. From there the data goes two ways:
// register_shared_translations_if_empty hands it to register_translations, or
// apply_translation_overlay takes it as a base and reshapes a copy. Because one row feeds both
// languages, a key added here appears in English and Japanese together. Nothing in this code
// registers the texts, so building the table does not by itself make them available to t().
struct SharedRow {
  // The full lookup name, matched exactly and case-sensitively by the map. The dots are naming
  // only, since no code here splits a key: "first_start.register" has a text of its own and is
  // also the beginning of "first_start.register.done", and the two entries do not affect each
  // other. An overlay replaces or deletes a text by this same string, so renaming a key here
  // leaves an old overlay entry behind as an additional key and turns an old deletion into one
  // that is ignored.
  const char* key;
  // Stored under "en" exactly as written, including spaces at the ends: " / approx. {size}" and "
  // (awaiting response)" begin with a space because they are pieces to be put after other text.
  // Markup is not uniform either: "import.page.lead" contains <br> and <strong>, while
  // "scroll_snap.title" has a bare ampersand. Nothing here escapes or strips anything, so before
  // changing a text, look at how its reader treats it. Long texts are split into adjacent literals
  // that the compiler joins, so a space between two parts has to stand inside one of them.
  const char* en;
  // Stored under "ja", which is also the table that t() reads for a language without one of its
  // own. Placeholders are matched by name, so their order may differ from the English: with n = 3
  // and total = 12, "import.page.count.selected" reads "3 of 12 conversations selected" in
  // English, while the Japanese text puts 12 before 3. The row needs all three strings: leaving
  // this one out still compiles, but makes it a null pointer, which must not be assigned to a
  // std::string. An empty literal is allowed and is stored as an empty text.
  const char* ja;
};

// Keep the rows sorted by key within each family; both languages must carry the same placeholders.
constexpr SharedRow kSharedRows[] = {
    // about
    {"about.body", "Quillet\nVersion {version}\n\nSaves your chat conversations as HTML, Markdown, text or PDF files.",
     "Quillet\nバージョン {version}\n\nチャットの会話を HTML・Markdown・テキスト・PDF "
     "のファイルに保存します。"},
    {"about.version_unknown", "unknown", "不明"},

    // app
    {"app.already_running.message", "Quillet is already running. Another instance cannot be started.",
     "Quillet は既に起動中です。二重起動はできません。"},
    {"app.already_running.title", "Quillet", "Quillet"},
    {"app.name", "Quillet", "Quillet"},

    // cancel
    {"cancel.browser", "The browser was closed, so the save was cancelled.",
     "ブラウザが閉じられたため、保存を中止しました。"},
    {"cancel.continue.message", "The save was cancelled. Keep Quillet running?",
     "保存を中止しました。このまま Quillet を使い続けますか？"},
    {"cancel.user", "The save was cancelled.", "保存をキャンセルしました。"},

    // common
    {"common.cancel", "Cancel", "キャンセル"},
    {"common.close", "Done", "削除終了"},
    {"common.no", "No", "いいえ"},
    {"common.ok", "OK", "OK"},
    {"common.yes", "Yes", "はい"},

    // continue
    {"continue.continue", "Continue", "続ける"},
    {"continue.finish", "Finish", "終了"},
    {"continue.message", "The conversation was saved. Save another one?", "会話を保存しました。続けて保存しますか？"},
    {"continue.open_folder", "Open folder", "フォルダを開く"},
    {"continue.saved_folder", "Saved in: {folder}", "保存先: {folder}"},
    {"continue.saved_notice", "The conversation was saved successfully.", "正常に会話が保存されました。"},
    {"continue.title", "Quillet", "Quillet"},

    // dialog
    {"dialog.reset.done.body", "Dialog position (WINDOW_GEOMETRIES) has been reset.",
     "ダイアログ位置（WINDOW_GEOMETRIES）を初期化しました。"},
    {"dialog.reset.fail.body", "Failed to reset dialog position.\n\n{error}",
     "ダイアログ位置の初期化に失敗しました。\n\n{error}"},
    {"dialog.reset.load_fail.body", "Failed to load settings.\n\n{error}", "設定の読み込みに失敗しました。\n\n{error}"},

    // driver
    {"driver.error.body", "Quillet could not start.\n\n{error}", "Quillet を起動できませんでした。\n\n{error}"},
    {"driver.error.title", "Start-up error", "起動エラー"},

    // extension
    {"extension.bridge_disabled.body",
     "Could not retrieve the latest information from Quillet Bridge.\n\n"
     "The Chrome extension may be disabled, or the conversation page may need to be reloaded.\n"
     "Also, if Chrome has not been in the foreground for a while, the information may not be retrieved correctly.\n\n"
     "Check the Chrome extension, reload the conversation page if needed, then bring Chrome to the foreground and "
     "try saving again.",
     "Quillet Bridge から最新の情報を取得できませんでした。\n\n"
     "Chrome の拡張機能が無効になっているか、会話ページの再読み込みが必要な可能性があります。\n"
     "また、Chrome が最前面にない状態が続くと、情報を正しく取得できないことがあります。\n\n"
     "Chrome の拡張機能を確認し、必要なら会話ページを再読み込みして、Chrome "
     "を前面にした状態でもう一度保存してください。"},
    {"extension.snapshot_unavailable.body",
     "Could not get the conversation from the extension.\n\n"
     "Open a conversation of the chat service in Chrome, make sure the extension is enabled, then save again.",
     "拡張機能から会話を取得できませんでした。\n\n"
     "Chrome でチャットサービスの会話を開き、拡張機能が有効になっていることを確認してから、もう一度保存してください。"},

    // first_start
    {"first_start.close", "Close", "閉じる"},
    {"first_start.dont_show", "Don't show this again", "次回から表示しない"},
    {"first_start.extension_not_seen", "The browser extension has not talked to Quillet yet.",
     "ブラウザ拡張機能からの接続はまだありません。"},
    {"first_start.extension_seen", "The browser extension is connected.", "ブラウザ拡張機能と接続しています。"},
    {"first_start.intro",
     "Quillet saves your chat conversations as files (HTML, Markdown, text, PDF). It runs in the background; "
     "the small widget that its browser extension adds to the chat page starts every save.",
     "Quillet は チャットの会話をファイル（HTML・Markdown・テキスト・PDF）に保存します。バックグラウンドで動き、"
     "ブラウザ拡張機能が チャットのページに出す小さなウィジェットから保存します。"},
    {"first_start.no_extension_folder", "The extension folder was not found next to the program.",
     "プログラムの隣に拡張機能のフォルダが見つかりません。"},
    {"first_start.open_extension_folder", "Open the extension folder", "拡張機能のフォルダを開く"},
    {"first_start.register", "Let Chrome and Chromium start Quillet",
     "Chrome と Chromium から Quillet を起動できるようにする"},
    {"first_start.register.done", "Registered for Chrome and Chromium:{files}",
     "Chrome と Chromium に登録しました:{files}"},
    {"first_start.register.explain", "With this, the extension starts Quillet by itself when you open the chat.",
     "登録すると、チャットを開いたときに拡張機能が Quillet を自動で起動します。"},
    {"first_start.register.failed", "Could not register: {error}", "登録できませんでした: {error}"},
    {"first_start.saves_to", "Conversations are saved in: {folder}", "会話の保存先: {folder}"},
    {"first_start.steps",
     "To load the extension:\n1. Open chrome://extensions in Chrome or Chromium\n2. Turn on Developer mode (top "
     "right)\n3. Click Load unpacked and choose this folder:",
     "拡張機能の読み込み方:\n1. Chrome または Chromium で chrome://extensions を開く\n2. 右上の デベロッパー モード "
     "をオン\n3. パッケージ化されていない拡張機能を読み込む をクリックし、次のフォルダを選択:"},
    {"first_start.title", "Welcome to Quillet", "Quilletへようこそ"},

    // human_check
    {"human_check.body",
     "A human verification challenge is being shown.\n\n"
     "Complete it manually in the browser, then run Save again.\n"
     "(This tool will not bypass the challenge automatically.)",
     "人間チェック（チャレンジ）が表示されています。\n\n"
     "ブラウザ上で手動で完了してから、もう一度保存を実行してください。\n"
     "（このツールは自動で突破しません）"},

    // file chooser: the type filters
    {"file_chooser.all_files", "All Files", "すべてのファイル"},
    {"file_chooser.fonts", "Fonts", "フォント"},

    // import: launcher
    {"import.launcher.browser_failed", "Could not open the browser: {error}", "ブラウザを開けませんでした: {error}"},
    {"import.launcher.no_response", "Waited for Quillet to start, but it did not respond.",
     "Quillet の起動を待ちましたが応答がありません"},
    {"import.launcher.not_installed", "Quillet was not found. Install the app first.",
     "Quillet が見つかりません（本体をインストールしてください）"},
    {"import.launcher.not_running", "Quillet is not running.", "Quillet が起動していません"},
    {"import.launcher.open_failed", "Could not open the import page: {error}",
     "取り込みページを開けませんでした: {error}"},
    {"import.launcher.start_failed", "Could not start Quillet: {error}", "Quillet を起動できませんでした: {error}"},
    {"import.launcher.start_failed_any", "Could not start Quillet.", "Quillet を起動できませんでした"},

    // import: archive chooser
    {"import.pick_zip.cancel", "Cancel", "キャンセル"},
    {"import.pick_zip.file_name", "File name:", "ファイル名:"},
    {"import.pick_zip.file_type", "Files of type:", "ファイルの種類:"},
    {"import.pick_zip.filter_zip", "ZIP archives", "ZIP ファイル"},
    {"import.pick_zip.look_in", "Look in:", "場所:"},
    {"import.pick_zip.open", "Open", "開く"},
    {"import.pick_zip_title", "Choose the export ZIP", "エクスポート ZIP を選ぶ"},

    // import: the attachment folder; one name in both languages, so saved pages find it whatever the language
    {"import.files_folder", "添付ファイル", "添付ファイル"},

    // import: attachment index page
    {"import.orphans.bytes", "{n} bytes", "{n} バイト"},
    {"import.orphans.h2.images", "Images", "画像"},
    {"import.orphans.h2.others", "Other files", "その他のファイル"},
    {"import.orphans.note",
     "Files in {zip} that belong to no conversation.<br>\nImages: {images} / Other files: {others}",
     "{zip} の中で、どの会話にも置けなかったファイルです。<br>\n画像: {images} 件 / その他: {others} 件"},
    {"import.orphans.th.file", "File", "ファイル"},
    {"import.orphans.th.size", "Size", "サイズ"},
    {"import.orphans.title", "Attachments", "添付ファイル"},

    // import: page
    {"import.page.badge.empty", "empty", "中身なし"},
    {"import.page.badge.imported", "imported", "取込済み"},
    {"import.page.badge.new", "new", "未"},
    {"import.page.btn.all", "Select all", "全部選ぶ"},
    {"import.page.btn.cancel", "Stop", "中断"},
    {"import.page.btn.clear", "Clear", "クリア"},
    {"import.page.btn.none", "Deselect all", "選択を外す"},
    {"import.page.btn.open_folder", "Open the folder", "フォルダを開く"},
    {"import.page.btn.settings", "Open Quillet settings", "本体の設定を開く"},
    {"import.page.btn.start", "Start import", "取り込み開始"},
    {"import.page.btn.unimported", "Select not-yet-imported", "未取り込みだけ選ぶ"},
    {"import.page.confirm.reimport",
     "{again} of the {total} conversations you picked have already been imported.\nImport them again?\n\n"
     "The already-imported mark is per conversation and does not look at the output format.\n"
     "This confirmation also appears when you import in a different format than last time (PDF after HTML, for "
     "example).\n\n"
     "Importing again in the same format adds a separate file next to the existing one (it does not overwrite it).",
     "選んだ {total} 件のうち {again} 件は取り込み済みです。\nもう一度取り込みますか？\n\n"
     "取り込み済みの判定は会話ごとで、保存形式は見ていません。\n"
     "前回と違う形式で取り込む場合（HTML の後に PDF など）もこの確認が出ます。\n\n"
     "同じ形式で再び取り込んだ場合、既にある保存物とは別のファイルとして増えます（上書きではありません）。"},
    {"import.page.count.estimate", " / approx. {size}", " ／ 概算 {size}"},
    {"import.page.count.formats", " ({formats})", "（{formats}）"},
    {"import.page.count.selected", "{n} of {total} conversations selected", "会話 {total} 件中 {n} 件を選択中"},
    {"import.page.count.unplaced", " (+{size})", "（+{size}）"},
    {"import.page.drop", "Drop the export ZIP here (or click to pick a file)",
     "ここにエクスポート ZIP を<strong>ドラッグ&amp;ドロップ</strong>（押すとファイルを選べます）"},
    {"import.page.drop.busy", "An import is running. Wait for it to finish, or stop it first.",
     "現在取り込み進行中です。終了まで待つか、中断してから操作してください"},
    {"import.page.drop.not_zip", "Drop a ZIP file", "ZIP ファイルを落としてください"},
    {"import.page.edition", "{vendor} conversations", "{vendor} の会話"},
    {"import.page.error.code.archive_empty", "This ZIP is empty. Download the export again and choose the new file.",
     "この ZIP は空です。エクスポートをもう一度ダウンロードして、新しいファイルを選んでください。"},
    {"import.page.error.code.archive_inconsistent",
     "This ZIP is damaged: its table of contents does not match its content (a download that broke off often "
     "looks like this). Download the export again.",
     "この ZIP は壊れています。目次と中身が合いません（ダウンロードが途中で切れたときによく起こります）。"
     "エクスポートをもう一度ダウンロードしてください。"},
    {"import.page.error.code.archive_too_large",
     "This ZIP unpacks to more than Quillet reads at once (8 GB). Export only the chat history and try again.",
     "この ZIP は Quillet が一度に読める量（8 GB）を超えて展開されます。チャットの履歴だけをエクスポートし直して"
     "ください。"},
    {"import.page.error.code.member_corrupt", "A file inside this ZIP is damaged. Download the export again.",
     "ZIP の中のファイルが壊れています。エクスポートをもう一度ダウンロードしてください。"},
    {"import.page.error.code.member_name_too_long",
     "A file name inside this ZIP is too long to be read. Export again and choose the new ZIP.",
     "ZIP の中に長すぎて読めないファイル名があります。エクスポートし直して、新しい ZIP を選んでください。"},
    {"import.page.error.code.member_size_mismatch",
     "A file inside this ZIP is not the size the ZIP says (damaged or cut off). Download the export again.",
     "ZIP の中のファイルが ZIP の記録と違う大きさです（壊れているか途中で切れています）。エクスポートをもう一度"
     "ダウンロードしてください。"},
    {"import.page.error.code.member_too_large",
     "A file inside this ZIP is larger than Quillet reads (1 GB). Export again without the large files, or only "
     "the chat history.",
     "ZIP の中に Quillet が読める大きさ（1 GB）を超えるファイルがあります。大きなファイルを外すか、チャットの"
     "履歴だけをエクスポートし直してください。"},
    {"import.page.error.code.not_a_zip",
     "This file is not a ZIP archive, or its download did not finish. Download the export again and choose the "
     "new file.",
     "このファイルは ZIP ではないか、ダウンロードが途中で終わっています。エクスポートをもう一度ダウンロードして、"
     "新しいファイルを選んでください。"},
    {"import.page.error.code.not_an_export",
     "This ZIP holds no chat export Quillet knows. Choose the ZIP you downloaded from the chat service.",
     "この ZIP には Quillet が知っているチャットのエクスポートが入っていません。チャットのサービスからダウンロード"
     "した ZIP を選んでください。"},
    {"import.page.error.code.too_many_members",
     "This ZIP holds more files than Quillet reads (200,000). Export only the chat history and try again.",
     "この ZIP には Quillet が読める数（20 万）を超えるファイルが入っています。チャットの履歴だけをエクスポートし"
     "直してください。"},
    {"import.page.error.code.zip_not_found", "The file is no longer there (moved or deleted?). Choose it again.",
     "ファイルが見つかりません（移動または削除されましたか？）。もう一度選んでください。"},
    {"import.page.error.code.zip_path_refused",
     "Files on network shares or devices are not opened. Copy the ZIP to this computer and choose the copy.",
     "ネットワーク上や機器のファイルは開きません。ZIP をこのパソコンにコピーして、そのコピーを選んでください。"},
    {"import.page.error.no_conversations",
     "No conversations were found in this ZIP. Quillet looked for them in the folder \"{folder}\". Check that "
     "the export includes the chat history.",
     "この ZIP には会話が見つかりませんでした。フォルダ「{folder}」で探しました。エクスポートにチャットの履歴が"
     "含まれているか確かめてください。"},
    {"import.page.error.open_folder", "Could not open the folder ({error})", "フォルダを開けませんでした（{error}）"},
    {"import.page.error.pdf_unavailable", "PDF could not be produced", "PDF は出力できませんでした"},
    {"import.page.error.pick_failed", "File selection failed ({error})", "ファイル選択に失敗しました（{error}）"},
    {"import.page.error.pick_window", "Could not open the file chooser ({error})",
     "ファイル選択の窓を出せませんでした（{error}）"},
    {"import.page.error.program_gone",
     "Quillet is not answering (was it closed?). Conversations saved so far stay saved.",
     "Quillet が応答しません（終了しましたか？）。保存済みの会話はそのまま残ります。"},
    {"import.page.error.program_restarted",
     "Quillet was started again, so this page can no longer reach it. Close this tab and open the import page "
     "again from Quillet.",
     "Quillet が起動し直したため、このページからは操作できません。このタブを閉じて、Quillet から取り込みページを"
     "開き直してください。"},
    {"import.page.error.read_failed", "Could not read it ({error})", "読み込めませんでした（{error}）"},
    {"import.page.format.txt", "Text", "テキスト"},
    {"import.page.h1", "Transfolio", "Transfolio"},
    {"import.page.handoff.failed", "Handover failed", "引き継ぎに失敗しました"},
    {"import.page.handoff.failed_reason", "Could not hand it to Quillet for {vendor} ({reason})",
     "{vendor} 版に渡せませんでした（{reason}）"},
    {"import.page.handoff.not_installed", "Quillet for {vendor} is needed to import it",
     "取り込むには {vendor} 版の Quillet が必要です"},
    {"import.page.handoff.progress",
     "This ZIP holds {vendor} conversations. Handing it over to Quillet for {vendor}...",
     "この ZIP は {vendor} の会話です。{vendor} 版の Quillet に引き継いでいます…"},
    {"import.page.handoff.this_zip", "This ZIP holds {vendor} conversations.", "この ZIP は {vendor} の会話です。"},
    {"import.page.keepfiles", "Also save files that belong to no conversation", "会話に置けなかったファイルも保存する"},
    {"import.page.lead",
     "Saves the conversations you pick from a downloaded export ZIP, in the Quillet layout.<br>\n"
     " Save location, output format, tags and filename rules <strong>are taken from the Quillet settings</strong>.\n"
     " Changing a setting here <strong>carries over to your everyday saves</strong> (remember to change it "
     "back).<br>\n"
     " A conversation that already has a saved file is shown as \"Imported\", whatever the format.<br>\n"
     " Tick it to import it again. A confirmation popup appears first.",
     "ダウンロードしたエクスポート ZIP から、選んだ会話を Quillet の見た目で保存します。<br>\n"
     " 保存先・出力形式・タグ・ファイル名の作り方は<strong>本体の設定がそのまま使われます</strong>。\n"
     " ここで設定を変えると<strong>普段の保存にも引き継がれます</strong>（一時的な変更の戻し忘れに注意）。<br>\n"
     " 形式にかかわらず既に保存ファイルのある会話は「取り込み済み」と表示されます。<br>\n"
     " チェックを入れれば再び取り込むことが可能です。※確認のためのポップアップが出ます。"},
    {"import.page.reason.unknown", "reason unknown", "理由不明"},
    {"import.page.result.cancelled", "(stopped)", "（中断しました）"},
    {"import.page.result.failed", "failed: {n}", "{n} 件は失敗"},
    {"import.page.result.folder", "Saved in {folder}", "保存先: {folder}"},
    {"import.page.result.saved", "Conversations saved: {n}", "会話 {n} 件を保存"},
    {"import.page.result.skipped", "already imported, skipped: {n}", "{n} 件は取り込み済みのため飛ばしました"},
    {"import.page.result.too_large", "pictures or files too large to save, left out: {n}",
     "大きすぎて保存しなかった画像・ファイル {n} 件"},
    {"import.page.result.unplaced", "files belonging to no conversation, written into \"Attachments\": {n}",
     "会話に置けなかったファイル {n} 件を「添付ファイル」へ書き出しました"},
    {"import.page.row.too_large", "{n} too large, left out", "{n} 件は大きすぎて保存せず"},
    {"import.page.rows.empty", "No conversations.", "会話がありません。"},
    {"import.page.rows.initial", "Conversations appear here once a ZIP is loaded.", "ZIP を読み込むと会話が並びます。"},
    {"import.page.status.cancelling", "Stopping...", "中断しています…"},
    {"import.page.status.idle", "Idle", "待機中"},
    {"import.page.status.item", "Conversation {i} of {total}: {title}", "会話 {i} / {total} 件目: {title}"},
    {"import.page.status.loading", "Loading...", "読み込み中…"},
    {"import.page.status.pick_cancelled", "File selection cancelled", "選択をやめました"},
    {"import.page.status.picking", "Choosing...", "選択中…"},
    {"import.page.th.images", "Images", "画像"},
    {"import.page.th.messages", "Msgs", "発言"},
    {"import.page.th.status", "Status", "状態"},
    {"import.page.th.title", "Title", "タイトル"},
    {"import.page.th.updated", "Updated", "最終更新"},
    {"import.page.title", "Transfolio — Quillet", "Transfolio — Quillet"},
    {"import.page.upload.begin_failed", "Could not receive it", "受け取れませんでした"},
    {"import.page.upload.chunk_failed", "Failed partway through", "途中で失敗しました"},
    {"import.page.upload.end_failed", "It was not received completely", "受け取りが完了しませんでした"},
    {"import.page.upload.progress", "Receiving {name}... {percent}%", "{name} を受け取っています… {percent}%"},
    {"import.page.vendor.unknown", "unknown", "不明"},
    {"import.page.widget.generic", "AI-generated: visual", "AI生成: ビジュアル"},
    {"import.page.widget.labeled", "AI-generated: {title}", "AI生成: {title}"},
    {"import.page.zip.none", "No file picked yet", "ファイルはまだ選ばれていません"},

    // menu (the tray and the first-start window)
    {"menu.about", "About Quillet", "Quilletについて"},
    {"menu.import", "Import an export…", "エクスポートを取り込む…"},
    {"menu.open_save_folder", "Open save folder", "保存フォルダを開く"},
    {"menu.quit", "Quit", "終了"},
    {"menu.settings", "Settings…", "設定…"},

    // meta
    {"meta.saved_at", "Saved at:", "保存日時:"},
    {"meta.tags", "Tags:", "タグ:"},
    {"meta.url", "URL:", "URL:"},
    {"meta.url.temporary_chat", "(temporary chat; no URL)", "（一時チャットのため URL なし）"},

    // no_chat_selected, no_messages_found
    {"no_chat_selected", "No chat is selected.", "チャットが選択されていません。"},
    {"no_messages_found.body", "No messages found. Open a conversation thread, then retry.",
     "メッセージが見つかりません。会話スレッドを開いてから再試行してください。"},

    // ok
    {"ok.title", "Quillet", "Quillet"},

    // pdf
    {"pdf.setup.done", "Setup complete. PDF output will be enabled from the next save.",
     "セットアップが完了しました。PDF 出力は次回の保存から有効になります。"},
    {"pdf.warn.message",
     "PDF output is selected, but the PDF library is not installed.\n\n"
     "Set up PDF support now?\n\n"
     "To install it by hand, run in {shell}:\n{command}",
     "PDF 出力が選ばれていますが、PDF ライブラリがインストールされていないため PDF は保存しませんでした。\n\n"
     "今すぐ PDF サポートをセットアップしますか？\n\n"
     "手動でインストールする場合は {shell} で次を実行してください:\n{command}"},
    {"pdf.warn.title", "Quillet", "Quillet"},

    // profile
    {"profile.reset.busy.body",
     "The profile cannot be reset while Chrome is running.\n\nTarget: {path}\n\n"
     "Close Chrome and Quillet, then run this again.",
     "Chrome が起動中のためプロファイルをリセットできません。\n\n対象: {path}\n\n"
     "Chrome/Quillet を終了してから再実行してください。"},
    {"profile.reset.confirm.body",
     "Reset the Chrome profile.\n\nTarget folder: {path}\n\n"
     "Your account will NOT be deleted.\n"
     "However, this PC's browser profile (login state/cookies/site settings/extensions, etc.) will be reset and you "
     "will need to sign in again.\n\n"
     "Proceed?",
     "Chrome プロファイルをリセットします。\n\n対象フォルダ: {path}\n\n"
     "アカウント自体が削除されることはありません。\n"
     "ただしこのPC内のブラウザプロファイル（ログイン状態/クッキー/サイト設定/"
     "拡張機能など）は初期化され、再ログインが必要に"
     "なります。\n\n"
     "実行しますか？"},
    {"profile.reset.done.body", "Profile reset completed.\n\nBackup: {backup}",
     "プロファイルをリセットしました。\n\nバックアップ: {backup}"},
    {"profile.reset.fail.body", "Failed to reset the profile.\n\nTarget: {path}\n\n{error}",
     "プロファイルのリセットに失敗しました。\n\n対象: {path}\n\n{error}"},

    // realtime
    {"realtime.answer_in_progress", "The last answer is still being written.", "最後の回答はまだ書き込み中です。"},
    {"realtime.cancel", "Cancel", "キャンセル"},
    {"realtime.captured", "Captured: {count} messages", "取得済み: {count} メッセージ"},
    {"realtime.icon", "⦿", "⦿"},
    {"realtime.instructions", "Capturing your conversation.\nContinue the conversation, then press Save when done.",
     "会話をキャプチャしています。\nこのまま会話を続け、終わったら保存ボタンを押してください。"},
    {"realtime.journal_off",
     "Crash protection is off: if the program or the computer stops unexpectedly, this capture is lost.",
     "クラッシュ保護がオフです。プログラムやコンピューターが突然止まると、このキャプチャは失われます。"},
    {"realtime.journal_turn_on", "Turn on", "オンにする"},
    {"realtime.role_ai", "AI", "AI"},
    {"realtime.role_user", "You", "あなた"},
    {"realtime.save", "Save", "保存"},
    {"realtime.title", "Realtime Capture", "リアルタイムキャプチャ"},
    {"realtime.tooltip", "Realtime capture", "リアルタイムキャプチャ"},
    {"realtime.waiting", " (awaiting response)", " (応答待ち)"},
    {"realtime.waiting_for_answer", "Waiting for the last answer to be finished before saving…",
     "最後の回答が書き終わるのを待ってから保存します…"},

    // recovery
    {"recovery.clear_all", "Clear all", "全解除"},
    {"recovery.description", "Unsaved logs were found from a previous session. Select the ones to save or discard.",
     "前回セッションの未保存ログが見つかりました。保存または破棄するものを選んでください。"},
    {"recovery.discard_confirm_body", "Permanently delete {n} log(s)? This cannot be undone.",
     "{n}件の会話ログを完全に削除します。元に戻せません。実行しますか？"},
    {"recovery.discard_confirm_title", "Confirm discard", "破棄確認"},
    {"recovery.discard_selected", "Discard selected", "選択を破棄"},
    {"recovery.empty_preview", "(no preview available)", "（プレビュー無し）"},
    {"recovery.later", "Later", "後で"},
    {"recovery.meta_template", "Started: {start}  /  Last update: {mtime}  /  Messages: {count}",
     "開始: {start}  /  最終更新: {mtime}  /  メッセージ件数: {count}"},
    {"recovery.no_orphans_body", "No unsaved logs were found.", "未保存のログは見つかりませんでした。"},
    {"recovery.saved_body", "{count} conversation(s) saved to:\n{folders}",
     "{count} 件の会話を保存しました:\n{folders}"},
    {"recovery.no_orphans_title", "Auto Recovery", "Auto Recovery（自動復旧）"},
    {"recovery.save_failed", "Could not save {count} log(s).", "{count}件のログを保存できませんでした。"},
    {"recovery.save_selected", "Save selected", "選択を保存"},
    {"recovery.save_success", "Saved {count} log(s).", "{count}件のログを保存しました。"},
    {"recovery.select_all", "Select all", "全選択"},
    {"recovery.title", "Auto Recovery", "Auto Recovery（自動復旧）"},
    {"recovery.untitled", "(untitled)", "（無題）"},

    // role
    {"role.assistant", "Assistant", "アシスタント"},
    {"role.participant", "Participant", "参加者"},
    {"role.system", "System", "システム"},
    {"role.tool", "Tool", "ツール"},
    {"role.user", "User", "ユーザー"},

    // save_pending, saving
    {"save_pending.body", "Collecting conversation. Please wait…", "チャットを取得中です。しばらくお待ちください…"},
    {"save_pending.title", "Preparing to Save", "保存準備中"},
    {"saving.body", "Creating the file. Please wait…", "ファイルを作成中です。しばらくお待ちください…"},
    {"saving.title", "Saving", "保存中"},
    {"save.write_failed.title", "Save failed", "保存できませんでした"},
    {"save.write_failed.body",
     "The {format} file could not be written to this folder:\n{folder}\n\nReason: {reason}\n\nCheck that the folder "
     "exists, is writable and has free space, then save again.",
     "{format} ファイルを次のフォルダーに書き込めませんでした:\n{folder}\n\n理由: "
     "{reason}\n\nフォルダーが存在し、書き込みができ、空き容量があることを確認してから、もう一度保存してください。"},

    // capture completeness
    {"capture.note.answer_in_progress",
     "The last answer was still being written when the conversation was captured: it may be cut off.",
     "会話を取得したとき、最後の回答はまだ書き込み中でした。途中で切れている可能性があります。"},
    {"capture.note.fewer_turns", "This file holds {captured} of the {known} turns the page had loaded.",
     "このファイルには、ページに読み込まれていた {known} ターンのうち {captured} ターンだけが含まれています。"},
    {"capture.note.label", "Note", "注記"},
    {"capture.note.not_from_first_turn",
     "This file does not start at the first turn of the conversation: the earlier turns were not loaded when it "
     "was captured ({captured} turns captured).",
     "このファイルは会話の最初のターンから始まっていません。取得時にそれより前のターンが読み込まれていませんでした"
     "（取得したターン: {captured}）。"},
    {"capture.notice.turns", "{captured} of {known} turns", "{known} ターン中 {captured} ターン"},
    {"capture.notice.turns_not_from_first", "{captured} turns, not from the first turn",
     "{captured} ターン（最初のターンからではありません）"},

    // scroll_snap
    {"scroll_snap.cancel", "Cancel", "キャンセル"},
    {"scroll_snap.captured", "Captured: {count} messages", "取得済み: {count} メッセージ"},
    {"scroll_snap.captured_from_top", "Captured: {count} messages, from the first turn",
     "取得済み: {count} メッセージ(最初のターンから)"},
    {"scroll_snap.external_only", "Scroll & Snap is available only in extension mode.",
     "スクロール&スナップは拡張機能モードでのみ利用できます。"},
    {"scroll_snap.icon", "△", "△"},
    {"scroll_snap.keep_scrolling", "Keep scrolling", "スクロールを続ける"},
    {"scroll_snap.not_at_top",
     "The top of the conversation has not been reached: the messages captured so far do not start at its first "
     "turn. Scroll up further, or save what was captured.",
     "会話の先頭までまだ届いていません。これまでに取得したメッセージは最初のターンから始まっていません。"
     "さらに上へスクロールするか、取得した分だけ保存してください。"},
    {"scroll_snap.instructions",
     "Preparing to save… Scroll to the top of the conversation,\nthen press the Save button.",
     "保存準備中・・・会話の先頭まで画面をスクロールし、\n最後に保存ボタンを押してください"},
    {"scroll_snap.save", "Save", "保存"},
    {"scroll_snap.save_anyway", "Save anyway", "このまま保存"},
    {"scroll_snap.title", "Scroll & Snap", "スクロール&スナップ"},
    {"scroll_snap.tooltip", "Scroll & Snap", "スクロール&スナップ"},

    // settings
    {"settings.appearance", "Appearance", "外観"},
    {"settings.appearance.icon_gallery", "Icon gallery…", "アイコンギャラリー…"},
    {"settings.appearance.icon_gallery.failed", "Could not open the icon gallery.\n{error}",
     "アイコンギャラリーを開けませんでした。\n{error}"},
    {"settings.appearance.icon_gallery.missing", "The icon gallery is not available.",
     "アイコンギャラリーが見つかりません。"},
    {"settings.appearance.theme", "Theme", "テーマ"},
    {"settings.appearance.theme.cyborg", "Cyborg", "Cyborg"},
    {"settings.appearance.theme.darkly", "Darkly", "Darkly"},
    {"settings.appearance.theme.flatly", "Flatly", "Flatly"},
    {"settings.appearance.theme.hint", "The theme applies to every open window at once.",
     "テーマは開いているすべての画面にすぐ反映されます。"},
    {"settings.appearance.theme.superhero", "Superhero", "Superhero"},
    {"settings.apply", "Apply", "適用"},
    {"settings.apply_and_close", "Apply and Close", "適用して閉じる"},
    {"settings.body.include.header", "Other elements to include at top of body", "その他 本文先頭に追加する要素"},
    {"settings.body.include.tags", "Tags", "タグ"},
    {"settings.body.include.timestamp", "Saved timestamp", "保存した日時"},
    {"settings.body.include.url", "Actual chat URL", "実際のチャットURL"},
    {"settings.browse", "Browse…", "参照…"},
    {"settings.browse_font_ttf_title", "Select font file", "フォントファイルを選択"},
    {"settings.cancel", "Cancel", "キャンセル"},
    {"settings.close.confirm.message", "You have unsaved changes. Save and close?",
     "設定の変更が未保存です。保存して閉じますか？"},
    {"settings.crash_buffer.auto_delete.limited", "Delete after {n} days", "{n} 日経過で削除"},
    {"settings.crash_buffer.auto_delete.unlimited", "Keep recovery buffers indefinitely", "無期限で保持"},
    {"settings.crash_buffer.check_now", "Check unsaved logs", "未保存ログの確認"},
    {"settings.crash_buffer.details_button", "Details…", "詳細設定…"},
    {"settings.crash_buffer.details_cancel", "Cancel", "キャンセル"},
    {"settings.crash_buffer.details_save", "Save", "保存"},
    {"settings.crash_buffer.details_title", "Auto Recovery — Details", "Auto Recovery — 詳細設定"},
    {"settings.crash_buffer.enabled", "Enable Auto Recovery (capture mode only)",
     "Auto Recoveryを有効化（キャプチャモード中のみ）"},
    {"settings.crash_buffer.header", "Auto Recovery", "Auto Recovery（自動復旧）"},
    {"settings.crash_buffer.hint", "Choose how long to retain temporarily saved data.",
     "一時保存した情報をどの程度の期間保持するかを決めます"},
    {"settings.crash_buffer.unsaved_log_count", "Unsaved logs: {n} log(s)", "未保存ログ: {n}件"},
    {"settings.details.apply", "Save", "保存"},
    {"settings.details.close", "Cancel", "キャンセル"},
    {"settings.details.date.day", "Day", "日"},
    {"settings.details.date.month", "Mo", "月"},
    {"settings.details.date.separator", "Separator:", "区切り:"},
    {"settings.details.date.separator.none", "none", "none"},
    {"settings.details.date.year", "Yr", "年"},
    {"settings.details.open.confirm", "Detail settings are still open. Save their changes and run \"Apply and Close\"?",
     "詳細設定が開いたままです。変更を保存して『適用して閉じる』を実行しますか？"},
    {"settings.details.open.confirm_close",
     "Detail settings are still open. Changes not saved with their \"Save\" button will not be applied.\n\n"
     "Close anyway?",
     "詳細設定が開いたままです。詳細設定の『保存』を押していない変更は反映されません。\n\nこのまま閉じますか？"},
    {"settings.details.reset", "Reset", "既定に戻す"},
    {"settings.details.time.hour", "Hr", "時"},
    {"settings.details.time.minute", "Min", "分"},
    {"settings.details.time.second", "Sec", "秒"},
    {"settings.details.time.separator", "Separator:", "区切り:"},
    {"settings.details.time.separator.none", "none", "none"},
    {"settings.details.title", "Advanced Settings", "詳細設定"},
    {"settings.flag.dialog_topmost", "Keep dialogs on top of other windows", "ダイアログを常に手前に表示する"},
    {"settings.flag.title_confirm", "Show the title confirmation dialog before saving",
     "保存前にタイトル確認ダイアログを表示する"},
    {"settings.flag.title_debug", "Log title diagnostics (for troubleshooting)",
     "タイトル処理の診断ログを出力する（不具合調査用）"},
    {"settings.flag.title_input_on_fail", "Ask for a title when none can be read",
     "タイトルを取得できないときは入力欄を表示する"},
    {"settings.flag.update_check_enabled", "Notify me at startup if a new version is available",
     "起動時に新しいバージョンがあれば通知する"},
    {"settings.flag.use_code_chat_subfolder", "Save code-mode chats in a subfolder",
     "コードモードのチャットのサブフォルダを作成して保存"},
    {"settings.flag.use_group_chat_subfolder", "Save group chats in a subfolder",
     "グループチャットのサブフォルダを作成して保存"},
    {"settings.flag.use_project_subfolder", "Create a project-name subfolder under each format",
     "プロジェクト名のサブフォルダを作成して保存"},
    {"settings.flag.use_quillet_log_subfolder", "Create a Quillet_Log folder and save inside it",
     "Quillet_Log フォルダを作成してその中に保存"},
    {"settings.flag.use_temporary_chat_subfolder", "Save temporary conversations in a subfolder",
     "一時的な会話のサブフォルダを作成して保存"},
    {"settings.formats.warn_at_least_one", "Choose at least one output format.", "出力形式を1つ以上選んでください。"},
    {"settings.html.font_family", "Font", "フォント"},
    {"settings.html.font_family.default", "Restore default", "規定に戻す"},
    {"settings.html.font_family.placeholder", "Font name", "フォント名を入力"},
    {"settings.html.style", "Style", "スタイル"},
    {"settings.html_style.modern", "Modern", "モダン"},
    {"settings.html_style.simple", "Simple", "シンプル"},
    {"settings.installing", "Installing…", "インストール中…"},
    {"settings.invalid_number", "One or more numeric fields are invalid.", "数値項目の入力が正しくありません。"},
    {"settings.language", "Language", "言語 / Language"},
    {"settings.language.en", "English", "English"},
    {"settings.language.ja", "Japanese", "日本語"},
    {"settings.not_saved", "Settings were not saved.", "設定は保存されませんでした。"},
    {"settings.open.fail", "Could not open the settings window.\n{error}", "設定画面を開けませんでした。\n{error}"},
    {"settings.output.details", "Output details…", "出力詳細…"},
    {"settings.output.details.title", "Output Details", "出力詳細"},
    {"settings.output.format.html", "HTML (html)", "HTML（html）"},
    {"settings.output.format.md", "Markdown (md)", "Markdown（md）"},
    {"settings.output.format.pdf_note", "PDF (pdf)", "PDF（pdf）"},
    {"settings.output.format.txt", "Plain text (txt)", "プレーンテキスト（txt）"},
    {"settings.output.html.header", "HTML Settings", "HTML設定"},
    {"settings.output.individual.header", "Individual Save Locations", "保存先の個別設定"},
    {"settings.output.path.html", "HTML (html) save location", "HTML（html）保存先"},
    {"settings.output.path.md", "Markdown (md) save location", "Markdown（md）保存先"},
    {"settings.output.path.pdf", "PDF (pdf) save location", "PDF（pdf）保存先"},
    {"settings.output.path.txt", "Plain text (txt) save location", "プレーンテキスト（txt）保存先"},
    {"settings.output.pdf.header", "PDF Settings", "PDF設定"},
    {"settings.output.subfolder.html", "Create dedicated folder", "専用フォルダを作成"},
    {"settings.output.subfolder.md", "Create dedicated folder", "専用フォルダを作成"},
    {"settings.output.subfolder.pdf", "Create dedicated folder", "専用フォルダを作成"},
    {"settings.output.subfolder.txt", "Create dedicated folder", "専用フォルダを作成"},
    {"settings.output_formats.title", "Output formats", "出力形式"},
    {"settings.output_formats.validation.cannot_remove_all", "Cannot remove all output formats.",
     "出力形式をすべて外すことは出来ません。"},
    {"settings.pdf.body_font_size", "Body font (pt)", "本文フォント（pt）"},
    {"settings.pdf.details", "Details…", "詳細設定…"},
    {"settings.pdf.font.auto", "Default (auto)", "規定（自動）"},
    {"settings.pdf.font.custom", "Browse for file…", "参照（ファイルを指定）…"},
    {"settings.pdf.header_font_size", "Header (pt)", "見出し（pt）"},
    {"settings.pdf.install.confirm", "Install PDF support?", "PDFサポートをインストールしますか？"},
    {"settings.pdf.install.fail", "Failed to set up PDF support. Run in {shell}:\n{command}",
     "PDFサポートのセットアップに失敗しました。\n{shell} で次を実行してください:\n{command}"},
    {"settings.pdf.install.frozen.fail", "PDF support cannot be installed in this build.",
     "このビルドでは PDF サポートをインストールできません。"},
    {"settings.pdf.install.success", "PDF support setup completed.", "PDFサポートのセットアップが完了しました。"},
    {"settings.pdf.install_link", "Install PDF support", "PDFサポートをインストール"},
    {"settings.pdf.installing.message", "Installing the PDF library. This may take a while…",
     "PDF ライブラリをインストールしています。しばらく時間がかかる場合があります…"},
    {"settings.pdf.installing.title", "Setting up PDF support", "PDFサポートをセットアップ中"},
    {"settings.pdf.landscape", "Landscape", "横向き（ランドスケープ）"},
    {"settings.pdf.line_spacing_mm", "Line spacing (mm)", "行間（mm）"},
    {"settings.pdf.margin_mm", "Margin (mm)", "余白（mm）"},
    {"settings.pdf.page_size", "Page size", "ページサイズ"},
    {"settings.pdf.title_font_size", "Title (pt)", "タイトル（pt）"},
    {"settings.pdf.ttf_label", "Font", "フォント"},
    {"settings.pdf.uninstall.confirm", "Uninstall PDF support?", "PDFサポートをアンインストールしますか？"},
    {"settings.pdf.uninstall.fail", "Failed to uninstall PDF support.\n{error}",
     "PDFサポートのアンインストールに失敗しました。\n{error}"},
    {"settings.pdf.uninstall.frozen.fail", "PDF support cannot be uninstalled in this build.",
     "このビルドでは PDF サポートをアンインストールできません。"},
    {"settings.pdf.uninstall.in_use", "PDF support is in use. Restart Quillet, then try again.",
     "PDFサポートが使用中です。Quillet を再起動してからもう一度お試しください。"},
    {"settings.pdf.uninstall.success", "PDF support was uninstalled.", "PDFサポートをアンインストールしました。"},
    {"settings.pdf.uninstall_link", "Uninstall PDF support", "PDFサポートをアンインストール"},
    {"settings.pdf.uninstalling.message", "Uninstalling the PDF library…",
     "PDF ライブラリをアンインストールしています…"},
    {"settings.pdf.uninstalling.title", "Removing PDF support", "PDFサポートを削除中"},
    {"settings.save_failed.dialog", "Failed to save settings.\n{error}", "設定の保存に失敗しました。\n{error}"},
    {"settings.save_location.header", "Save Location", "保存場所"},
    {"settings.saved", "Settings saved.", "設定を保存しました。"},
    {"settings.saved.dialog", "Settings saved. Some changes take effect after a restart.",
     "設定を保存しました。一部の変更は再起動後に反映されます。"},
    {"settings.section.detailed", "Require restart to take effect", "以下の変更の適用には再起動が必要です"},
    {"settings.section.quick", "Applied immediately", "以下の変更は即時適用されます"},
    {"settings.select_chrome_user_dir", "Select Chrome user data folder", "Chrome のユーザーデータフォルダを選択"},
    {"settings.select_save_dir", "Select log save directory", "保存先フォルダを選択"},
    {"settings.tags.add.button", "Add", "追加"},
    {"settings.tags.add.label", "New Tag", "追加タグ"},
    {"settings.tags.apply_format", "Apply pattern", "表記を適用"},
    {"settings.tags.apply_locations.body_head", "Body top", "本文先頭"},
    {"settings.tags.apply_locations.body_title", "Body heading", "本文見出し"},
    {"settings.tags.apply_locations.filename", "Filename", "ファイル名"},
    {"settings.tags.apply_locations.label", "Apply tags to", "タグの付与対象"},
    {"settings.tags.empty", "No tags registered.", "タグが未登録です。"},
    {"settings.tags.header", "Tags", "タグ管理"},
    {"settings.tags.help", "Tags can also be selected in the title confirmation dialog.",
     "タグはタイトル確認ダイアログでも選択できます。"},
    {"settings.tags.limit_note", "Up to 50 tags can be registered.", "タグは50個まで登録できます。"},
    {"settings.tags.list.label", "Registered tags", "登録済みタグ"},
    {"settings.tags.max_reached", "The limit of 50 tags has been reached.", "上限の50個に達しています"},
    {"settings.tags.pattern.hint", "{tag} is required as a placeholder. Add symbols before/after as needed.",
     "{tag} はサンプルとして必須です。必要に応じて前後に記号を追加してください。"},
    {"settings.tags.pattern.label", "Tag pattern (e.g. 【{tag}】, ♯{tag}, {tag}♡)",
     "タグ表記パターン (例: 【{tag}】、♯{tag}、{tag}♡)"},
    {"settings.tags.position.head", "Head", "先頭"},
    {"settings.tags.position.label", "Tag Position", "タイトルに対するタグの位置"},
    {"settings.tags.position.tail", "Tail", "末尾"},
    {"settings.tags.remove.button", "Remove", "削除"},
    {"settings.tags.reset_pattern", "Reset", "既定に戻す"},
    {"settings.text.chrome_cache_warn_gb", "Warn when the Chrome cache exceeds (GB)",
     "Chrome キャッシュの警告サイズ（GB）"},
    {"settings.text.chrome_profile", "Chrome profile", "Chrome プロファイル"},
    {"settings.text.chrome_user_data_dir", "Chrome user data folder", "Chrome ユーザーデータフォルダ"},
    {"settings.text.date_format", "Date format", "日付フォーマット"},
    {"settings.text.output_max_gb", "Maximum total size of saved logs (GB)", "保存ログの上限サイズ（GB）"},
    {"settings.text.output_retention_days", "Days to keep saved logs", "保存ログの保持日数"},
    {"settings.text.save_directory", "Save directory (empty = Quillet_Log next to the app folder)",
     "チャットログ保存先（空ならアプリと同じ階層の Quillet_Log）"},
    {"settings.text.time_format", "Time format", "時間フォーマット"},
    {"settings.text.title_separator", "Title separator", "タイトルの区切り文字"},
    {"settings.title", "Quillet Settings", "Quillet 設定"},
    {"settings.title_parts.date", "Date", "日付"},
    {"settings.title_parts.header", "Title Configuration", "タイトル構成"},
    {"settings.title_parts.project", "Project", "プロジェクト"},
    {"settings.title_parts.separator", "Separator:", "区切り:"},
    {"settings.title_parts.separator.invalid_chars",
     "Contains characters invalid in filenames. Converting to full-width.",
     "ファイル名に使えない記号が含まれています。全角に置き換えます。"},
    {"settings.title_parts.separator.none", "none", "none"},
    {"settings.title_parts.time", "Time", "時刻"},
    {"settings.title_parts.title", "Title", "タイトル"},
    {"settings.title_parts.validation.cannot_remove_all", "Cannot remove all title elements.",
     "構成要素をすべて外すことは出来ません。"},
    {"settings.title_preview.heading", "Title Preview", "タイトルプレビュー"},
    {"settings.title_separator.hint.empty", "Empty: the parts are joined without a separator.",
     "空欄の場合は区切りなしで連結します。"},
    {"settings.title_separator.hint.space", "A space is shown as ␣.", "空白は ␣ で表示されます。"},
    {"settings.tooltip", "Settings", "設定"},
    {"settings.unreadable.body",
     "The settings file could not be read, so Quillet started with the default settings.\n\n"
     "The unreadable file was kept as:\n{path}",
     "設定ファイルを読み込めなかったため、既定の設定で起動しました。\n\n"
     "読み込めなかったファイルは次の名前で残してあります:\n{path}"},
    {"settings.unreadable.title", "Quillet", "Quillet"},
    {"settings.update_check.current_version", "Current version: {version}", "現在のバージョン: {version}"},
    {"settings.update_check.header", "Notifications", "通知"},

    // title
    {"title.code_chat", "Code", "コード"},
    {"title.confirm.image_count_prefix", "\u3000Captured images ", "\u3000取得した画像 "},
    {"title.confirm.image_count_suffix", "/{total}", "/{total}枚"},
    {"title.confirm.label", "Title (edit if needed)", "タイトル（必要に応じて編集してください）"},
    {"title.confirm.message_count", "Captured messages: {count}", "取得済みメッセージ件数: {count}"},
    {"title.confirm.tags.clear", "Clear All", "全解除"},
    {"title.confirm.tags.none", "No tags registered.", "タグが未登録です。"},
    {"title.confirm.tags.select_all", "Select All", "全選択"},
    {"title.confirm.tags.select_label", "Tags to attach", "付けるタグを選択"},
    {"title.confirm.title", "Confirm Title", "タイトル確認"},
    {"title.group_chat", "Group Chat", "グループチャット"},
    {"title.temporary_chat", "Temporary Chat", "一時チャット"},

    // tool.icon_gallery
    {"tool.icon_gallery.apply", "Apply", "適用"},
    {"tool.icon_gallery.apply.done", "The icon was changed.", "アイコンを変更しました。"},
    {"tool.icon_gallery.apply.failed", "Could not change the icon.\n{error}",
     "アイコンを変更できませんでした。\n{error}"},
    {"tool.icon_gallery.cancel", "Cancel", "キャンセル"},
    {"tool.icon_gallery.close", "Close", "閉じる"},
    {"tool.icon_gallery.copied", "Copied: {name}", "コピーしました: {name}"},
    {"tool.icon_gallery.copy_name", "Copy name", "名前をコピー"},
    {"tool.icon_gallery.count", "{count} icons", "{count} 個のアイコン"},
    {"tool.icon_gallery.count.filtered", "{n} of {total} icons", "{total} 個中 {n} 個"},
    {"tool.icon_gallery.current", "Current: {name}", "現在: {name}"},
    {"tool.icon_gallery.description", "Pick an icon for the floating widget.",
     "フローティングウィジェットのアイコンを選んでください。"},
    {"tool.icon_gallery.empty", "No icons found.", "アイコンが見つかりません。"},
    {"tool.icon_gallery.favorite.add", "Add to favourites", "お気に入りに追加"},
    {"tool.icon_gallery.favorite.remove", "Remove from favourites", "お気に入りから外す"},
    {"tool.icon_gallery.filter.all", "All", "すべて"},
    {"tool.icon_gallery.filter.favorites", "Favourites", "お気に入り"},
    {"tool.icon_gallery.filter.label", "Show", "表示"},
    {"tool.icon_gallery.filter.recent", "Recently used", "最近使ったもの"},
    {"tool.icon_gallery.load_failed", "Could not load the icons.\n{error}",
     "アイコンを読み込めませんでした。\n{error}"},
    {"tool.icon_gallery.loading", "Loading icons…", "アイコンを読み込み中…"},
    {"tool.icon_gallery.missing", "The icon folder was not found.\n{path}",
     "アイコンフォルダが見つかりません。\n{path}"},
    {"tool.icon_gallery.open_folder", "Open icon folder", "アイコンフォルダを開く"},
    {"tool.icon_gallery.open_folder.failed", "Could not open the folder.\n{error}",
     "フォルダを開けませんでした。\n{error}"},
    {"tool.icon_gallery.preview", "Preview", "プレビュー"},
    {"tool.icon_gallery.preview.none", "Select an icon to preview it.", "アイコンを選ぶとプレビューが表示されます。"},
    {"tool.icon_gallery.reset", "Restore default", "既定に戻す"},
    {"tool.icon_gallery.reset.confirm", "Restore the default icon?", "既定のアイコンに戻しますか？"},
    {"tool.icon_gallery.reset.done", "The default icon was restored.", "既定のアイコンに戻しました。"},
    {"tool.icon_gallery.search.clear", "Clear", "クリア"},
    {"tool.icon_gallery.search.label", "Search", "検索"},
    {"tool.icon_gallery.search.placeholder", "Icon name", "アイコン名を入力"},
    {"tool.icon_gallery.selected", "Selected: {name}", "選択中: {name}"},
    {"tool.icon_gallery.size.label", "Size", "サイズ"},
    {"tool.icon_gallery.size.large", "Large", "大"},
    {"tool.icon_gallery.size.medium", "Medium", "中"},
    {"tool.icon_gallery.size.small", "Small", "小"},
    {"tool.icon_gallery.title", "Icon Gallery", "アイコンギャラリー"},
    {"tool.icon_gallery.tooltip", "Icon gallery", "アイコンギャラリー"},

    // tray
    {"tray.state.capture_off", "Realtime capture: off", "リアルタイムキャプチャ: 停止中"},
    {"tray.state.capture_running", "Realtime capture: running", "リアルタイムキャプチャ: 実行中"},
    {"tray.state.extension_not_seen", "Extension: not connected yet", "拡張機能: 未接続"},
    {"tray.state.extension_seen", "Extension: connected", "拡張機能: 接続済み"},
    {"tray.state.receiver_down", "Receiver: not running", "受信: 停止"},
    {"tray.state.receiver_up", "Receiver: running", "受信: 動作中"},

    // update
    {"update.notice.choose_store_hint",
     "Open where you got Quillet.\nCheck for the latest version and download it there.",
     "入手したサイトを選んでください。\n最新版を確認しダウンロードしてください。"},
    {"update.notice.close", "Close", "閉じる"},
    {"update.notice.dismiss_checkbox", "Don't notify me about this version again",
     "このバージョンについては次回から通知しない"},
    {"update.notice.github", "GitHub", "GitHub"},
    {"update.notice.header", "A new version ({latest}) is available (current: {current})",
     "新しいバージョン（{latest}）があります（現在: {current}）"},
    {"update.notice.korvane", "Korvane", "Korvane"},
    {"update.notice.stallo", "Stallo", "Stallo"},
    {"update.notice.title", "Quillet", "Quillet"},

    // wait
    {"wait.body", "Waiting for the chat page to respond…", "チャットページの応答を待っています…"},
    {"wait.cancel", "Cancel", "キャンセル"},
    {"wait.elapsed", "{n} s elapsed", "{n} 秒経過"},
    {"wait.retry", "Retry", "再試行"},
    {"wait.timeout", "The chat page did not respond in time.", "チャットページが時間内に応答しませんでした。"},
    {"wait.title", "Please wait", "お待ちください"},
};

}  // namespace

// Gives every caller the same table object, built on the first call and kept until the program's
// static objects are destroyed, so code that runs during that shutdown must not rely on it. The
// reference is const, because a change made through it would reach all other users of the layer.
// An edition that wants other wording passes it to apply_translation_overlay, which copies the
// base before touching it.
const TranslationTable& shared_translations() {
  // The lambda is called on the spot, which lets the table be const although a loop has to fill
  // it. As a function-local static it is initialised when control first gets here, and other
  // threads that arrive meanwhile wait until it is complete. The rows are constexpr and need no
  // start-up code, so a call from another file's static initialiser also finds them ready. If
  // building throws, for example for lack of memory, the table counts as not initialised and the
  // next call starts over. The lambda must not call shared_translations() itself, as re-entering
  // the initialisation is undefined behaviour.
  static const TranslationTable table = [] {
    // Starts without any language. The two inner maps come into being through operator[] when the
    // first row is stored, so no separate step creates them, and an empty row list would give a
    // table with no languages instead of two empty ones. After the loop the outer map has exactly
    // two entries, "en" and "ja", with the same number of keys in each.
    TranslationTable built;
    // The loop takes its length from the array, so a new row needs no count or index updated
    // elsewhere. Row order has no influence on lookups, because std::map orders its keys itself:
    // the "human_check" rows stand before the "file_chooser" rows in the list, yet iterating the
    // finished table meets "file_chooser.all_files" first. Order matters only if a key is listed
    // twice, as the later row then replaces both texts of the earlier one, without an error at
    // compile time or at run time.
    for (const auto& row : kSharedRows) {
      // Assignment through operator[] inserts a new key or overwrites an existing one. The row
      // {"common.yes", "Yes", "はい"} gives built["en"]["common.yes"] = "Yes" here. This differs
      // from with_added_translations, which uses emplace and so keeps a text that is already
      // present: for a key found in both lists, such as "save.write_failed.title", laying the
      // added texts over a table that still has this row leaves the wording from this row in
      // place. The code "en" has to be spelled as get_lang() answers it, in lower case and without
      // a region.
      built["en"][row.key] = row.en;
      // Writing the Japanese text in the same pass is what keeps the key sets of both languages
      // equal, as the header promises. That matters because t() does not look in the other
      // language for a single missing key, but answers the caller's default text or the key
      // itself. The guarantee covers this layer only: an overlay's deletions apply to every
      // language, but its entries are listed per language, so a new key given for "en" alone would
      // be absent from "ja" in the result.
      built["ja"][row.key] = row.ja;
    }
    // Returned by value because the local map ends with the lambda, so a reference to it would
    // dangle. The map is moved or constructed directly in the static, and its entries are not
    // copied one by one. This is the last point at which the content can change, since from here
    // on it is reachable only as const.
    return built;
  }();
  // No copy is made here, and later calls do no more than reach this line. Whether the caller
  // copies depends on how it takes the result: "const auto&" refers to the shared table, while
  // plain "auto", or passing it to a by-value parameter such as that of with_added_translations,
  // duplicates every key and text in both languages. Such a copy can be changed freely and leaves
  // this table as it was. Since nothing writes to the table after it is built, several threads can
  // read it at once without a lock.
  return table;
}

}  // namespace quillet

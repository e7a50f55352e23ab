/*
 * Builds the texts of the two extension guides in the current language and shows them as
 * information boxes. The setup guide passes through a chain of checks, each of which can end it,
 * then writes a marker file and opens the box last. Its short overload supplies the program's own
 * lookups, while the full one takes them from the caller. Exceptions on either path are logged and
 * go no further.
 */
#include "edition/gemini/dialogs/extension_guides.h"

#include "common/env.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "edition/gemini/app/builtin_text.h"
#include "edition/gemini/app/extension_names.h"
#include "platform/message_box.h"

namespace quillet::gemini {

namespace fs = std::filesystem;

namespace {

const char* const kSetupTitleJa = "Gemini_Quillet 初回セットアップ方法";
const char* const kSetupTitleEn = "Gemini_Quillet Initial Setup";

// Adjacent literals join into one string, so the line breaks in the box come from the \n
// characters and not from the layout here; step 6 is split in the source only.
const char* const kSetupBodyJa =
    "Chrome拡張がまだ読み込まれていません。\n\n"
    "Quillet Bridge for Gemini の初回セットアップ方法を案内します。\n\n"
    "Gemini_Quilletが開いたChromeを使って設定してください。\n\n"
    "手順:\n"
    "1. Chrome 右上の その他アイコン（︙）から\n"
    "  拡張機能 > 拡張機能を管理 を開く\n\n"
    "2. 右上の デベロッパー モード をオン\n\n"
    "3. パッケージ化されていない拡張機能を読み込む をクリック\n\n"
    "4. 保存した Gemini_Quillet フォルダの中にある\n"
    "  gemini_extension フォルダを選択\n\n"
    "5. すべての拡張機能 の一覧に Quillet Bridge for Gemini が\n"
    "  表示されていることを確認してください。\n\n"
    "6. "
    "このダイアログをOKボタンを押して閉じると、Geminiに移動するので、普段お使いのアカウントでログインしてください。\n\n"
    "  以上で初回セットアップは完了です。";

// The {folder} token near the end must match the key that setup_guide_texts passes to
// fill_placeholders.
const char* const kSetupBodyEn =
    "The Chrome extension is not loaded yet.\n\n"
    "This explains how to complete the initial setup for Quillet Bridge for Gemini.\n\n"
    "Use the Chrome window that was launched for Gemini_Quillet.\n"
    "If Chrome shows \"Restore pages?\",\n"
    "close it with the x button.\n\n"
    "Steps:\n"
    "1. Open Chrome's Customize and control menu, then\n"
    "  go to Extensions > Manage Extensions\n"
    "2. Turn on Developer mode at the top right\n"
    "3. Click Load unpacked\n"
    "4. Select the gemini_extension folder inside the saved\n"
    "  Gemini_Quillet folder\n"
    "5. Confirm that Quillet Bridge for Gemini appears in the\n"
    "  All extensions list, then click OK on this dialog to close it.\n"
    "  Setup is now complete.\n\n"
    "Chrome extension folder location:\n\n"
    "{folder}\n\n"
    "The \"gemini_extension\" folder is inside this location.";

const char* const kBridgeDisabledJa =
    "Quillet Bridge for Gemini から最新の情報を取得できませんでした。\n\n"
    "Chrome の拡張機能が無効になっているか、会話ページの再読み込みが必要な可能性があります。\n"
    "また、Chrome が最前面にない状態が続くと、情報を正しく取得できないことがあります。\n\n"
    "Chrome の拡張機能を確認し、必要なら会話ページを再読み込みして、Chrome "
    "を前面にした状態でもう一度保存してください。";

const char* const kBridgeDisabledEn =
    "Could not retrieve the latest information from Quillet Bridge for Gemini.\n\n"
    "The Chrome extension may be disabled, or the conversation page may need to be reloaded.\n"
    "Also, if Chrome has not been in the foreground for a while, the information may not be retrieved correctly.\n\n"
    "Check the Chrome extension, reload the conversation page if needed, then bring Chrome to the foreground and "
    "try saving again.";

// Records when the guide was shown, for which extension folder and for which Chrome profile. A
// failure is only logged, so a marker that cannot be written does not stop the guide.
void write_setup_marker(const ExtensionContext& ctx, const fs::path& extension_dir) {
  try {
    const fs::path marker = setup_marker_path(ctx);
    std::error_code ec;
    // The error_code form reports a folder that cannot be created without throwing; the write
    // below is still attempted.
    fs::create_directories(marker.parent_path(), ec);
    const Json doc{{"setup_prompted_at", local_strftime("%Y-%m-%dT%H:%M:%S")},
                   {"extension_dir", extension_dir.string()},
                   {"user_data_dir", ctx.user_data_dir},
                   {"profile_dir", ctx.profile_dir}};
    // The replace handler turns bytes that are not valid UTF-8, as a path may contain, into
    // replacement characters. The default handler would throw, and no marker would be written.
    write_file_atomic(marker, doc.dump(2, ' ', false, Json::error_handler_t::replace));
  } catch (...) {
    log_swallowed_exception("Setup marker not written");
  }
}

}  // namespace

std::pair<std::string, std::string> setup_guide_texts(const std::string& lang, const std::string& extension_parent) {
  const std::string title = builtin_text("extension.setup_guide.title", lang, kSetupTitleJa, kSetupTitleEn);
  const std::string body = builtin_text("extension.setup_guide.body", lang, kSetupBodyJa, kSetupBodyEn);
  // Filled after the language is chosen, so either body goes through the same substitution.
  return {title, fill_placeholders(body, Json{{"folder", extension_parent}})};
}

std::pair<std::string, std::string> bridge_disabled_texts(const std::string& lang) {
  return {builtin_text("ok.title", lang, "Quillet", "Quillet"),
          builtin_text("extension.bridge_disabled.body", lang, kBridgeDisabledJa, kBridgeDisabledEn)};
}

// The tool id starts the file name, so tools with different ids keep separate markers in one
// user-data folder.
fs::path setup_marker_path(const ExtensionContext& ctx) {
  return fs::path(ctx.user_data_dir) / (tool_id() + "_extension_setup_prompted.json");
}

void show_extension_setup_guide_if_needed(const ExtensionContext& ctx, const std::function<bool()>& runtime_ready) {
  // The context is captured by value, so the check does not depend on the caller's object.
  show_extension_setup_guide_if_needed(
      ctx, runtime_ready,
      SetupGuideInputs{default_local_extension_dir(), [ctx] { return profile_has_installed_bridge_extension(ctx); }});
}

// The first check that applies ends the call. An empty profile_check or runtime_ready counts as no
// evidence of the extension: with a folder present, profile_check answering false and no
// runtime_ready, the marker is written and the guide opens.
void show_extension_setup_guide_if_needed(const ExtensionContext& ctx, const std::function<bool()>& runtime_ready,
                                          const SetupGuideInputs& inputs) {
  // The block covers the caller's callbacks too: if one throws, the guide ends with a log entry
  // and no box.
  try {
    if (env_truthy("QUILLET_SKIP_EXTENSION_SETUP_PROMPT")) return;
    if (!inputs.default_extension_dir) return;
    if (inputs.profile_check && inputs.profile_check()) return;
    if (runtime_ready && runtime_ready()) return;
    // Written before the box opens, so the attempt to record it does not depend on how the box is
    // closed.
    write_setup_marker(ctx, *inputs.default_extension_dir);
    // The guide names the folder above the extension folder: for Gemini_Quillet/gemini_extension
    // the text gets Gemini_Quillet, and the user picks gemini_extension inside it.
    const auto [title, body] =
        setup_guide_texts(current_lang_or_ja(), inputs.default_extension_dir->parent_path().string());
    platform::show_win_message(title, body, platform::MessageKind::info);
  } catch (...) {
    log_swallowed_exception("Extension setup guide failed");
  }
}

void show_bridge_extension_disabled_dialog() {
  try {
    const auto [title, body] = bridge_disabled_texts(current_lang_or_ja());
    platform::show_win_message(title, body, platform::MessageKind::info);
  } catch (...) {
    log_swallowed_exception("Bridge-disabled notice failed");
  }
}

}  // namespace quillet::gemini

/*
 * Carries out one maintenance command from the command line and reports the outcome in a message
 * box and as a result code. The profile reset checks for a running Chrome, asks for consent, then
 * renames the folder aside and creates an empty one. The geometry reset rewrites a single setting
 * and keeps the Chrome window's entry in it. `run_maintenance_if_requested` picks the command,
 * logs its code and tells the caller whether one was requested. Process lookup and settings access
 * go through `MaintenanceDeps`, where an empty member selects the program's own function.
 */
#include "edition/gemini/app/maintenance.h"

#include "common/text.h"
#include "common/time_text.h"
#include "core/browser/chrome_process.h"
#include "core/browser/chrome_profile.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "core/startup/command_line.h"
#include "edition/gemini/app/builtin_text.h"
#include "platform/message_box.h"

namespace quillet::gemini {

namespace fs = std::filesystem;

namespace {

// Names in braces are filled from the JSON keys passed to `filled`, so a placeholder renamed in
// these texts must be renamed at its call too.
const char* const kBusyJa =
    "Chrome が起動中のためプロファイルをリセットできません。\n\n対象: {path}\n\n"
    "Chrome/{tool} を終了してから再実行してください。";

const char* const kConfirmJa =
    "Chrome プロファイルをリセットします。\n\n対象フォルダ: {path}\n\n"
    "アカウント自体が削除されることはありません。\n"
    "ただしこのPC内のブラウザプロファイル（ログイン状態/クッキー/サイト設定/拡張機能など）は初期化され、"
    "再ログインが必要になります。\n\n"
    "【再ログイン時の注意】\n"
    "- Google アカウントのログインを完了させれば Gemini も利用可能になります。\n"
    "- Quillet は Chrome ウィンドウの1枚目（左端）タブの Gemini を対象に動作します。"
    "ログイン後は1枚目タブに戻ってください。\n\n"
    "実行しますか？";
const char* const kConfirmEn =
    "Reset the Chrome profile.\n\nTarget folder: {path}\n\n"
    "Your account will NOT be deleted.\n"
    "However, this PC's browser profile (login state/cookies/site settings/extensions, etc.) will be reset and you "
    "will need to sign in again.\n\n"
    "[Sign-in notes]\n"
    "- Signing in to your Google account will enable access to Gemini.\n"
    "- Quillet operates on the Gemini page in the first (leftmost) tab. After signing in, switch back to the first "
    "tab.\n\n"
    "Proceed?";

const char* const kProfileDoneJa = "プロファイルをリセットしました。\n\nバックアップ: {backup}";
const char* const kProfileDoneEn = "Profile reset completed.\n\nBackup: {backup}";
const char* const kProfileFailJa = "プロファイルのリセットに失敗しました。\n\n対象: {path}\n\n{error}";
const char* const kProfileFailEn = "Failed to reset the profile.\n\nTarget: {path}\n\n{error}";

const char* const kLoadFailJa = "設定の読み込みに失敗しました。\n\n{error}";
const char* const kLoadFailEn = "Failed to load settings.\n\n{error}";
const char* const kGeometryDoneJa = "ダイアログ位置（WINDOW_GEOMETRIES）を初期化しました。";
const char* const kGeometryDoneEn = "Dialog position (WINDOW_GEOMETRIES) has been reset.";
const char* const kGeometryFailJa = "ダイアログ位置の初期化に失敗しました。\n\n{error}";
const char* const kGeometryFailEn = "Failed to reset dialog position.\n\n{error}";

std::string box_title(const std::string& lang) { return builtin_text("app.name", lang, "Quillet", "Quillet"); }

// If the lookup or the filling throws, the raw `ja` text is returned with its placeholders, so the
// caller still has something to show.
std::string filled(const std::string& key, const std::string& lang, const char* ja, const char* en,
                   const Json& values) {
  try {
    return fill_placeholders(builtin_text(key, lang, ja, en), values);
  } catch (...) {
    return ja;
  }
}

// Rethrows the stored exception to sort it by type, so the pointer must not be null.
// `filesystem_error` has to be caught before `std::exception`, its base class, or the path would
// not be picked out. Only the first path is given: for a failed rename that is the profile, not
// the backup.
std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const fs::filesystem_error& e) {
    return e.code().message() + ": " + e.path1().string();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// "<profile>.bak_<stamp>", with "_2", "_3", … when two resets fall in the same second, so a
// backup is never merged into or replaced by another one.
fs::path backup_path_for(const fs::path& profile) {
  const std::string base = profile.string() + ".bak_" + local_strftime("%Y%m%d_%H%M%S");
  fs::path candidate = base;
  std::error_code ec;
  // `symlink_status` does not follow links, so a link whose target is gone still counts as a taken
  // name. The error code overload keeps a failed check from throwing, and the bound on `n` ends
  // the search.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)) && n < 1000; ++n)
    candidate = base + "_" + std::to_string(n);
  return candidate;
}

bool chrome_busy(const fs::path& profile, const MaintenanceDeps& deps) {
  try {
    const auto pids = deps.find_chrome_pids ? deps.find_chrome_pids(profile.string())
                                            : find_chrome_pids_by_user_data_dir(profile.string());
    if (pids.empty()) return false;
    // The process ids are checked again, so one that ended after the lookup does not block the
    // reset. The copy turns the set into the vector that the check takes.
    const std::vector<platform::ProcessId> list(pids.begin(), pids.end());
    return deps.any_pid_alive ? deps.any_pid_alive(list) : any_pid_alive(list);
  } catch (...) {
    log_swallowed_exception("Profile reset: process lookup failed");
    return false;
  }
}

}  // namespace

fs::path maintenance_profile_dir() {
  // For `/data/profile/` the file name is empty, so the loop takes the parent path,
  // `/data/profile`, and stops. The root test is needed because the parent path of `/` is `/`
  // itself and the loop would never end.
  fs::path dir = chrome_user_data_dir();
  // A trailing separator would put the backup inside the folder instead of beside it.
  while (dir.has_parent_path() && !dir.has_filename() && dir != dir.root_path()) dir = dir.parent_path();
  return dir;
}

// The order matters: the busy check and the question both come before the first change on disk, so
// a refused or declined run leaves the profile as it was.
int run_profile_reset(const MaintenanceDeps& deps) {
  const std::string lang = current_lang_or_ja();
  const std::string title = box_title(lang);
  const fs::path profile = maintenance_profile_dir();
  const Json path_value{{"path", profile.string()}};

  if (chrome_busy(profile, deps)) {
    // The table has no entry for this text, so the built-in Japanese shows in every language.
    platform::show_win_message(title,
                               filled("profile.reset.busy.body", lang, kBusyJa, kBusyJa,
                                      Json{{"path", profile.string()}, {"tool", tool_id()}}),
                               platform::MessageKind::warning);
    return kMaintenanceRefused;
  }
  if (!platform::confirm_yes_no(title, filled("profile.reset.confirm.body", lang, kConfirmJa, kConfirmEn, path_value)))
    return kMaintenanceDeclined;

  try {
    const fs::path backup = backup_path_for(profile);
    // The backup lies beside the profile, so a rename moves the whole folder without copying its
    // contents. If it fails, it throws before the new folder is created and the profile stays in
    // place. A profile that does not exist yet skips this step.
    if (fs::exists(fs::symlink_status(profile))) fs::rename(profile, backup);
    fs::create_directories(profile);
    log_info("Chrome profile reset", {{"path", profile.string()}, {"backup", backup.string()}});
    platform::show_win_message(
        title,
        filled("profile.reset.done.body", lang, kProfileDoneJa, kProfileDoneEn, Json{{"backup", backup.string()}}),
        platform::MessageKind::info);
    return kMaintenanceDone;
  } catch (...) {
    const std::string error = error_text(std::current_exception());
    // The log entry gets a shortened error, while the box below shows the full text.
    log_warning("Chrome profile reset failed", {{"path", profile.string()}, {"error", utf8_truncate(error, 600)}});
    platform::show_win_message(title,
                               filled("profile.reset.fail.body", lang, kProfileFailJa, kProfileFailEn,
                                      Json{{"path", profile.string()}, {"error", error}}),
                               platform::MessageKind::error);
    return kMaintenanceFailed;
  }
}

int run_dialog_geometry_reset(const MaintenanceDeps& deps) {
  const std::string lang = current_lang_or_ja();
  const std::string title = box_title(lang);
  Json settings;
  try {
    settings = deps.load_settings ? deps.load_settings() : load_settings();
    // Stops here, before anything is written, so a store that holds something other than an object
    // is not replaced by one with only this setting.
    if (!settings.is_object()) throw std::runtime_error("settings are not a JSON object");
  } catch (...) {
    const std::string error = error_text(std::current_exception());
    platform::show_win_message(
        title, filled("dialog.reset.load_fail.body", lang, kLoadFailJa, kLoadFailEn, Json{{"error", error}}),
        platform::MessageKind::error);
    return kMaintenanceRefused;
  }
  try {
    Json kept = Json::object();
    // The conditional yields a temporary copy, which the reference keeps alive, so the assignment
    // to `settings` further down does not change it. A missing setting gives null, fails the
    // object test and leaves `kept` empty.
    const Json& geometries = settings.contains("WINDOW_GEOMETRIES") ? settings["WINDOW_GEOMETRIES"] : Json();
    if (geometries.is_object() && geometries.contains("chrome_main")) {
      const Json& chrome_main = geometries["chrome_main"];
      // `chrome_main` is the entry the main loop's shutdown chain writes; it survives only as a
      // string that is not blank. For example, `{"chrome_main": "1280x720+0+0", "other":
      // "400x300+5+5"}` becomes `{"chrome_main": "1280x720+0+0"}`.
      if (chrome_main.is_string() && !trim(chrome_main.get<std::string>()).empty()) kept["chrome_main"] = chrome_main;
    }
    // The loaded object is saved back whole, so the other settings keep their values.
    settings["WINDOW_GEOMETRIES"] = kept;
    if (deps.save_settings)
      deps.save_settings(settings);
    else
      save_settings(settings);
    platform::show_win_message(title, builtin_text("dialog.reset.done.body", lang, kGeometryDoneJa, kGeometryDoneEn),
                               platform::MessageKind::info);
    return kMaintenanceDone;
  } catch (...) {
    const std::string error = error_text(std::current_exception());
    platform::show_win_message(
        title, filled("dialog.reset.fail.body", lang, kGeometryFailJa, kGeometryFailEn, Json{{"error", error}}),
        platform::MessageKind::error);
    return kMaintenanceFailed;
  }
}

bool run_maintenance_if_requested(const std::vector<std::string>& argv, const MaintenanceDeps& deps) {
  // With both switches present only the profile reset runs.
  const bool reset_profile = has_switch(argv, kResetProfileSwitch);
  if (!reset_profile && !has_switch(argv, kResetDialogGeometrySwitch)) return false;
  try {
    // The commands turn errors from their main work into result codes; the `catch` below covers
    // what is thrown outside their own `try` blocks, such as while finding the profile folder.
    const int code = reset_profile ? run_profile_reset(deps) : run_dialog_geometry_reset(deps);
    log_info("Maintenance command finished",
             {{"command", reset_profile ? kResetProfileSwitch : kResetDialogGeometrySwitch}, {"result", code}});
  } catch (...) {
    log_swallowed_exception("Maintenance command failed");
  }
  return true;
}

}  // namespace quillet::gemini

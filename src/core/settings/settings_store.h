#pragma once
// The user's persistent settings: settings.json in the data folder, read afresh at every use.
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet {

/// @brief A settings file that could not be written.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
/// @brief A value that `update_settings` refuses for its key.
class SettingsValidationError : public SettingsError {
 public:
  using SettingsError::SettingsError;
};

/// @brief Every key of the schema (file value or default) plus the file's other keys, with the values
/// of older releases corrected in memory. Never throws and never writes: a caller that needs several
/// values of one moment takes one document and hands it on (the renderers get it as their snapshot).
Json load_settings();
/// @brief Writes the document as the whole file, atomically. A settings file that cannot be read is
/// renamed aside first ("settings.unreadable-STAMP.json"), never replaced. Throws SettingsError.
void save_settings(const Json& document);
/// @brief Once at start-up, before anything reads settings: sets an unreadable settings file aside,
/// takes over an old install's settings, and writes the corrections of older releases' values.
/// Never throws.
void migrate_settings_at_start();
/// @brief Where an unreadable settings file was kept, once (the next call answers nothing), so the
/// person is told a single time.
std::optional<std::filesystem::path> take_settings_set_aside();
/// @brief Validates and merges `changes`, writes when anything changed, runs the change actions.
/// Throws SettingsValidationError for an invalid value.
Json update_settings(const Json& changes);
/// @brief `update_settings` with one key; the stored value (absent for a key outside the schema).
std::optional<Json> apply_setting(const std::string& key, const Json& value);

/// @brief Full-width map applied, cut to 16 code points; null becomes "".
std::string normalize_title_separator(const Json& value);
/// @brief Replaces the nine characters forbidden in file names by full-width look-alikes.
std::string translate_fs_chars(std::string_view text);

/// @brief The folder that holds the running executable (markers `.portable` and `.test` live there).
std::filesystem::path app_dir();
/// @brief The data folder (not created).
std::filesystem::path data_dir();
/// @brief The install-independent data folder (local app data, else roaming, else home), without
/// the test subfolder. It holds the take-over marker and the old installs' folders.
std::filesystem::path shared_data_root();
bool is_test_mode();

/// @brief Takes over the newest settings.json of an old per-install layout, once per shared folder.
/// Never throws; a failure leaves the marker unwritten so the next start tries again.
void migrate_legacy_settings_if_needed();

/// @brief The text a setting takes in the environment: strings as they are, booleans "True"/"False",
/// numbers in decimal, a list of strings joined by ",", other lists and objects as compact JSON.
std::string settings_env_text(const Json& value);
/// @brief Start-up mirror: sets every non-null setting whose variable is not yet in the environment
/// (a value already there wins). Returns the names it set.
std::vector<std::string> mirror_settings_to_env();
std::vector<std::string> mirror_settings_to_env(const Json& document);

/// @brief Lets the text lookup read the stored `LANGUAGE` afresh at every decision. Call once at start-up.
void install_settings_language_provider();

/// @brief Runs after the built-in change action of an immediate-apply key (the toolkit theme switch,
/// live dialogs following `DIALOG_TOPMOST`, …); receives the value as stored (the theme: its
/// effective name). Runs on the thread that called `update_settings`, so a hook that touches
/// widgets must hand the work to the main thread. An empty function removes the hook.
using SettingsChangeHook = std::function<void(const Json& value)>;
/// @brief False (and nothing registered) for a key without an immediate change action.
bool set_settings_change_hook(const std::string& key, SettingsChangeHook hook);

}  // namespace quillet

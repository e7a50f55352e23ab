#pragma once
// The user's persistent settings: settings.json in the data folder, read afresh at every use.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

/// @brief Every key of the schema (file value or default) plus the file's other keys. Never throws.
Json load_settings();
/// @brief Writes the document as the whole file, atomically. Throws SettingsError.
void save_settings(const Json& document);
/// @brief Validates and merges `changes`, writes when anything changed, runs the change actions.
/// Throws SettingsValidationError for an invalid value.
Json update_settings(const Json& changes);
/// @brief `update_settings` with one key; the stored value (absent for a key outside the schema).
std::optional<Json> apply_setting(const std::string& key, const Json& value);

/// @brief Full-width map applied, cut to 16 code points; null becomes "".
std::string normalize_title_separator(const Json& value);
/// @brief Replaces the nine characters forbidden in file names by full-width look-alikes.
std::string translate_fs_chars(std::string_view text);

/// @brief The data folder (not created).
std::filesystem::path data_dir();
bool is_test_mode();

}  // namespace quillet

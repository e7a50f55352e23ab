#pragma once
// The one table of settings keys: default, accepted values and the change action of each key.
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet {

using SettingValidator = std::function<bool(const Json& value)>;
/// @brief Makes a change take effect in the running process; may throw (reported, never fatal).
using SettingChangeAction = std::function<void(const std::string& key, const Json& value)>;

/// @brief A stored value read as a boolean: true, false, the integers 0 and 1, or a text that is,
/// trimmed and in any case, "true"/"false", "1"/"0", "on"/"off" or "yes"/"no". Absent for anything
/// else.
std::optional<bool> boolean_form(const Json& value);
/// @brief A stored value read as a number: a finite integer or floating-point number that is not a
/// boolean, or a text that is one after trimming. Absent for anything else.
std::optional<double> number_form(const Json& value);
/// @brief A stored value read as text: a string as it is. Absent for anything else.
std::optional<std::string> text_form(const Json& value);

struct SettingDefinition {
  std::string key;
  Json default_value;
  SettingValidator validator;
  /// Empty for keys that take effect only through readers of the file.
  SettingChangeAction on_change;

  bool immediate_apply() const { return static_cast<bool>(on_change); }

  // Typed readers of a settings document. Absent when the document holds nothing (or null) for the
  // key, so the caller's own order (environment first, built-in fallback) decides; a stored value
  // of another form reads as the key's default.
  std::optional<bool> read_bool(const Json& settings) const;
  std::optional<double> read_number(const Json& settings) const;
  std::optional<std::string> read_text(const Json& settings) const;
};

/// @brief Every settings key in its canonical order. Use at run time only (not from static initialisers
/// of other files).
extern const std::vector<SettingDefinition> SETTINGS_SCHEMA;
extern const std::set<std::string, std::less<>> KNOWN_KEYS;
inline constexpr std::array<std::string_view, 4> OUTPUT_FORMAT_OPTIONS = {"html", "txt", "md", "pdf"};

/// @brief The row of `key`, or null for a key outside the table.
const SettingDefinition* find_setting(std::string_view key);
/// @brief The row of a key of the table; throws std::out_of_range for any other key.
const SettingDefinition& setting_definition(std::string_view key);

/// @brief Typed readers of a settings document by key: the row's reader for a key of the table; for
/// a key outside it, the stored value when it has the form, else absent.
std::optional<bool> read_bool_setting(const Json& settings, std::string_view key);
std::optional<double> read_number_setting(const Json& settings, std::string_view key);
std::optional<std::string> read_text_setting(const Json& settings, std::string_view key);

/// @brief A stored `OUTPUT_FORMAT` of any shape read leniently: a comma text or a list of option
/// names; anything else, or nothing left, gives ["html"].
Json normalize_output_format_for_read(const Json& value);
/// @brief A list given to `update_settings`: string items trimmed and lower-cased, options kept,
/// repeats and non-strings dropped. Other values are returned unchanged (validation refuses them).
Json normalize_output_format_for_update(const Json& value);

}  // namespace quillet
